// The DLL's conversation with the camera, tapped inside tessera.exe's own
// process: the DLL's import of CoCreateInstance is pointed at a function of
// ours, and every COM object it then receives on the way to the camera
// (device enumerator, monikers, property bags, the filter, its pins, the
// topology, the node object and its control) reaches it wrapped. Each
// wrapper forwards every call unchanged; on the way it records the session
// (the format Linux writes, docs/recording.md) and keeps the enumeration to
// the camera that --device names. The DLL file and its calls stay as they
// are.
#pragma once

#include <windows.h>

#include <string>

namespace tessera::cli {

struct TapOptions {
  std::string record;  // file to record the session into; empty: no recording
  std::string host;    // names the host in the recording, e.g. "tessera 1.0.0"
  std::string device;  // --device: "VID:PID" or the device path's instance; empty: every camera
};

// Points `dll`'s import of CoCreateInstance at the tap; call it before the
// first export. False, with the reason, when the DLL has no such import.
bool AttachTap(HMODULE dll, const TapOptions& options, std::string* error);
// Writes the recording once more and ends it. Returns why the file could not
// be written, or an empty text. A failure never changes what the DLL was
// answered; the file is also written after every export call that opened
// the camera, so a run that stops early keeps what it finished.
std::string FinishTap();
// Wrappers alive now: 0 once the DLL has released all it received.
long LiveTapObjects();

}  // namespace tessera::cli
