/*
 * Registers the subcommands that take no arguments from one table; each calls its library function
 * and reports the outcome, with the entry's text as the "done" field.
 */
#include "Commands.h"
#include "Results.h"
#include "Library.h"

namespace tessera::cli {

void AddSystemCommands(CLI::App& app, Context& ctx) {
  struct Entry {
    const char* name;
    const char* description;
    int (*call)();
    const char* done;  // what the camera was asked to do, said when it agreed
  };
  // Static because each callback keeps a reference to its entry and runs after this function has
  // returned; a table on the stack would be gone by then.
  static const Entry kEntries[] = {
      {"debug-logs", "make the camera write its debug logs", WriteDebugLogs,
       "the camera writes its debug logs (fetch them with: tessera pull DEST --kind debug)"},
      {"soft-update", "start the software update with the pushed image", StartSoftUpdate,
       "the camera started the software update (follow it with: tessera status --watch 1)"},
      {"toggle-ssl", "switch the camera's SSL from on to off or from off to on", ToggleSSL,
       "the camera switched its SSL over, on to off or off to on (it does not say which it is now; "
       "tessera pull DEST --kind sysinfo shows it)"},
  };
  for (const Entry& e : kEntries) {
    app.add_subcommand(e.name, e.description)->callback([&ctx, &e] {
      int r = e.call();
      ctx.exitCode = Report(ctx, e.name, r, {TextField("done", "done", e.done)}, "", 0);
    });
  }
}

}  // namespace tessera::cli
