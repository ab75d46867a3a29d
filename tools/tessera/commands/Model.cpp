/*
 * Calls getDeviceType for the model subcommand and reports the result, letting ModelMeaning reword
 * a kFail.
 */
#include "Commands.h"
#include "Results.h"
#include "Library.h"

namespace tessera::cli {

void AddModel(CLI::App& app, Context& ctx) {
  app.add_subcommand("model", "which camera model is attached")->callback([&ctx] {
    int r = getDeviceType();
    ctx.exitCode = Report(ctx, "model", r, {}, ModelMeaning(r));
  });
}

}  // namespace tessera::cli
