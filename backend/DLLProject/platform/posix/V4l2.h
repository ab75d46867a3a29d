// Real UVC cameras on Linux, seen through V4L2 and the uvcvideo driver.
#pragma once

#include <vector>

#include "VirtualDevice.h"

namespace tessera::platform::detail {

// One device description per UVC video-control interface, in the device-path
// form Windows gives its capture devices, with the topology read from the
// interface's descriptors and an endpoint that talks UVCIOC_CTRL_QUERY.
std::vector<VirtualDeviceInfo> EnumerateV4l2Cameras();

// The topology nodes of one video-control interface from a device's raw
// configuration descriptors, in descriptor order, with each node's UVC unit
// or terminal id.
TESSERA_PLATFORM_CXX void ParseUvcTopology(const std::vector<BYTE>& descriptors, int interfaceNumber,
                                           std::vector<VirtualNode>& nodes, std::vector<BYTE>& unitIds);

}  // namespace tessera::platform::detail
