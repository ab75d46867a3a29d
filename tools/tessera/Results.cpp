#include "Results.h"

#include <algorithm>
#include <cstdio>

#include "Text.h"
#include "camera/Catalogue.h"

namespace tessera::cli {

// The cast shows a negative result as its 32-bit pattern: kFailure (-1) prints as 0xFFFFFFFF and
// kArbiterTimeout (-100) as 0xFFFFFF9C. Ten characters and the terminator fit the buffer.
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

// Searched from the top by exact value. A code without a row still gets a general text from
// Meaning, so a row changes the wording and never the exit status. kOk has none because Meaning
// words zero itself.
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
};

}  // namespace

// Tries the model numbers first, then the table, then the sign. The model lookup has to come
// first, or a positive model number would be worded as a plain camera status.
std::string Meaning(int r) {
  // getDeviceType's answers: the model number of the product found.
  if (const camera::Product* p = camera::ProductForModelNumber(r)) {
    return std::string("model ") + p->letter + " (product " + camera::HexId(p->productId) + ")";
  }
  for (const Named& n : kMeanings)
    if (n.result == r) return n.meaning;
  if (r < 0) return "failure reported by the camera or the system";
  // A positive result counts as success, in step with Report, whose exit status turns only on the
  // sign.
  return r == 0 ? "ok" : "ok (camera status " + std::to_string(r) + ")";
}

// The unit goes into the text alone, so 40 with "%" is the bare number 40 in JSON and "40%" for
// people.
Field NumberField(const std::string& key, const std::string& label, long long value, const std::string& unit) {
  return Field(key, label, value, std::to_string(value) + unit);
}

Field TextField(const std::string& key, const std::string& label, const std::string& value) {
  return Field(key, label, value, value);
}

Field FlagField(const std::string& key, const std::string& label, bool value, const std::string& yes,
                const std::string& no) {
  return Field(key, label, value, value ? yes : no);
}

namespace {
bool g_holding = false;
Json g_held;  // the held object, when g_hasHeld
bool g_hasHeld = false;
FILE* g_heldOut = nullptr;

void PrintLine(FILE* out, const Json& object) {
  std::string line = object.dump(-1, ' ', false, Json::error_handler_t::replace);
  std::fprintf(out, "%s\n", line.c_str());
  std::fflush(out);
}
}  // namespace

void HoldReports() { g_holding = true; }

void FlushHeldReport() {
  if (!g_hasHeld) return;
  g_hasHeld = false;
  PrintLine(g_heldOut, g_held);
}

void PrintJson(FILE* out, const Json& object) {
  FlushHeldReport();
  PrintLine(out, object);
}

int Report(Context& ctx, const std::string& command, int result, const Fields& fields, const std::string& meaning,
           size_t requestFields) {
  const std::string& said = meaning.empty() ? Meaning(result) : meaning;
  size_t shown = result < 0 ? std::min(requestFields, fields.size()) : fields.size();
  if (ctx.options.json) {
    Json o = {{"command", command}, {"result", result}, {"hex", Hex(result)}, {"meaning", said}};
    for (size_t i = 0; i < shown; ++i) o[fields[i].key] = fields[i].json;
    if (g_holding) {
      FlushHeldReport();
      g_held = std::move(o);
      g_hasHeld = true;
      g_heldOut = ctx.out;
    } else {
      PrintJson(ctx.out, o);
    }
  } else {
    std::fprintf(ctx.out, "%s: %d (%s: %s)\n", command.c_str(), result, Hex(result).c_str(), said.c_str());
    for (size_t i = 0; i < shown; ++i) std::fprintf(ctx.out, "  %s: %s\n", fields[i].label.c_str(), fields[i].text.c_str());
    std::fflush(ctx.out);
  }
  return result < 0 ? exit_status::kFailed : exit_status::kOk;
}

Json ListObject(int result, Json cameras) {
  return {{"command", "list"}, {"result", result}, {"hex", Hex(result)}, {"meaning", Meaning(result)},
          {"cameras", std::move(cameras)}};
}

// Only kFail is reworded. The empty string makes Report fall back to Meaning, and the number and
// exit status stay those of the call.
std::string ModelMeaning(int result) { return result == result::kFail ? Meaning(result::kDeviceNotConnected) : ""; }

Json ErrorObject(const std::string& command, const std::string& kind, const std::string& message) {
  return {{"command", command.empty() ? "tessera" : command}, {"error", kind}, {"message", message}};
}

void PrintUsageError(bool json, const std::string& command, const std::string& message) {
  if (json) {
    PrintJson(stdout, ErrorObject(command, "usage", message));
  } else {
    std::fprintf(stderr, "tessera%s%s: %s\n", command.empty() ? "" : " ", command.c_str(), message.c_str());
  }
}

void PrintProblem(bool json, FILE* out, const std::string& command, const std::string& error,
                  const std::string& message, const std::string& prefix) {
  if (json && error == "replay" && g_hasHeld) {
    g_held["replay"] = message;
    FlushHeldReport();
    return;
  }
  if (json) {
    Json o = {{"command", command.empty() ? "tessera" : command}};
    if (error.empty())
      o["notice"] = message;
    else
      o["error"] = error, o["message"] = message;
    PrintJson(out, o);
  } else {
    // A message may quote a file's bytes (a recording's): never raw ones that are not text.
    std::fprintf(stderr, "%s: %s\n", prefix.c_str(), EscapeInvalidUtf8(message).c_str());
  }
}

std::string InterruptReport(const std::string& command, bool json, bool terminal, const std::string& signal,
                            int status) {
  const std::string name = command.empty() ? "tessera" : command;
  if (json) {
    // What the interruption left, where a command leaves something.
    std::string left;
    if (command == "pull") left = "; the destination is as it was";
    if (command == "push") left = "; the push did not finish";
    Json o = {{"command", name},
              {"error", "interrupted"},
              {"signal", signal},
              {"exit_status", status},
              {"message", "interrupted by " + signal + left}};
    return o.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
  }
  return std::string(terminal ? "\n" : "") + "tessera" + (command.empty() ? "" : " " + command) +
         ": interrupted by " + signal + "\n";
}

namespace {
int Problem(Context& ctx, const char* kind, const std::string& command, const std::string& message, int status) {
  if (ctx.options.json) {
    PrintJson(ctx.out, ErrorObject(command, kind, message));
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
  // Only -99 to -1 get a pass-code wording. kArbiterTimeout (-100) and the HRESULT failures, such
  // as kNoAnswer at -2147024775, lie at or below the limit and keep Meaning's text.
  if (result >= 0 || result <= result::kArbiterTimeout) return "";
  return set ? "the camera refused the new pass code" : "wrong pass code";
}

}  // namespace tessera::cli
