#include "CameraEmulator.h"

#include "platform/linux/Devices.h"

namespace tessera::emulator {

std::u16string CameraEmulator::DisplayName(Model model) {
  std::string s = DevicePath(model);
  return std::u16string(s.begin(), s.end());
}

CameraEmulator::CameraEmulator(Options options)
    : m_model(options.model), m_endpoint(std::make_shared<EmulatorEndpoint>(std::move(options))) {}

CameraEmulator::~CameraEmulator() { Unplug(); }

bool CameraEmulator::Plug() {
  if (m_deviceId) return true;
  if (!m_endpoint->Transport().Ready()) return false;
  tessera::platform::CaptureDeviceInfo info;
  info.displayName = DisplayName(m_model);
  info.nodes = tessera::platform::CameraTopology(2);
  info.endpoint = m_endpoint;
  m_deviceId = tessera::platform::RegisterVirtualDevice(std::move(info));
  return true;
}

void CameraEmulator::Unplug() {
  // Zero means not plugged, which makes repeated calls and the destructor's call harmless.
  if (!m_deviceId) return;
  tessera::platform::UnregisterVirtualDevice(m_deviceId);
  m_deviceId = 0;
}

}  // namespace tessera::emulator
