// What tessera puts right when it is interrupted (Ctrl-C, SIGTERM, SIGHUP):
// the terminal's echo, and a pull's temporary file. Then the signal ends the
// process as it would have.
#pragma once

#include <termios.h>

namespace tessera::cli {

void InstallInterruptHandlers();
// The file to remove on interruption; nullptr when there is none.
void RemoveOnInterrupt(const char* path);
// The terminal settings to restore on interruption; nullptr when there are none.
void RestoreOnInterrupt(const termios* settings);

}  // namespace tessera::cli
