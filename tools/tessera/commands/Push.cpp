#include <memory>

#include "Commands.h"
#include "Operations.h"
#include "Results.h"

namespace tessera::cli {

void AddPush(CLI::App& app, Context& ctx) {
  auto path = std::make_shared<std::string>();
  auto* sub = app.add_subcommand("push", "push a file to the camera");
  sub->add_option("FILE", *path)->required()->check(CLI::ExistingFile);
  sub->callback([&ctx, path] { ctx.exitCode = Report(ctx, "push", Push(ctx, *path)); });
}

}  // namespace tessera::cli
