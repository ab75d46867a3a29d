// The device registry: registered virtual devices, the switch for real
// cameras, and the standard camera topology.
#include <mutex>
#include <utility>

#include "camera/KsRecords.h"
#include "platform/linux/V4l2.h"

using namespace tessera::platform;
using namespace tessera::platform::detail;

namespace {

using tessera::camera::kVideoNodeTypes;

// An extension unit's own type: a vendor GUID, no video node type.
constexpr Guid kExtensionUnitType = {
    0x4F7C6A31, 0x2B0E, 0x4D55, {0x9A, 0x11, 0x3E, 0x7A, 0x6D, 0x12, 0x00, 0x03}};

std::mutex g_registryLock;
std::vector<std::pair<int, DeviceRef>> g_registry;
// Guarded by g_registryLock like the registry. It only counts up, even across
// UnregisterAllVirtualDevices, so a stale id cannot match a device registered later.
int g_nextId = 1;
bool g_realCameras = true;

}  // namespace

std::vector<DeviceRef> tessera::platform::detail::VideoInputDevices() {
  std::vector<DeviceRef> devices;
  bool real;
  {
    // Held just long enough to copy the switch: the camera enumeration below runs unlocked, so it
    // does not hold up registration. A switch flipped meanwhile takes effect at the next call.
    std::lock_guard<std::mutex> lock(g_registryLock);
    real = g_realCameras;
  }
  if (real) {
    for (auto& info : EnumerateV4l2Cameras()) {
      devices.push_back(std::make_shared<const CaptureDeviceInfo>(std::move(info)));
    }
  }
  std::lock_guard<std::mutex> lock(g_registryLock);
  // The references are shared, so a device unregistered afterwards lives on for whoever holds this
  // list.
  for (auto& entry : g_registry) devices.push_back(entry.second);
  return devices;
}

namespace tessera::platform {

std::vector<TopologyNode> CameraTopology(unsigned xuIndex) {
  std::vector<TopologyNode> nodes = {{kVideoNodeTypes[0], S_OK},
                                    {kVideoNodeTypes[5], S_OK},
                                    {kVideoNodeTypes[7], S_OK}};
  // Clamped because inserting past the end is undefined. With three nodes, the default 2 puts the
  // extension unit before the last one, while 9 becomes 3 and appends it.
  if (xuIndex > nodes.size()) xuIndex = static_cast<unsigned>(nodes.size());
  nodes.insert(nodes.begin() + xuIndex, TopologyNode{kExtensionUnitType, S_OK});
  return nodes;
}

Guid ExtensionUnitNodeType() { return kExtensionUnitType; }

const Guid* VideoNodeTypes() { return kVideoNodeTypes; }

int RegisterVirtualDevice(CaptureDeviceInfo info) {
  std::lock_guard<std::mutex> lock(g_registryLock);
  int id = g_nextId++;
  g_registry.emplace_back(id, std::make_shared<const CaptureDeviceInfo>(std::move(info)));
  return id;
}

// Drops only the registry's reference to the device; an id that is unknown or already removed
// changes nothing.
void UnregisterVirtualDevice(int id) {
  std::lock_guard<std::mutex> lock(g_registryLock);
  for (auto it = g_registry.begin(); it != g_registry.end(); ++it) {
    if (it->first == id) {
      g_registry.erase(it);
      return;
    }
  }
}

void UnregisterAllVirtualDevices() {
  std::lock_guard<std::mutex> lock(g_registryLock);
  g_registry.clear();
}

void SetRealCamerasEnabled(bool enabled) {
  std::lock_guard<std::mutex> lock(g_registryLock);
  g_realCameras = enabled;
}

}  // namespace tessera::platform
