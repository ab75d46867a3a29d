#include <sys/stat.h>

#include <climits>
#include <memory>

#include "Commands.h"
#include "Results.h"
#include "Library.h"

namespace tessera::cli {

namespace {
// The model output stays as it was when a call read no record (the opening
// call, the call at the end of the file, or no file at all).
constexpr int kUntouched = INT_MIN;
constexpr char kFile[] = "backendsimfile.txt";

// One record, through as many calls as it takes: at most an opening call,
// the end of an empty file, the opening again, a record. False, with why,
// when no record can be had.
bool NextRecord(int* r, int* s, int* p, int* res, int* m, std::string* why) {
  for (int call = 0; call < 4; ++call) {
    *m = kUntouched;
    *r = GetDeviceStatus_sim(s, p, res, m);
    if (*m != kUntouched) return true;
    if (*r == 0) {
      struct stat st {};
      if (stat(kFile, &st) == 0 && S_ISDIR(st.st_mode))
        *why = std::string(kFile) + " in the current folder is a folder, not a file";
      else
        *why = std::string("no simulated status file ") + kFile + " in the current folder";
      return false;
    }
  }
  *why = "backendsimfile.txt holds no record";
  return false;
}
}  // namespace

void AddSimStatus(CLI::App& app, Context& ctx) {
  auto count = std::make_shared<int>(1);
  auto* sub = app.add_subcommand(
      "sim-status",
      "the simulated status records of backendsimfile.txt in the current folder, from its first: decimal numbers "
      "separated by white space, four a record (the result, the camera status, the update progress, the update "
      "result); the camera status is shown plus one, the model byte is 0; after the last record the file starts "
      "again");
  sub->add_option("--count", *count, "read N records in this one run (1 to 1000000; default 1)")
      ->option_text(" N")
      ->check(WholeNumber(1, 1000000));
  sub->callback([&ctx, count] {
    ctx.exitCode = exit_status::kOk;
    for (int n = 0; n < *count; ++n) {
      int s = 0, p = 0, res = 0, m = kUntouched, r = 0;
      std::string why;
      if (!NextRecord(&r, &s, &p, &res, &m, &why)) {
        ctx.exitCode = Fail(ctx, "sim-status", why);
        return;
      }
      int status = Report(ctx, "sim-status", r,
                          {NumberField("camera_status", "camera status", s),
                           NumberField("percent", "update progress", p, "%"),
                           NumberField("update_result", "update result", res),
                           NumberField("camera_model", "model byte", m)},
                          "", SIZE_MAX);  // the record as the file holds it, whatever its result
      if (status != exit_status::kOk) ctx.exitCode = status;
    }
  });
}

}  // namespace tessera::cli
