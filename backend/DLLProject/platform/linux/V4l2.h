// Real UVC cameras on Linux, seen through V4L2 and the uvcvideo driver.
#pragma once

#include <vector>

#include "platform/linux/Devices.h"

namespace tessera::platform::detail {

// One device description per UVC video-control interface, in the device-path
// form Windows gives its capture devices, with the topology read from the
// interface's descriptors and an endpoint that talks UVCIOC_CTRL_QUERY. The
// host's camera filter (RealCameras.h) applies.
std::vector<CaptureDeviceInfo> EnumerateV4l2Cameras();

// The topology of one video-control interface, in descriptor order as
// Windows reports its nodes: terminals and units of alternate setting 0 of
// the interface, in the active configuration only.
struct UvcTopology {
  std::vector<TopologyNode> nodes;
  std::vector<BYTE> unitIds;       // the UVC unit or terminal id of each node
  std::vector<BYTE> firstControl;  // of an extension unit: its first selector; 0 otherwise
  std::vector<uint32_t> controls;  // of an extension unit: bit s-1 set for each selector s of 1 to 32 it declares
};
TESSERA_PLATFORM_CXX UvcTopology ParseUvcTopology(const std::vector<BYTE>& descriptors,
                                                  int configurationValue, int interfaceNumber);

// The node type given to an encoding unit: none of the eight video node types.
TESSERA_PLATFORM_CXX Guid EncodingUnitNodeType();

}  // namespace tessera::platform::detail
