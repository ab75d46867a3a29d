#include "CameraEmulator.h"

namespace tessera::emulator {

std::u16string CameraEmulator::DisplayName(Model model) {
  std::string s = DevicePath(model);
  return std::u16string(s.begin(), s.end());
}

CameraEmulator::CameraEmulator(Options options) : m_model(options.model), m_transport(std::move(options)) {}

CameraEmulator::~CameraEmulator() { Unplug(); }

bool CameraEmulator::Plug() {
  if (m_deviceId) return true;
  if (!m_transport.Ready()) return false;
  tessera::platform::CaptureDeviceInfo info;
  info.displayName = DisplayName(m_model);
  info.nodes = tessera::platform::CameraTopology(2);
  // The platform holds the endpoint; this object outlives its registration.
  info.endpoint = std::shared_ptr<tessera::platform::IXuEndpoint>(this, [](auto*) {});
  m_deviceId = tessera::platform::RegisterVirtualDevice(std::move(info));
  return true;
}

void CameraEmulator::Unplug() {
  if (!m_deviceId) return;
  tessera::platform::UnregisterVirtualDevice(m_deviceId);
  m_deviceId = 0;
}

HRESULT CameraEmulator::Notification(bool, HANDLE event) {
  if (event) SetEvent(event);  // an auto-update notification is pending at once
  return S_OK;
}

HRESULT CameraEmulator::Property(ULONG selector, bool isSet, ULONG, BYTE* buffer, ULONG len, ULONG* returned) {
  uint32_t count = 0;
  int32_t r = m_transport.Transfer(selector, isSet, buffer, len, &count);
  if (count) *returned = count;
  return static_cast<HRESULT>(r);
}

}  // namespace tessera::emulator
