// What every subcommand of tessera shares: the global options, where the
// report goes, and the reader of the library's lines.
#pragma once

#include <cstdio>
#include <string>

namespace tessera::cli {

class LibraryLines;

struct GlobalOptions {
  std::string emulate;   // model letter of the emulated camera, when emulated
  bool emulated = false;
  std::string stateDir;  // where the emulated camera keeps its state
  std::string device;    // --device: /dev/videoN or VID:PID of the real camera to use
  bool verbose = false;
  bool json = false;
  bool ownEmulatorState = false;  // the subcommand keeps the emulated camera's state in memory only
  bool realCamera = false;  // neither emulated nor replayed: tessera serve takes the camera lock per request
};

struct Context {
  GlobalOptions options;
  std::string command;      // the subcommand run, as "passcode verify"
  FILE* out = stdout;       // the real standard output; fd 1 carries the library's lines
  LibraryLines* lines = nullptr;
  int exitCode = 0;
};

}  // namespace tessera::cli
