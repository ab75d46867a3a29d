// What a host may ask of the real (V4L2) cameras the layer enumerates: which
// of them the exports see, and a report of each for the host's own listing.
#pragma once

#include <string>
#include <vector>

#include "platform/linux/Vocabulary.h"

namespace tessera::platform {

// Restricts the real cameras that the device enumerator yields, since the
// exports take the first match: "/dev/videoN" keeps the camera that owns that
// node, "VID:PID" (hexadecimal, any case) the cameras with those USB ids.
// Empty: every camera. Returns false, and changes nothing, for text of
// neither form.
TESSERA_PLATFORM_CXX bool SetRealCameraFilter(const std::string& filter);

// One UVC video-control interface, as the library would see it.
struct RealCameraReport {
  std::string vendorId;   // four hexadecimal digits, lower case
  std::string productId;
  int interfaceNumber = -1;
  std::string syspath;    // the interface in sysfs
  std::vector<std::string> nodes;  // its /dev/video nodes, in number order
  std::string node;       // the node an open would use; empty if none
  int extensionUnitId = -1;  // the unit id of the extension unit, -1 if none
  int controlLength = -1;    // what UVC_GET_LEN reports for its first control
  int missingControl = 0;    // the first selector the library uses that the unit does not declare; 0: none
  int openErrno = 0;         // why no node could be opened
  HRESULT status = S_OK;     // what opening it reports (S_OK: usable)
  std::u16string displayName;
  bool selected = true;      // false when the filter hides it
};

// Every UVC camera of the machine, whatever its vendor; opens each in turn
// the way a connect would and closes it again. `open` false: from sysfs and
// the descriptors alone, nothing opened (node, controlLength, openErrno and
// status are then left unset).
TESSERA_PLATFORM_CXX std::vector<RealCameraReport> ListRealCameras(bool open = true);

}  // namespace tessera::platform
