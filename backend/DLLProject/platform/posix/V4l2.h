// Real UVC cameras on Linux, seen through V4L2 and the uvcvideo driver.
#pragma once

#include <vector>

#include "VirtualDevice.h"

namespace tessera::platform::detail {

// One device description per UVC video-control interface, in the device-path
// form Windows gives its capture devices, with the topology read from the
// interface's descriptors and an endpoint that talks UVCIOC_CTRL_QUERY.
std::vector<VirtualDeviceInfo> EnumerateV4l2Cameras();

}  // namespace tessera::platform::detail
