// The port's devices on Linux: the video-input category's devices (real
// cameras through V4L2, then the registered ones) searched by their paths,
// and a node's control handed straight to the extension unit's endpoint. The
// steps a device is set up to fail (Devices.h) fail here at the operation
// that stands for them, with the same results; the fault points of the
// search fire here too. Each search, bound device and node control counts as
// one object in the leak ledger.
#include <cstring>
#include <utility>

#include "camera/CameraEndpoint.h"
#include "platform/Port.h"
#include "platform/linux/Devices.h"
#include "platform/linux/Hooks.h"
#include "platform/linux/Recording.h"

using tessera::platform::FaultPoint;
using tessera::platform::detail::DeviceRef;
using tessera::platform::detail::FailsWithResult;
using tessera::platform::detail::g_comObjects;

namespace tessera::port {

namespace {

bool PathContains(const std::u16string& path, const WCHAR* pwszFragment) {
  return path.find(reinterpret_cast<const char16_t*>(pwszFragment)) != std::u16string::npos;
}

// A control transfers only while it names the node it was made for.
void SettleTransfers(detail::NodeState& state) {
  state.transfers = state.dwNode == state.dwOpened ? state.endpoint : nullptr;
}

}  // namespace

CDeviceSearch::CDeviceSearch() = default;
CDeviceSearch::~CDeviceSearch() {
  if (m_state.open) --g_comObjects;
}

HRESULT CDeviceSearch::Open(Step* pStep) {
  HRESULT hr;
  if (FailsWithResult(FaultPoint::SearchAllocator, &hr)) {
    *pStep = kAllocator;
    return hr;
  }
  if (FailsWithResult(FaultPoint::SearchEnumerator, &hr)) {
    *pStep = kEnumerator;
    return hr;
  }
  if (!m_state.open) ++g_comObjects;
  m_state.open = true;
  if (FailsWithResult(FaultPoint::SearchCategory, &hr)) {
    *pStep = kCategory;
    return hr;
  }
  m_state.devices = tessera::platform::detail::VideoInputDevices();
  tessera::platform::detail::NoteEnumerated(m_state.devices);
  m_state.next = 0;
  if (m_state.devices.empty()) {
    *pStep = kCategory;
    return S_FALSE;
  }
  return S_OK;
}

bool CDeviceSearch::Next(const WCHAR* pwszFragment) {
  m_state.current.reset();
  while (m_state.next < m_state.devices.size()) {
    const DeviceRef& device = m_state.devices[m_state.next++];
    if (SUCCEEDED(device->displayNameResult) && PathContains(device->displayName, pwszFragment)) {
      m_state.current = device;
      return true;
    }
  }
  return false;
}

HRESULT CDeviceSearch::Bind(CCaptureDevice* pDevice) {
  pDevice->Release();
  if (FAILED(m_state.current->bindResult)) return m_state.current->bindResult;
  pDevice->m_state.device = m_state.current;
  ++g_comObjects;
  return S_OK;
}

CCaptureDevice::CCaptureDevice() = default;
CCaptureDevice::~CCaptureDevice() { Release(); }

HRESULT CCaptureDevice::FindOutputPin() {
  const auto& device = *m_state.device;
  if (FAILED(device.enumPinsResult)) return device.enumPinsResult;
  for (tessera::platform::PinDirection dir : device.pins) {
    if (device.pinNextResult != S_OK) return device.pinNextResult;
    if (FAILED(device.pinInfoResult)) return device.pinInfoResult;
    if (dir == tessera::platform::kPinOutput) return S_OK;
  }
  return S_FALSE;
}

void CCaptureDevice::Adopt(CCaptureDevice& other) {
  Release();
  m_state.device = std::move(other.m_state.device);
  other.m_state.device.reset();
}

HRESULT CCaptureDevice::OpenTopology() {
  if (FAILED(m_state.device->topologyResult)) return m_state.device->topologyResult;
  m_state.topology = true;
  return S_OK;
}

bool CCaptureDevice::NodeType(DWORD dwNode, tessera::camera::Guid* pType) {
  const auto& nodes = m_state.device->nodes;
  if (dwNode >= nodes.size() || FAILED(nodes[dwNode].typeResult)) return false;
  *pType = nodes[dwNode].type;
  return true;
}

HRESULT CCaptureDevice::OpenNode(DWORD dwNode, CNodeControl* pControl) {
  const DeviceRef& bound = m_state.device;
  if (dwNode >= bound->nodes.size()) return HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER);
  if (FAILED(bound->nodeCreateResult)) return bound->nodeCreateResult;
  DeviceRef device = tessera::platform::detail::RecordedControl(bound, dwNode);
  if (device->endpoint) {
    HRESULT hr = device->endpoint->Open(dwNode);
    if (FAILED(hr)) return hr;
  }
  pControl->Release();
  if (FAILED(device->controlResult)) return device->controlResult;
  pControl->m_state.endpoint = device->endpoint.get();
  pControl->m_state.device = std::move(device);
  pControl->m_state.dwOpened = dwNode;
  SettleTransfers(pControl->m_state);
  ++g_comObjects;
  return S_OK;
}

void CCaptureDevice::CloseTopology() { m_state.topology = false; }

void CCaptureDevice::Release() {
  CloseTopology();
  if (m_state.device) --g_comObjects;
  m_state.device.reset();
}

CNodeControl::CNodeControl() = default;
CNodeControl::~CNodeControl() { Release(); }
void CNodeControl::SetNode(DWORD dwNode) {
  m_state.dwNode = dwNode;
  SettleTransfers(m_state);
}

// CNodeControl::Transfer is inline (PortInline.h), twice a packet.

HRESULT CNodeControl::EnableNotification(void* pEvent) {
  if (!m_state.endpoint) return E_INVALIDARG;
  return m_state.endpoint->Notification(true, pEvent);
}

HRESULT CNodeControl::DisableNotification(void* pEvent) {
  if (!m_state.endpoint) return E_INVALIDARG;
  return m_state.endpoint->Notification(false, pEvent);
}

void CNodeControl::Release() {
  if (m_state.device) --g_comObjects;
  m_state = {};
}

// CNotifyEvent is in Sync.cpp, beside the lock.

}  // namespace tessera::port
