#include "Commands.h"
#include "Results.h"
#include "TesseraBackEnd.h"

namespace tessera::cli {

void AddSimStatus(CLI::App& app, Context& ctx) {
  app.add_subcommand("sim-status", "one record of backendsimfile.txt")->callback([&ctx] {
    int s = 0, p = 0, res = 0, m = 0;
    int r = GetDeviceStatus_sim(&s, &p, &res, &m);
    ctx.exitCode = Report(ctx, "sim-status", r,
                          {{"status", std::to_string(s)}, {"percent", std::to_string(p)},
                           {"result", std::to_string(res)}, {"model", std::to_string(m)}});
  });
}

}  // namespace tessera::cli
