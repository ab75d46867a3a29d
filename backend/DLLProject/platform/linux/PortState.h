// What the Linux port holds for the device objects of platform/Port.h: the
// device as the video-input category describes it (Devices.h) and its
// extension unit's endpoint, with no COM object between them.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "camera/CameraEndpoint.h"
#include "platform/linux/Vocabulary.h"

namespace tessera::platform {
struct CaptureDeviceInfo;  // platform/linux/Devices.h
}

namespace tessera::port::detail {

struct SearchState {
  std::vector<std::shared_ptr<const tessera::platform::CaptureDeviceInfo>> devices;
  size_t next = 0;
  std::shared_ptr<const tessera::platform::CaptureDeviceInfo> current;
  bool open = false;
};

struct DeviceState {
  std::shared_ptr<const tessera::platform::CaptureDeviceInfo> device;
  bool topology = false;
};

struct NodeState {
  std::shared_ptr<const tessera::platform::CaptureDeviceInfo> device;  // keeps the endpoint alive
  tessera::camera::ICameraEndpoint* endpoint = nullptr;
  // The endpoint while the transfers name the node the control was made for;
  // null otherwise, and then a transfer is refused.
  tessera::camera::ICameraEndpoint* transfers = nullptr;
  DWORD dwOpened = 0;  // the node the control was made for
  DWORD dwNode = 0;    // the node the transfers name
};

}  // namespace tessera::port::detail
