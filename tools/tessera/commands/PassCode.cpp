#include <algorithm>
#include <memory>

#include <unistd.h>

#include "Commands.h"
#include "PassCode.h"
#include "Results.h"
#include "Library.h"

namespace tessera::cli {

namespace {

// Overwrites the characters in place and keeps the length; clear() would only reset the size.
void Wipe(std::string& s) { std::fill(s.begin(), s.end(), '\0'); }

void Run(Context& ctx, bool set) {
  const std::string command = set ? "passcode set" : "passcode verify";
  std::optional<std::string> code = ReadSecret(set ? "new pass code: " : "pass code: ");
  if (!code) {
    ctx.exitCode = Refuse(ctx, command, "no pass code given (end of input)");
    return;
  }
  std::string problem = PassCodeProblem(*code);
  if (!problem.empty()) {
    Wipe(*code);
    ctx.exitCode = Refuse(ctx, command, problem + "; nothing was sent to the camera");
    return;
  }
  // Asked twice of a person at a terminal, and of a page, which has two fields.
  if (set && (SecretsSupplied() || isatty(0))) {
    std::optional<std::string> again = ReadSecret("new pass code again: ");
    bool same = again && *again == *code;
    if (again) Wipe(*again);
    if (!same) {
      Wipe(*code);
      ctx.exitCode = Refuse(ctx, command, "the two entries differ; the pass code is unchanged");
      return;
    }
  }
  int r = set ? SetPassword(code->c_str()) : VerifyPassword(code->c_str());
  Wipe(*code);
  ctx.exitCode = Report(ctx, command, r, {}, PassCodeMeaning(r, set));
}

}  // namespace

void AddPassCode(CLI::App& app, Context& ctx) {
  auto* sub = app.add_subcommand(
      "passcode",
      "verify or set the camera's pass code, read from a prompt without echo or one line of standard input; "
      "1 to 15 bytes of UTF-8, no control characters");
  // Makes a bare "passcode" a usage error, as there is no default action.
  sub->require_subcommand(1);
  sub->add_subcommand("verify", "ask the camera whether the pass code is right")->callback([&ctx] { Run(ctx, false); });
  sub->add_subcommand("set", "give the camera a new pass code (asked twice on a terminal)")->callback([&ctx] {
    Run(ctx, true);
  });
}

}  // namespace tessera::cli
