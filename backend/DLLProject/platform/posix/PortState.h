// What the Linux port holds for the device objects of platform/Port.h: the
// device as the video-input category describes it (Devices.h) and its
// extension unit's endpoint, with no COM object between them.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "platform/posix/Devices.h"

namespace tessera::port::detail {

struct SearchState {
  std::vector<tessera::platform::detail::DeviceRef> devices;
  size_t next = 0;
  tessera::platform::detail::DeviceRef current;
  bool open = false;
};

struct DeviceState {
  tessera::platform::detail::DeviceRef device;
  bool topology = false;
};

struct NodeState {
  tessera::platform::detail::DeviceRef device;  // keeps the endpoint alive
  tessera::camera::ICameraEndpoint* endpoint = nullptr;
  DWORD dwOpened = 0;  // the node the control was made for
  DWORD dwNode = 0;    // the node the transfers name
};

}  // namespace tessera::port::detail
