#include <memory>
#include <optional>

#include "Commands.h"
#include "Operations.h"
#include "Results.h"
#include "TesseraBackEnd.h"

namespace tessera::cli {

namespace {
struct PullOptions {
  std::string dest;
  std::string kind = "file";
  std::optional<std::string> name;
};
}  // namespace

void AddPull(CLI::App& app, Context& ctx) {
  auto o = std::make_shared<PullOptions>();
  auto* sub = app.add_subcommand("pull", "pull a file from the camera");
  sub->add_option("DEST", o->dest)->required();
  sub->add_option("--kind", o->kind, "file, debug, sysinfo, arb, or a number");
  sub->add_option("--name", o->name, "the camera file, for --kind arb");
  sub->callback([&ctx, o] {
    int k;
    if (o->kind == "file") k = TESSERA_PULL_KIND_FILE;
    else if (o->kind == "debug") k = TESSERA_PULL_KIND_DEBUG;
    else if (o->kind == "sysinfo") k = TESSERA_PULL_KIND_SYSINFO;
    else if (o->kind == "arb") k = TESSERA_PULL_KIND_ARB;
    else {
      try {
        k = std::stoi(o->kind);
      } catch (...) {
        std::fprintf(stderr, "--kind: file, debug, sysinfo, arb or a number\n");
        ctx.exitCode = 2;
        return;
      }
    }
    if (k == TESSERA_PULL_KIND_ARB && !o->name) {
      std::fprintf(stderr, "--kind arb needs --name\n");
      ctx.exitCode = 2;
      return;
    }
    ctx.exitCode = Report(ctx, "pull", Pull(ctx, o->dest, k, o->name));
  });
}

}  // namespace tessera::cli
