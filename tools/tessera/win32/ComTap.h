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
#include <vector>

namespace tessera::cli {

struct TapOptions {
  std::string record;  // file to record the session into; empty: no recording
  std::string host;    // names the host in the recording, e.g. "tessera 1.0.0"
  std::string device;  // --device: "VID:PID" or the device path's instance; empty: every camera
};

// Points `dll`'s import of CoCreateInstance at the tap; call it before the
// first export. False, with the reason, when the DLL has no such import.
bool AttachTap(HMODULE dll, const TapOptions& options, std::string* error);
// Points `module`'s import of `function` from `dll` at `replacement`, and
// gives the import as it was in `*original`; false when there is no such
// import (also used by the Windows tests, to count the DLL's pauses).
bool PatchImport(HMODULE module, const char* dll, const char* function, void* replacement, void** original);
// Writes the recording once more and ends it. Returns why the file could not
// be written, or an empty text. A failure never changes what the DLL was
// answered; the file is also written after every export call that opened
// the camera, so a run that stops early keeps what it finished.
std::string FinishTap();
// Wrappers alive now: 0 once the DLL has released all it received.
long LiveTapObjects();

// A video-input device as --device and tessera list name it.
struct VideoDevice {
  std::string path;      // the device path (or the moniker's name where the device has none)
  std::string vendor;    // "3a7e", from the path; empty where it has none
  std::string product;   // "6d12"
  std::string instance;  // the path's instance part, "7&1f2e3d4c&0&0003"
};
// DirectShow's video-input devices, in its order (asked directly, not through the DLL).
std::vector<VideoDevice> VideoInputDevices();
VideoDevice DescribeDevice(const std::string& path);
// Whether `filter` ("3a7e:6d12", or an instance, either case) names the device.
bool DeviceMatches(const VideoDevice& device, const std::string& filter);
// Whether `text` has the form of a --device value at all.
bool IsDeviceFilter(const std::string& text);

}  // namespace tessera::cli
