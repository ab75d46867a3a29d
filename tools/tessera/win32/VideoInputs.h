// DirectShow's video-input devices as tessera names them: listed
// (tessera list, --device), and chosen by a --device value.
#pragma once

#include <windows.h>
#include <strmif.h>

#include <string>
#include <vector>

namespace tessera::cli {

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

// The device path a moniker stands for: its DevicePath, else its own name.
std::string PathOf(IMoniker* moniker);

}  // namespace tessera::cli
