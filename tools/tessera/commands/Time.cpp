#include <memory>
#include <optional>

#include "Commands.h"
#include "Operations.h"
#include "Results.h"
#include "TesseraBackEnd.h"

namespace tessera::cli {

void AddTime(CLI::App& app, Context& ctx) {
  auto text = std::make_shared<std::optional<std::string>>();
  auto* sub = app.add_subcommand("time", "set the camera's clock (default: now)");
  sub->add_option("TEXT", *text);
  sub->callback([&ctx, text] {
    std::string t = *text ? **text : Now();
    ctx.exitCode = Report(ctx, "time", SetDeviceTime(t.c_str()), {{"time", ctx.options.json ? JsonString(t) : t}});
  });
}

}  // namespace tessera::cli
