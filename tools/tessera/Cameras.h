// The real cameras as tessera shows them: which of the machine's UVC cameras
// are ours, which one the library will use, and what stands in the way of
// the others.
#pragma once

#include <string>
#include <vector>

#include "Context.h"
#include "platform/linux/Host.h"

namespace tessera::cli {

struct Camera {
  platform::RealCameraReport report;
  char model = 0;  // 'A', 'B' or 'C'
};

// The supported cameras among the machine's, in enumeration order. `open`
// false: from sysfs alone, without opening a node (no usability then).
std::vector<Camera> SupportedCameras(bool open = true);

// The camera the exports will open: the one Connect finds first (model A
// before B before C, on interface 3), among those the --device filter keeps;
// nullptr if none.
const Camera* CameraInUse(const std::vector<Camera>& cameras);

// "usable", or why not, with what to do about it.
std::string Usability(const Camera& camera);
bool Usable(const Camera& camera);

// With several cameras and no --device, says on standard error which one is
// used; it opens no camera to say so.
void NameCameraInUse(const Context& ctx);

}  // namespace tessera::cli
