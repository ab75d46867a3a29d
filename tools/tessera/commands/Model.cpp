#include "Commands.h"
#include "Results.h"
#include "Library.h"

namespace tessera::cli {

void AddModel(CLI::App& app, Context& ctx) {
  app.add_subcommand("model", "which camera model is attached")->callback([&ctx] {
    ctx.exitCode = Report(ctx, "model", getDeviceType());
  });
}

}  // namespace tessera::cli
