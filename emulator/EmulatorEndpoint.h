// The emulator behind the camera-side contract: the one adapter every door
// uses (the Linux layer's virtual device, the Windows camera filter, and any
// other way a host reaches the camera). Shared: each door holds it for as
// long as it may be called.
#pragma once

#include <cstdint>

#include "Options.h"
#include "Transport.h"
#include "camera/CameraEndpoint.h"

namespace tessera::emulator {

class EmulatorEndpoint final : public tessera::camera::ICameraEndpoint {
 public:
  explicit EmulatorEndpoint(Options options) : m_transport(std::move(options)) {}

  int32_t Transfer(uint32_t selector, bool isSet, uint32_t nodeId, uint8_t* data, uint32_t length,
                   uint32_t* returned) override;
  // An auto-update notification is pending as soon as it is enabled.
  int32_t Notification(bool enable, void* event) override;

  XuTransport& Transport() { return m_transport; }
  const XuTransport& Transport() const { return m_transport; }

 private:
  XuTransport m_transport;
};

}  // namespace tessera::emulator
