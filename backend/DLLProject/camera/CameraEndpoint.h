// The camera side of the extension unit, whatever plays it: a real camera
// behind V4L2, the emulator, a recorded session. The Linux layer's node
// control and the Windows virtual camera filter both hand their decoded
// requests to one of these.
#pragma once

#include <cstdint>

namespace tessera::camera {

class ICameraEndpoint {
 public:
  virtual ~ICameraEndpoint() = default;

  // The node object for `nodeId` is being created (at connect): an endpoint
  // that must open something opens it here; a failure fails the creation.
  virtual int32_t Open(uint32_t /*nodeId*/) { return 0; }
  // One control transfer on `selector`: a set hands over `length` bytes, a
  // get fills them; `*returned` is the byte count reported back.
  virtual int32_t Transfer(uint32_t selector, bool isSet, uint32_t nodeId, uint8_t* data, uint32_t length,
                           uint32_t* returned) = 0;
  // The auto-update notification, enabled (true) for `event` or disabled.
  // `event` is the host's event handle.
  virtual int32_t Notification(bool enable, void* event) = 0;
  // The UVC unit id behind `nodeId`, where the endpoint knows it (-1: not known).
  virtual int UnitId(uint32_t /*nodeId*/) const { return -1; }

  // The raw records as the host built them (KSP_NODE; KSEVENT, null for a
  // disable, and KSEVENTDATA), before they are decoded. Handed over only to
  // an endpoint that observes them (asked once, when its node is opened), so
  // that the others cost no call per request.
  virtual bool ObservesRecords() const { return false; }
  virtual void RawProperty(const uint8_t* /*record*/, uint32_t /*length*/) {}
  virtual void RawEvent(const uint8_t* /*event*/, uint32_t /*eventLength*/, const uint8_t* /*data*/,
                        uint32_t /*dataLength*/) {}
};

}  // namespace tessera::camera
