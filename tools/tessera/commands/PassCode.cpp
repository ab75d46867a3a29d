#include <algorithm>
#include <memory>

#include "Commands.h"
#include "PassCode.h"
#include "Results.h"
#include "TesseraBackEnd.h"

namespace tessera::cli {

void AddPassCode(CLI::App& app, Context& ctx) {
  auto action = std::make_shared<std::string>();
  auto* sub =
      app.add_subcommand("passcode", "verify or set the pass code (read from a prompt or standard input)");
  sub->add_option("ACTION", *action)->required()->check(CLI::IsMember({"verify", "set"}));
  sub->callback([&ctx, action] {
    std::string code = ReadSecret(*action == "verify" ? "pass code: " : "new pass code: ");
    int r = *action == "verify" ? VerifyPassword(code.c_str()) : SetPassword(code.c_str());
    std::fill(code.begin(), code.end(), '\0');
    ctx.exitCode = Report(ctx, "passcode " + *action, r);
  });
}

}  // namespace tessera::cli
