// --record and --device on Windows: the DLL's session tapped in this
// process (ComTap.h) for the length of one run.
#pragma once

#include <string>

#include "Context.h"

namespace tessera::cli {

class TapRun {
 public:
  // Before anything runs: refuses, with the reason on standard error, a
  // recording that cannot be written.
  bool Check(const std::string& record);
  // Once the cameras of the run are registered and the DLL is loaded, before
  // the first export: refuses a --device that names none of the cameras
  // (listing them) and taps the DLL. `command` is the subcommand's name.
  bool Begin(const Context& ctx, const std::string& command, const std::string& host);
  // After the run: says whether the session was recorded (a failure as a
  // JSON object under --json); the run's result and exit status are left as
  // they are.
  void Finish(const Context& ctx);

 private:
  std::string m_record;
  bool m_tapped = false;
};

}  // namespace tessera::cli
