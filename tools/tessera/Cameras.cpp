/*
 * Narrows the machine's cameras to the supported ones, picks the one the library will open and
 * puts into words what keeps a camera from being used. The platform layer's reports are matched by
 * USB ids against the product catalogue, which supplies the model letter that the later steps rely
 * on. The selection and the checks work on these reports alone and open nothing themselves.
 */
#include "Cameras.h"

#include <cstdio>
#include <cstring>

#include "Results.h"
#include "camera/Catalogue.h"
#include "camera/Protocol.h"

namespace tessera::cli {
namespace {

// The letter must come from the catalogue, as SupportedCameras ensures; the lookup result is used
// without a null check.
int ControlInterface(const Camera& c) { return camera::ProductForLetter(c.model)->controlInterface; }

}  // namespace

std::vector<Camera> SupportedCameras(bool open) {
  std::vector<Camera> out;
  for (auto& r : platform::ListRealCameras(open)) {
    uint16_t vid = 0, pid = 0;
    // A report whose ids do not parse as hex is left out, like one of an unknown product.
    if (!camera::ParseHexId(r.vendorId, &vid) || !camera::ParseHexId(r.productId, &pid)) continue;
    if (const camera::Product* p = camera::ProductFor(vid, pid)) out.push_back(Camera{r, p->letter});
  }
  return out;
}

const Camera* CameraInUse(const std::vector<Camera>& cameras) {
  // Model is the outer loop, so an A listed after a C still wins; enumeration order decides only
  // between cameras of one model.
  for (char model : {'A', 'B', 'C'}) {
    for (const Camera& c : cameras) {
      if (c.model == model && c.report.selected && c.report.interfaceNumber == ControlInterface(c)) return &c;
    }
  }
  return nullptr;
}

// The checks follow what Connect and the operations need, in that order: the
// control interface the library looks for, the node, the unit's controls.
std::string Usability(const Camera& c) {
  const auto& r = c.report;
  if (r.interfaceNumber != ControlInterface(c)) {
    return "not the camera's control interface (interface " + std::to_string(ControlInterface(c)) + ")";
  }
  if (r.status == result::kAccessDenied) {
    std::string node = r.nodes.empty() ? "its video node" : r.nodes.front();
    return "no access to " + node + " (" + std::strerror(r.openErrno ? r.openErrno : EACCES) +
           "): install the udev rule 70-tessera-camera.rules (packaging/udev/) and plug the camera in "
           "again, or run as a member of the group that owns the node";
  }
  const int length = static_cast<int>(camera::kControlLength);
  // A negative length skips this check, leaving the status below to explain the camera.
  if (r.controlLength >= 0 && r.controlLength != length) {
    return "the extension unit's control is " + std::to_string(r.controlLength) + " bytes long, not " +
           std::to_string(length) + ": not a firmware this library can talk to";
  }
  if (r.status >= 0 && r.missingControl) {
    return "the extension unit has no control " + std::to_string(r.missingControl) + " (the library uses 1 to " +
           std::to_string(camera::kLastSelector) + "): not a firmware this library can talk to";
  }
  if (r.status >= 0) return "usable";
  return Meaning(r.status) + " (" + Hex(r.status) + ")";
}

// Compares with the exact word Usability returns, so the two must change together.
bool Usable(const Camera& c) { return Usability(c) == "usable"; }

void NameCameraInUse(const Context& ctx) {
  if (ctx.options.emulated || !ctx.options.device.empty()) return;
  // From sysfs alone: the library opens the camera itself, once.
  auto cameras = SupportedCameras(false);
  // With one camera or none there is no choice to announce.
  if (cameras.size() < 2) return;
  const Camera* used = CameraInUse(cameras);
  if (!used) return;
  std::fprintf(stderr, "tessera: %zu cameras found; using %s:%s (model %c) on %s; choose another with --device\n",
               cameras.size(), used->report.vendorId.c_str(), used->report.productId.c_str(), used->model,
               used->report.nodes.front().c_str());
}

}  // namespace tessera::cli
