#include "Commands.h"
#include "Results.h"
#include "Library.h"

namespace tessera::cli {

void AddSystemCommands(CLI::App& app, Context& ctx) {
  struct Entry {
    const char* name;
    const char* description;
    int (*call)();
  };
  static const Entry kEntries[] = {
      {"debug-logs", "make the camera write its debug logs", WriteDebugLogs},
      {"soft-update", "start the software update with the pushed image", StartSoftUpdate},
      {"toggle-ssl", "toggle SSL", ToggleSSL},
  };
  for (const Entry& e : kEntries) {
    app.add_subcommand(e.name, e.description)->callback([&ctx, &e] { ctx.exitCode = Report(ctx, e.name, e.call()); });
  }
}

}  // namespace tessera::cli
