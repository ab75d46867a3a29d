#include "Results.h"

#include <cstdio>

namespace tessera::cli {

std::string Hex(int result) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(result));
  return buf;
}

namespace {

struct Named {
  int result;
  const char* meaning;
};

constexpr Named kMeanings[] = {
    {result::kDeviceNotConnected, "no camera connected"},
    {result::kFail, "the camera's reply did not match the request, or no such device"},
    {result::kInvalidArg, "invalid argument (missing text, or pass code longer than 16 characters)"},
    {result::kNotFound, "the camera's extension unit was not found"},
    {result::kNotReady, "the device is not ready"},
    {result::kFileNotFound, "file not found"},
    {result::kPathNotFound, "folder not found"},
    {result::kAccessDenied, "access denied"},
    {result::kDiskFull, "disk full"},
    {result::kFileTooLarge, "file too large (4 GiB or more)"},
    {result::kFileEmpty, "the file is empty"},
    {result::kWriteFault, "write fault"},
    {result::kOutOfMemory, "out of memory"},
    {result::kNoAnswer, "the camera did not answer (with --replay: the session left the recording)"},
    {result::kBadLength, "the camera's control length is not 52 bytes (see: tessera list)"},
    {result::kGenFailure, "the camera stalled or the USB transfer failed"},
    {result::kNotSupported, "the camera's control does not support the request"},
    {result::kInsufficientBuffer, "the request's size differs from the camera's control length"},
    {result::kBusy, "the camera is busy (not ready)"},
    {result::kInvalidState, "the camera is in the wrong state for the request"},
    {result::kArbiterTimeout, "another call held the connection for 40 s, or releasing it failed"},
    {result::kFailure, "the camera reported failure, or the connection was not available"},
    {model::kA, "model A (product 6d12)"},
    {model::kB, "model B (product 6d17)"},
    {model::kC, "model C (product 6d1b)"},
};

}  // namespace

std::string Meaning(int r) {
  for (const Named& n : kMeanings)
    if (n.result == r) return n.meaning;
  if (r < 0) return "failure reported by the camera or the system";
  return r == 0 ? "ok" : "ok (camera status " + std::to_string(r) + ")";
}

std::string JsonString(const std::string& s) {
  std::string o = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') o += '\\', o += c;
    else if (static_cast<unsigned char>(c) < 0x20) o += ' ';
    else o += c;
  }
  return o + "\"";
}

int Report(Context& ctx, const std::string& command, int result, const Fields& fields) {
  if (ctx.options.json) {
    std::string o = "{\"command\":" + JsonString(command) + ",\"result\":" + std::to_string(result) +
                    ",\"hex\":\"" + Hex(result) + "\",\"meaning\":" + JsonString(Meaning(result));
    for (auto& f : fields) o += "," + JsonString(f.first) + ":" + f.second;
    std::fprintf(ctx.out, "%s}\n", o.c_str());
  } else {
    for (auto& f : fields) std::fprintf(ctx.out, "%s: %s\n", f.first.c_str(), f.second.c_str());
    std::fprintf(ctx.out, "%s: %d (%s: %s)\n", command.c_str(), result, Hex(result).c_str(), Meaning(result).c_str());
  }
  std::fflush(ctx.out);
  return result < 0 ? 1 : 0;
}

}  // namespace tessera::cli
