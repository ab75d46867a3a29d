// The library's results by name, what each means to a user, and the one
// report every call ends with (text or JSON).
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "Context.h"
#include "Text.h"

namespace tessera::cli {

// tessera's JSON objects keep their keys in the order they are given.
using Json = nlohmann::ordered_json;

// Results the library returns; HRESULT values in the Windows encoding.
namespace result {
constexpr int kOk = 0;
constexpr int kFailure = -1;                 // the camera reported failure, or no connection
constexpr int kArbiterTimeout = -100;        // the connection stayed held for 40 s
constexpr int kDeviceNotConnected = static_cast<int>(0x8007048F);
constexpr int kFail = static_cast<int>(0x80004005);
constexpr int kInvalidArg = static_cast<int>(0x80070057);
constexpr int kNotFound = static_cast<int>(0x80070490);
constexpr int kNotReady = static_cast<int>(0x80070015);
constexpr int kFileNotFound = static_cast<int>(0x80070002);
constexpr int kPathNotFound = static_cast<int>(0x80070003);
constexpr int kAccessDenied = static_cast<int>(0x80070005);
constexpr int kDiskFull = static_cast<int>(0x80070070);
constexpr int kFileTooLarge = static_cast<int>(0x800700DF);
constexpr int kFileEmpty = static_cast<int>(0x800703EE);
constexpr int kWriteFault = static_cast<int>(0x8007001D);
constexpr int kOutOfMemory = static_cast<int>(0x8007000E);
constexpr int kNoAnswer = static_cast<int>(0x80070079);  // a device request timed out
// From a real camera, through uvcvideo (Linux).
constexpr int kBadLength = static_cast<int>(0x80070018);
constexpr int kGenFailure = static_cast<int>(0x8007001F);
constexpr int kNotSupported = static_cast<int>(0x80070032);
constexpr int kInsufficientBuffer = static_cast<int>(0x8007007A);
constexpr int kBusy = static_cast<int>(0x800700AA);
constexpr int kInvalidState = static_cast<int>(0x8007139F);
}  // namespace result

// Exit statuses; --help and the man page list them, and they stay as they are.
namespace exit_status {
constexpr int kOk = 0;
constexpr int kFailed = 1;       // the camera or the system reported failure
constexpr int kUsage = 2;        // usage error, or input refused before the camera was asked
constexpr int kViolation = 3;    // the emulated camera saw a protocol violation
constexpr int kOutput = 4;       // the report could not be written (standard output closed or failing)
constexpr int kInterrupted = 130;  // interrupted (Ctrl-C); a pull leaves the destination as it was
// A violation the emulated camera saw fails a run that otherwise succeeded;
// a run that failed keeps its own status, which says more.
constexpr int AfterViolations(int status, bool violated) { return violated && status == kOk ? kViolation : status; }
}  // namespace exit_status

std::string Hex(int result);
std::string Meaning(int result);

// One figure of a report: its JSON key and value, and its label and text
// for people.
struct Field {
  Field(std::string key, std::string label, Json json, std::string text)
      : key(std::move(key)), label(std::move(label)), json(std::move(json)), text(std::move(text)) {}
  std::string key, label;
  Json json;
  std::string text;
};
Field NumberField(const std::string& key, const std::string& label, long long value, const std::string& unit = "");
Field TextField(const std::string& key, const std::string& label, const std::string& value);
Field FlagField(const std::string& key, const std::string& label, bool value, const std::string& yes,
                const std::string& no);

using Fields = std::vector<Field>;

// One JSON object as one line on `out`: texts that are not UTF-8 get U+FFFD,
// so the line always parses.
void PrintJson(FILE* out, const Json& object);

// With --replay and --json, each call's object is held until the next line
// or the run's end, so that a deviation from the recording, known only then,
// joins the last call's object as "replay": one object per call.
void HoldReports();
void FlushHeldReport();

// Reports one call and gives the exit status for it. A meaning given here
// replaces the general one (a wrong pass code says so). A failed call shows
// none of its fields, so none of the figures a failed call leaves behind,
// unless `requestFields` names the first ones as the request's own (the
// demo's JSON steps say which step failed).
int Report(Context& ctx, const std::string& command, int result, const Fields& fields = {},
           const std::string& meaning = "", size_t requestFields = 0);

// list's one object: its result (0, or 0x8007048F when no camera was found)
// as every other report has it, and the cameras.
Json ListObject(int result, Json cameras);

// What a failed getDeviceType means: with no supported camera it fails, as
// GetDeviceStatus does with 0x8007048F, so both say "no camera connected".
std::string ModelMeaning(int result);

// What a pass-code result says: the camera's own verdicts (small negative
// numbers) mean a wrong or refused code; anything else keeps its general
// meaning (empty).
std::string PassCodeMeaning(int result, bool set);

// Refuses a request before the camera is asked: a message on standard error,
// or a JSON object; gives exit_status::kUsage.
int Refuse(Context& ctx, const std::string& command, const std::string& message);
// Reports a failure that is not a call's result (exit_status::kFailed).
int Fail(Context& ctx, const std::string& command, const std::string& message);
void PrintUsageError(bool json, const std::string& command, const std::string& message);
// The JSON object of a request that was not carried out, as Refuse ("refused"),
// Fail ("failed") and PrintUsageError ("usage") print it.
Json ErrorObject(const std::string& command, const std::string& kind, const std::string& message);
// What an interruption by `signal` says: one JSON line, or a line for
// standard error that starts on a line of its own on a terminal (after the
// "^C" the terminal shows and any progress bar).
std::string InterruptReport(const std::string& command, bool json, bool terminal, const std::string& signal,
                            int status);

// Something tessera itself (not a call) has to say: a recording that cannot be
// used, an emulator state folder, a session recorded or not. On standard error
// as "tessera: message" (or `prefix`), or one JSON object on standard output
// with "error" (or "notice" when `error` is empty) naming its kind.
void PrintProblem(bool json, FILE* out, const std::string& command, const std::string& error,
                  const std::string& message, const std::string& prefix = "tessera");

}  // namespace tessera::cli
