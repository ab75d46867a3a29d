#include <memory>

#include "Commands.h"
#include "Operations.h"
#include "Results.h"

namespace tessera::cli {

void AddPush(CLI::App& app, Context& ctx) {
  auto path = std::make_shared<std::string>();
  auto* sub = app.add_subcommand("push", "push a file to the camera (an image for soft-update)");
  sub->add_option("FILE", *path, "the file to push (1 byte to 4 GiB)")->required()->check(ExistingFile());
  sub->callback([&ctx, path] {
    std::string problem = PathProblem(*path);
    if (problem.empty() && !(problem = RegularFileProblem(*path)).empty()) problem = *path + " " + problem;
    if (!problem.empty()) {
      ctx.exitCode = Refuse(ctx, "push", problem);
      return;
    }
    uint64_t bytes = FileSize(*path);
    int r = Push(ctx, *path);
    ctx.exitCode = Report(ctx, "push", r, {TextField("path", "path", *path), NumberField("bytes", "bytes", bytes)});
  });
}

}  // namespace tessera::cli
