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
  auto* sub = app.add_subcommand("status", "read the camera's status: camera status, update progress, update "
                                           "result and model byte");
  auto* watch = sub->add_option("--watch", o->watch, "read again every N seconds (1 to 86400) until interrupted")
                    ->option_text(" N")
                    ->check(WholeNumber(1, 86400));
  sub->add_option("--count", o->count, "with --watch: stop after N readings (1 to 1000000)")
      ->option_text(" N")
      ->check(WholeNumber(1, 1000000))
      ->needs(watch);
  sub->callback([&ctx, o] {
    for (int n = 0;; ++n) {
      ctx.exitCode = StatusOnce(ctx, "status");
      if (!o->watch || (o->count && n + 1 >= o->count)) break;
      std::this_thread::sleep_for(std::chrono::seconds(o->watch));
    }
  });
}

}  // namespace tessera::cli
