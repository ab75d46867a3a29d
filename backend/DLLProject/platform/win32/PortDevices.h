// The port's devices on Windows: DirectShow's system device enumerator, the
// moniker of each video-input device, the bound filter and its pins, the
// topology, the node object and its IKsControl, called as the DLL has always
// called them, and released in the same order.
#pragma once

#include <cstddef>
#include <cstring>

#include "camera/KsRecords.h"
#include "platform/Port.h"

namespace tessera::port {

namespace detail {
using namespace tessera::camera;
// The records are laid out as this build's own headers declare them.
static_assert(sizeof(KSP_NODE) == kKsNodeSize, "KSP_NODE as the records lay it out");
static_assert(sizeof(KSEVENT) == kKsEventSize, "KSEVENT as the records lay it out");
static_assert(sizeof(KSEVENTDATA) == kKsEventData.size, "KSEVENTDATA as the records lay it out");
// And their fields where the records write them, on either pointer size.
static_assert(sizeof(KSPROPERTY) == kKsPropertySize, "KSPROPERTY");
// The request is written as raw bytes at these offsets and then cast to the Windows type, so a
// mismatch would put the selector or flags in the wrong field.
static_assert(offsetof(KSPROPERTY, Id) == kKsIdOffset && offsetof(KSPROPERTY, Flags) == kKsFlagsOffset, "KSPROPERTY");
static_assert(offsetof(KSP_NODE, NodeId) == kKsNodeIdOffset, "KSP_NODE.NodeId");
static_assert(offsetof(KSEVENT, Id) == kKsIdOffset && offsetof(KSEVENT, Flags) == kKsFlagsOffset, "KSEVENT");
static_assert(offsetof(KSEVENTDATA, NotificationType) == 0, "KSEVENTDATA.NotificationType");
static_assert(offsetof(KSEVENTDATA, EventHandle.Event) == kKsEventData.handleOffset, "KSEVENTDATA.EventHandle.Event");
static_assert(sizeof(HANDLE) == kKsEventData.handleSize, "the event handle");
// Transfer passes kKsNodeSize as the length of this buffer, so the two must agree.
static_assert(sizeof(NodeState::record) == kKsNodeSize, "the request record");

template <typename T>
inline void ReleaseCom(T*& p) {
  // Clearing the pointer makes a second release harmless and leaves the member ready to be filled
  // again.
  if (p) p->Release();
  p = nullptr;
}
inline void FreeName(SearchState& s) {
  // GetDisplayName allocates the name with the COM task allocator, so it goes back through that
  // allocator. A held name therefore requires a live pMalloc.
  if (s.pszName) s.pMalloc->Free(s.pszName);
  s.pszName = nullptr;
}
}  // namespace detail

inline CDeviceSearch::CDeviceSearch() = default;
inline CDeviceSearch::~CDeviceSearch() {
  // The name goes first because freeing it uses pMalloc, released on the next line.
  detail::FreeName(m_state);
  detail::ReleaseCom(m_state.pMalloc);
  detail::ReleaseCom(m_state.pDevEnum);
  detail::ReleaseCom(m_state.pEnumMoniker);
  detail::ReleaseCom(m_state.pMoniker);
}

inline HRESULT CDeviceSearch::Open(Step* pStep) {
  // Stops at the first step that fails and names it in pStep, which is left alone on success.
  // Whatever was obtained before the failure stays in m_state for the destructor to release.
  HRESULT hr = CoGetMalloc(MEMCTX_TASK, &m_state.pMalloc);
  if (FAILED(hr)) {
    *pStep = kAllocator;
    return hr;
  }
  hr = CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                        reinterpret_cast<void**>(&m_state.pDevEnum));
  if (FAILED(hr)) {
    *pStep = kEnumerator;
    return hr;
  }
  hr = m_state.pDevEnum->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, &m_state.pEnumMoniker, 0);
  // An empty category yields S_FALSE and no enumerator, which FAILED would let through. Next may
  // be called only after Open has returned S_OK.
  if (hr != S_OK) *pStep = kCategory;
  return hr;
}

// Stops at the next device whose display name contains the fragment, case-sensitively, and keeps
// its moniker for Bind. A further call goes on from there. After false no moniker is held, so Bind
// must not follow.
inline bool CDeviceSearch::Next(const WCHAR* pwszFragment) {
  for (;;) {
    detail::ReleaseCom(m_state.pMoniker);
    if (m_state.pEnumMoniker->Next(1, &m_state.pMoniker, nullptr) != S_OK) return false;
    detail::FreeName(m_state);
    HRESULT hr = m_state.pMoniker->GetDisplayName(nullptr, nullptr, &m_state.pszName);
    // A device whose name cannot be read is passed over and does not end the search.
    if (SUCCEEDED(hr) && m_state.pszName && wcsstr(m_state.pszName, pwszFragment)) return true;
    detail::FreeName(m_state);
  }
}

inline HRESULT CDeviceSearch::Bind(CCaptureDevice* pDevice) {
  // The old filter is released first, since BindToObject overwrites the pointer. The new reference
  // belongs to the device, which may outlive this search.
  detail::ReleaseCom(pDevice->m_state.pFilter);
  return m_state.pMoniker->BindToObject(nullptr, nullptr, IID_IBaseFilter,
                                        reinterpret_cast<void**>(&pDevice->m_state.pFilter));
}

inline CCaptureDevice::CCaptureDevice() = default;
inline CCaptureDevice::~CCaptureDevice() { Release(); }
inline bool CCaptureDevice::IsBound() const { return m_state.pFilter != nullptr; }

// S_OK means pPin holds the first output pin. S_FALSE means the pins ran out and pPin is null;
// since FAILED does not catch that, callers must compare with S_OK. Needs a bound filter.
inline HRESULT CCaptureDevice::FindOutputPin() {
  detail::ReleaseCom(m_state.pPin);
  detail::ReleaseCom(m_state.pEnumPins);
  HRESULT hr = m_state.pFilter->EnumPins(&m_state.pEnumPins);
  if (FAILED(hr)) return hr;
  while (hr == S_OK) {
    detail::ReleaseCom(m_state.pPin);
    hr = m_state.pEnumPins->Next(1, &m_state.pPin, nullptr);
    if (hr != S_OK) break;
    PIN_INFO info;
    std::memset(&info, 0, sizeof info);
    hr = m_state.pPin->QueryPinInfo(&info);
    if (FAILED(hr)) break;
    if (info.pFilter) info.pFilter->Release();  // PIN_INFO carries a reference
    if (info.dir == PINDIR_OUTPUT) break;
    // An input pin is dropped before the next one is fetched, so at most one pin is held.
    detail::ReleaseCom(m_state.pPin);
  }
  return hr;
}

// Moves the filter reference without AddRef, leaving the other device unbound. Pins and topology
// are not moved and stay with the object that opened them.
inline void CCaptureDevice::Adopt(CCaptureDevice& other) {
  detail::ReleaseCom(m_state.pFilter);
  m_state.pFilter = other.m_state.pFilter;
  other.m_state.pFilter = nullptr;
}

// Needs a bound filter. The interface obtained holds its own reference until CloseTopology or
// Release.
inline HRESULT CCaptureDevice::OpenTopology() {
  return m_state.pFilter->QueryInterface(IID_IKsTopologyInfo, reinterpret_cast<void**>(&m_state.pTopology));
}

// Needs OpenTopology to have succeeded; on failure pType is left unchanged.
inline bool CCaptureDevice::NodeType(DWORD dwNode, tessera::camera::Guid* pType) {
  GUID nodeType;
  if (FAILED(m_state.pTopology->get_NodeType(dwNode, &nodeType))) return false;
  *pType = tessera::camera::FromPlatformGuid(nodeType);
  return true;
}

// The device keeps the node object, while pControl gets its own reference to the control
// interface, which thus stays valid after CloseTopology. The node number inside pControl is not
// set here; SetNode does that.
inline HRESULT CCaptureDevice::OpenNode(DWORD dwNode, CNodeControl* pControl) {
  HRESULT hr = m_state.pTopology->CreateNodeInstance(dwNode, IID_IKsNodeControl,
                                                     reinterpret_cast<void**>(&m_state.pNodeObject));
  if (FAILED(hr)) return hr;
  detail::ReleaseCom(pControl->m_state.pKsControl);
  return m_state.pNodeObject->QueryInterface(IID_IKsControl, reinterpret_cast<void**>(&pControl->m_state.pKsControl));
}

// The node object before the topology.
inline void CCaptureDevice::CloseTopology() {
  detail::ReleaseCom(m_state.pNodeObject);
  detail::ReleaseCom(m_state.pTopology);
}

// The filter, then the pin, then the pin enumerator.
inline void CCaptureDevice::Release() {
  // Also run by the destructor; it is harmless on a device that was never bound, as null pointers
  // are skipped.
  CloseTopology();
  detail::ReleaseCom(m_state.pFilter);
  detail::ReleaseCom(m_state.pPin);
  detail::ReleaseCom(m_state.pEnumPins);
}

// The request record is laid out once for node 0; SetNode and Transfer later update it in place.
inline CNodeControl::CNodeControl() { tessera::camera::WriteXuNodeRecord(m_state.record, 0); }
inline CNodeControl::~CNodeControl() { Release(); }
inline bool CNodeControl::IsOpen() const { return m_state.pKsControl != nullptr; }
inline void CNodeControl::SetNode(DWORD dwNode) {
  m_state.dwNode = dwNode;
  // The number is kept twice: in dwNode for Node to return, and in the record that Transfer sends.
  WriteLe32(m_state.record + tessera::camera::kKsNodeIdOffset, dwNode);
}
inline DWORD CNodeControl::Node() const { return m_state.dwNode; }

inline HRESULT CNodeControl::Transfer(ULONG ulSelector, bool bSet, BYTE* pBuffer, ULONG ulLength) {
  using namespace tessera::camera;
  // The topology flag marks the request as meant for a node, and bSet chooses the direction:
  // pBuffer is sent for a set and filled for a get. The record is shared by all transfers of this
  // object, so they must not overlap.
  SetNodeRequest(m_state.record, ulSelector, kKsPropertyTopology | (bSet ? kKsPropertySet : kKsPropertyGet));
  ULONG cbReturned = 0;
  // The returned byte count is not passed on; callers see only the HRESULT.
  return m_state.pKsControl->KsProperty(reinterpret_cast<PKSPROPERTY>(m_state.record), kKsNodeSize, pBuffer,
                                        ulLength, &cbReturned);
}

inline HRESULT CNodeControl::EnableNotification(void* pEvent) {
  using namespace tessera::camera;
  // Plain byte arrays have no alignment of their own, and these are handed over as KS structures
  // with pointer-sized fields.
  alignas(8) BYTE ksEvent[kKsEventSize];
  WriteAutoUpdateEvent(ksEvent);
  alignas(8) BYTE ksEventData[kKsEventData.size];
  // The event handle travels as an integer, written at the width and offset checked by the
  // assertions above.
  WriteEventData(ksEventData, kKsEventData, reinterpret_cast<uintptr_t>(pEvent));
  ULONG cbReturned = 0;
  return m_state.pKsControl->KsEvent(reinterpret_cast<PKSEVENT>(ksEvent), kKsEventSize, ksEventData,
                                     kKsEventData.size, &cbReturned);
}

inline HRESULT CNodeControl::DisableNotification(void* pEvent) {
  using namespace tessera::camera;
  alignas(8) BYTE ksEventData[kKsEventData.size];
  WriteEventData(ksEventData, kKsEventData, reinterpret_cast<uintptr_t>(pEvent));
  ULONG cbReturned = 0;
  // A null event of length 0 is how KsEvent is asked to disable; the event data is built from
  // pEvent just as for enabling.
  return m_state.pKsControl->KsEvent(nullptr, 0, ksEventData, kKsEventData.size, &cbReturned);
}

inline void CNodeControl::Release() { detail::ReleaseCom(m_state.pKsControl); }

inline bool CNotifyEvent::Create() {
  // Auto-reset and initially unsignalled: a signal sent before the wait is kept, one wait uses it
  // up, and several signals in between count as one.
  void* p = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  // The old event is closed even if creation failed, so m_p is then null and never stale.
  Close();
  m_p = p;
  return p != nullptr;
}
// Works on the handle passed in, not on m_p. The wait result is dropped, so the caller cannot tell
// a signal from a timeout here.
inline void CNotifyEvent::Wait(void* pEvent, DWORD dwMilliseconds) { WaitForSingleObject(pEvent, dwMilliseconds); }
inline void CNotifyEvent::Signal(void* pEvent) { SetEvent(pEvent); }
inline void CNotifyEvent::Close() {
  if (m_p) CloseHandle(m_p);
  m_p = nullptr;
}

}  // namespace tessera::port
