// What tessera puts right when it is interrupted (Ctrl-C, SIGTERM, SIGHUP):
// the terminal's echo, and a pull's temporary file. Then the signal ends the
// process as it would have. A file-size limit (SIGXFSZ) becomes a write error.
#pragma once

#include <string>

namespace tessera::cli {

void InstallInterruptHandlers();
#ifdef _WIN32
// For the run, a console shows what tessera prints as UTF-8, the code page its
// manifest gives it; the console's own code page comes back at the end, also
// on interruption.
void UseUtf8Console();
#endif
// What an interruption says, once the subcommand is known: one JSON object
// on `outFd` (the real standard output) under --json, else a line on
// standard error.
void SetInterruptReport(const std::string& command, bool json, int outFd);
// The file to remove on interruption; nullptr when there is none.
void RemoveOnInterrupt(const char* path);
namespace detail {
// For the handlers: the file RemoveOnInterrupt named, or nullptr.
const char* PathToRemove();
}  // namespace detail
// Turns off the echo of the terminal on standard input for its lifetime; the
// echo comes back at its end, and on interruption.
class EchoOff {
 public:
  EchoOff();
  ~EchoOff();
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  bool m_on = false;
};

}  // namespace tessera::cli
