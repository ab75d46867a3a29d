#include <climits>

#include "Commands.h"
#include "Results.h"
#include "Library.h"

namespace tessera::cli {

namespace {
// The model output stays as it was when a call read no record (the opening
// call, the call at the end of the file, or no file at all).
constexpr int kUntouched = INT_MIN;
}  // namespace

void AddSimStatus(CLI::App& app, Context& ctx) {
  app.add_subcommand("sim-status", "the next simulated status record from backendsimfile.txt in the current folder")
      ->callback([&ctx] {
        int s = 0, p = 0, res = 0, m = kUntouched, r = 0;
        // At most: an opening call, the end of an empty file, the opening again, a record.
        for (int call = 0; call < 4; ++call) {
          m = kUntouched;
          r = GetDeviceStatus_sim(&s, &p, &res, &m);
          if (m != kUntouched) break;
          if (r == 0) {
            ctx.exitCode = Fail(ctx, "sim-status", "no simulated status file backendsimfile.txt in the current folder");
            return;
          }
        }
        if (m == kUntouched) {
          ctx.exitCode = Fail(ctx, "sim-status", "backendsimfile.txt holds no record");
          return;
        }
        ctx.exitCode = Report(ctx, "sim-status", r,
                              {NumberField("camera_status", "camera status", s),
                               NumberField("percent", "update progress", p, "%"),
                               NumberField("update_result", "update result", res),
                               NumberField("camera_model", "model byte", m)});
      });
}

}  // namespace tessera::cli
