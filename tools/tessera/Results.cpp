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
    {result::kFileTooLarge, "file too large (4 GiB or more, or past the file-size limit)"},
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

Field NumberField(const std::string& key, const std::string& label, long long value, const std::string& unit) {
  return Field(key, label, std::to_string(value), std::to_string(value) + unit);
}

Field TextField(const std::string& key, const std::string& label, const std::string& value) {
  return Field(key, label, JsonString(value), value);
}

int Report(Context& ctx, const std::string& command, int result, const Fields& fields, const std::string& meaning) {
  const std::string& said = meaning.empty() ? Meaning(result) : meaning;
  if (ctx.options.json) {
    std::string o = "{\"command\":" + JsonString(command) + ",\"result\":" + std::to_string(result) +
                    ",\"hex\":\"" + Hex(result) + "\",\"meaning\":" + JsonString(said);
    for (auto& f : fields) o += "," + JsonString(f.key) + ":" + f.json;
    std::fprintf(ctx.out, "%s}\n", o.c_str());
  } else {
    std::fprintf(ctx.out, "%s: %d (%s: %s)\n", command.c_str(), result, Hex(result).c_str(), said.c_str());
    for (auto& f : fields) std::fprintf(ctx.out, "  %s: %s\n", f.label.c_str(), f.text.c_str());
  }
  std::fflush(ctx.out);
  return result < 0 ? exit_status::kFailed : exit_status::kOk;
}

void PrintUsageError(bool json, const std::string& command, const std::string& message) {
  if (json) {
    std::printf("{\"command\":%s,\"error\":\"usage\",\"message\":%s}\n",
                JsonString(command.empty() ? "tessera" : command).c_str(),
                JsonString(message).c_str());
    std::fflush(stdout);
  } else {
    std::fprintf(stderr, "tessera%s%s: %s\n", command.empty() ? "" : " ", command.c_str(), message.c_str());
  }
}

namespace {
int Problem(Context& ctx, const char* kind, const std::string& command, const std::string& message, int status) {
  if (ctx.options.json) {
    std::fprintf(ctx.out, "{\"command\":%s,\"error\":\"%s\",\"message\":%s}\n", JsonString(command).c_str(), kind,
                 JsonString(message).c_str());
    std::fflush(ctx.out);
  } else {
    std::fprintf(stderr, "tessera %s: %s\n", command.c_str(), message.c_str());
  }
  return status;
}
}  // namespace

int Refuse(Context& ctx, const std::string& command, const std::string& message) {
  return Problem(ctx, "refused", command, message, exit_status::kUsage);
}

int Fail(Context& ctx, const std::string& command, const std::string& message) {
  return Problem(ctx, "failed", command, message, exit_status::kFailed);
}

std::string PassCodeMeaning(int result, bool set) {
  if (result >= 0 || result <= result::kArbiterTimeout) return "";
  return set ? "the camera refused the new pass code" : "wrong pass code";
}

}  // namespace tessera::cli
