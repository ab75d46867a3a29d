// The end-to-end suite's host, one per target: it loads the built library as
// the application does, puts emulated cameras in front of it and tells what
// a call left behind. HostPosix.cpp: dlopen by symbol, the Linux platform
// layer's virtual devices and leak ledger. HostWin32.cpp: LoadLibrary by
// ordinal, the virtual camera filter registered in the (Wine) prefix, the
// process's handle table. Nothing here assumes a pointer size.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "TesseraBackEndExports.h"

namespace e2e {

// The library's fifteen exports, as a host finds them.
struct Exports : tessera::BackEndExports {
  int found = 0;  // of the fifteen
};

// Loads the library and the cameras' side once per process; "" when all is
// there, else what is missing.
std::string Start();
void Finish();
const Exports& Lib();

// Cameras of these models ("A", "B,C") with fresh state, options as the
// virtual camera reads them ("faults=1:fail-set,3:fail-get;unplug-at=3"),
// and a state folder or "" (in UTF-8, as the cameras take it whatever the
// host's code page). False when they could not be registered.
bool Plug(const std::string& models, const std::string& options = "", const std::string& state = "");
// Takes every camera away again, emulated or replayed.
void UnplugAll();
// Cameras that answer from a recorded session (its path in UTF-8): 0, or why
// they were refused.
int32_t PlugRecording(const std::string& path);
// The first deviation from the recording ("" while the host followed it);
// `*remaining` the recorded exchanges not asked for.
std::string ReplayDeviation(size_t* remaining);

std::vector<std::string> Violations(char model);
struct Transfer {
  bool isSet;
  unsigned selector;
  std::vector<uint8_t> bytes;
};
std::vector<Transfer> Transcript(char model);
void ClearTranscript(char model);

// The pull's 15 ms pauses, counted instead of waited.
int Pauses15();
void ResetPauses();

// What a call could leave behind: handles and live camera objects.
struct Holdings {
  long handles = 0;
  long objects = 0;
  bool operator==(const Holdings& o) const { return handles == o.handles && objects == o.objects; }
};
Holdings Held();

// A thread of the host's own that calls the library (COM on Windows).
void ThreadBegin();
void ThreadEnd();

// The committed recordings, as this target's programs name them.
std::string Recording(const char* name);

#ifdef _WIN32
// The virtual camera's DLL, for registering it as a user would (regsvr32).
std::wstring CameraModulePath();
#endif

}  // namespace e2e
