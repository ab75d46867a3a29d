// The devices of the video-input category on Linux: real UVC cameras found
// through V4L2, and virtual devices that a host registers. Registered devices
// appear in the port's device search after any real camera and answer every
// step a real one does: device path, bind, pins, topology nodes, the node's
// control, its transfers and its notification. Tests and the camera emulator
// use them.
#pragma once

#ifdef TESSERA_LIBRARY_CODE
#error "the library's own code asks the system through platform/Port.h, not through the Linux layer's rooms"
#endif

#include <memory>
#include <string>
#include <vector>

#include "camera/CameraEndpoint.h"
#include "camera/Guid.h"
#include "platform/linux/Vocabulary.h"

namespace tessera::platform {

// The control endpoint of a device's extension-unit node: the camera side
// of the one contract (camera/CameraEndpoint.h).
using tessera::camera::ICameraEndpoint;
using tessera::camera::Guid;

// Which way a pin of the device streams.
enum PinDirection { kPinInput, kPinOutput };

struct TopologyNode {
  Guid type{};
  HRESULT typeResult = S_OK;  // a failing type query for this index
};

// One video-input device as the enumerator shows it, real or registered.
struct CaptureDeviceInfo {
  std::u16string displayName;
  std::vector<PinDirection> pins{kPinInput, kPinOutput};
  std::vector<TopologyNode> nodes;
  std::shared_ptr<ICameraEndpoint> endpoint;

  // Steps of this device that fail with the given result (S_OK: they work),
  // at the port operation that stands for each (PortDevices.cpp).
  HRESULT displayNameResult = S_OK;
  HRESULT bindResult = S_OK;
  HRESULT enumPinsResult = S_OK;
  HRESULT pinNextResult = S_OK;  // replaces S_OK of the step to each next pin
  HRESULT pinInfoResult = S_OK;
  HRESULT topologyResult = S_OK;  // opening the topology
  HRESULT nodeCreateResult = S_OK;
  HRESULT controlResult = S_OK;  // the node's control, once the node is made
};

// The standard topology of a camera: camera terminal, processing unit, the
// extension unit (at `xuIndex`, a vendor GUID) and the streaming terminal.
TESSERA_PLATFORM_CXX std::vector<TopologyNode> CameraTopology(unsigned xuIndex = 2);
// A type GUID that is no video node type, as an extension unit has.
TESSERA_PLATFORM_CXX Guid ExtensionUnitNodeType();

// Registers a device; it is enumerated in order of registration.
TESSERA_PLATFORM_CXX int RegisterVirtualDevice(CaptureDeviceInfo info);
TESSERA_PLATFORM_CXX void UnregisterVirtualDevice(int id);
TESSERA_PLATFORM_CXX void UnregisterAllVirtualDevices();
// Real cameras (V4L2) are enumerated unless a host turns them off, as tests do.
TESSERA_PLATFORM_CXX void SetRealCamerasEnabled(bool enabled);

// The eight video node types of kernel streaming, in their documented order.
TESSERA_PLATFORM_CXX const Guid* VideoNodeTypes();

namespace detail {
// A device as the layer's rooms share it: immutable once enumerated.
using DeviceRef = std::shared_ptr<const CaptureDeviceInfo>;
// What the video-input category holds now, real cameras first (Devices.cpp).
std::vector<DeviceRef> VideoInputDevices();
}  // namespace detail

}  // namespace tessera::platform
