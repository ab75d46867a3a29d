#include <chrono>
#include <memory>
#include <thread>

#include "Commands.h"
#include "Operations.h"

namespace tessera::cli {

namespace {
struct StatusOptions {
  int watch = 0;
  int count = 0;
};
}  // namespace

void AddStatus(CLI::App& app, Context& ctx) {
  auto o = std::make_shared<StatusOptions>();
  auto* sub = app.add_subcommand("status", "the camera's status");
  sub->add_option("--watch", o->watch, "repeat every N seconds")->check(CLI::PositiveNumber);
  sub->add_option("--count", o->count, "with --watch: stop after this many");
  sub->callback([&ctx, o] {
    for (int n = 0;; ++n) {
      ctx.exitCode = StatusOnce(ctx, "status");
      if (!o->watch || (o->count && n + 1 >= o->count)) break;
      std::this_thread::sleep_for(std::chrono::seconds(o->watch));
    }
  });
}

}  // namespace tessera::cli
