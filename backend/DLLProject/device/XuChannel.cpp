/*
 * Finds the camera by name, opens its extension unit and holds what later requests need. Connect
 * makes the event and has the base class bind a matching filter; OpenExtensionUnit then goes from
 * that filter to the node's control interface, m_pKsControl, through which events and properties
 * pass. The node id is written into the prebuilt request record last. ProbeDeviceType shares only
 * the event and the name search and binds no filter. Disconnect undoes a connection and also
 * serves the destructor.
 */
#include "device/XuChannel.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>

#include "camera/Catalogue.h"
#include "camera/KsRecords.h"

namespace {

using namespace tessera::camera;

// The display-name fragments the search looks for, from the catalogue; made
// once, in place, so that no call allocates for them.
struct Model {
  WCHAR connectFragment[32];  // "vid_3a7e&pid_6d12&mi_03"
  WCHAR probeFragment[32];    // "vid_3a7e&pid_6d12"
  int nProductId;
};
// For ASCII only, as each char is cast and not decoded. The 23 characters of an interface fragment
// and their zero fit the 32 units; text longer than N - 1 is cut.
template <size_t N>
void Widen(const std::string& ascii, WCHAR (&out)[N]) {
  size_t i = 0;
  for (; i < ascii.size() && i + 1 < N; ++i) out[i] = static_cast<WCHAR>(ascii[i]);
  out[i] = 0;
}
Model ModelOf(const Product& product) {
  Model m{};
  Widen(InterfaceFragment(product), m.connectFragment);
  Widen(ProductFragment(product), m.probeFragment);
  m.nProductId = product.modelNumber;
  return m;
}
// The product must be an element of kProducts and not a copy, since its distance from the array's
// start is the index.
const Model& TheModel(const Product& product) {
  static const Model models[] = {ModelOf(kProducts[0]), ModelOf(kProducts[1]), ModelOf(kProducts[2])};
  static_assert(sizeof models / sizeof models[0] == sizeof kProducts / sizeof kProducts[0], "one per product");
  return models[&product - kProducts];
}

#ifdef _WIN32
// The records are laid out as this build's own headers declare them.
static_assert(sizeof(KSP_NODE) == kKsNodeSize, "KSP_NODE as the records lay it out");
static_assert(sizeof(KSEVENT) == kKsEventSize, "KSEVENT as the records lay it out");
static_assert(sizeof(KSEVENTDATA) == kKsEventData.size, "KSEVENTDATA as the records lay it out");
// And their fields where the records write them, on either pointer size.
static_assert(sizeof(KSPROPERTY) == kKsPropertySize, "KSPROPERTY");
static_assert(offsetof(KSPROPERTY, Id) == kKsIdOffset && offsetof(KSPROPERTY, Flags) == kKsFlagsOffset, "KSPROPERTY");
static_assert(offsetof(KSP_NODE, NodeId) == kKsNodeIdOffset, "KSP_NODE.NodeId");
static_assert(offsetof(KSEVENT, Id) == kKsIdOffset && offsetof(KSEVENT, Flags) == kKsFlagsOffset, "KSEVENT");
static_assert(offsetof(KSEVENTDATA, NotificationType) == 0, "KSEVENTDATA.NotificationType");
static_assert(offsetof(KSEVENTDATA, EventHandle.Event) == kKsEventData.handleOffset, "KSEVENTDATA.EventHandle.Event");
static_assert(sizeof(HANDLE) == kKsEventData.handleSize, "the event handle");
#endif


}  // namespace

CPanoVideoCaptureDevice::CPanoVideoCaptureDevice() : m_hEvent(nullptr), m_dwNodeId(0) {
  WriteXuNodeRecord(m_extNode, 0);
}

// The id is kept twice, for NodeId() and in the request record; changing one alone would send
// requests to another node.
void CPanoVideoCaptureDevice::SetNodeId(DWORD dwNodeId) {
  m_dwNodeId = dwNodeId;
  WriteLe32(m_extNode + kKsNodeIdOffset, dwNodeId);
}

CPanoVideoCaptureDevice::~CPanoVideoCaptureDevice() { Disconnect(); }

// The notification goes first because disabling it needs m_pKsControl; the event is closed last,
// after the interfaces are released.
void CPanoVideoCaptureDevice::Disconnect() {
  if (m_hEvent) {
    DisableNotification(m_hEvent);
    m_hEvent = nullptr;
  }
  m_pKsControl.Reset();
  SetNodeId(0);
  ReleaseFilter();
  m_event.Reset();
}

// A second connect replaces the event of the first instead of leaking it.
HRESULT CPanoVideoCaptureDevice::CreateConnectionEvent() {
  // Auto-reset and initially unsignalled. m_event owns the handle, m_hEvent only borrows it.
  m_event.Reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  m_hEvent = m_event.Get();
  return m_hEvent ? S_OK : LastErrorResult();
}

HRESULT CPanoVideoCaptureDevice::Connect() {
  HRESULT hr = CreateConnectionEvent();
  if (FAILED(hr)) return hr;
  // A model is tried only when the one before it failed. S_FALSE, a filter without an output pin,
  // counts as found.
  hr = Initialize(TheModel(kModelA).connectFragment);
  if (FAILED(hr)) hr = Initialize(TheModel(kModelB).connectFragment);
  if (FAILED(hr)) hr = Initialize(TheModel(kModelC).connectFragment);
  if (FAILED(hr)) {
    printf("Can't find device!!!!\n");
    return hr;
  }
  return OpenExtensionUnit();
}

int CPanoVideoCaptureDevice::ProbeDeviceType() {
  HRESULT hr = CreateConnectionEvent();
  if (FAILED(hr)) return hr;

  // The first match wins when several models are attached. The probe fragment has no interface
  // part, so it does not matter which video interface of the product is listed.
  for (const Product* pProduct : {&kModelA, &kModelC, &kModelB}) {
    const Model& model = TheModel(*pProduct);
    if (GetDeviceType(model.probeFragment) != E_FAIL) return model.nProductId;
  }
  return E_FAIL;
}

// Dereferences m_pFilter, so it may run only after a successful Initialize.
HRESULT CPanoVideoCaptureDevice::OpenExtensionUnit() {
  // Released in this order: node object, then topology.
  CComHolder<IKsTopologyInfo> piKsTopoInfo;
  CComHolder<IUnknown> piKsNodeControl;

  HRESULT hr = m_pFilter->QueryInterface(IID_IKsTopologyInfo, piKsTopoInfo.ReceiveVoid());
  if (FAILED(hr)) return hr;

  const int nNode = ExtensionUnitNode([&piKsTopoInfo](uint32_t i, Guid* type) {
    GUID nodeType;
    if (FAILED(piKsTopoInfo->get_NodeType(i, &nodeType))) return false;
    *type = FromPlatformGuid(nodeType);
    return true;
  });
  if (nNode < 0) return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
  const DWORD dwNode = static_cast<DWORD>(nNode);

  hr = piKsTopoInfo->CreateNodeInstance(dwNode, IID_IKsNodeControl, piKsNodeControl.ReceiveVoid());
  if (FAILED(hr)) return hr;
  hr = piKsNodeControl->QueryInterface(IID_IKsControl, m_pKsControl.ReceiveVoid());
  if (FAILED(hr)) return hr;

  // m_pKsControl must be filled by now, or this fails with ERROR_NOT_READY.
  hr = EnableNotification(m_hEvent);
  if (SUCCEEDED(hr)) SetNodeId(dwNode);
  return hr;
}

HRESULT CPanoVideoCaptureDevice::EnableNotification(HANDLE hEvent) {
  if (!m_pKsControl) return HRESULT_FROM_WIN32(ERROR_NOT_READY);
  // OpenExtensionUnit passes m_hEvent itself; hEvent is a copy, so it still names the event after
  // the member is emptied.
  if (m_hEvent) {
    DisableNotification(m_hEvent);
    m_hEvent = nullptr;
  }
  alignas(8) BYTE ksEvent[kKsEventSize];
  WriteAutoUpdateEvent(ksEvent);
  alignas(8) BYTE ksEventData[kKsEventData.size];
  WriteEventData(ksEventData, kKsEventData, reinterpret_cast<uintptr_t>(hEvent));

  ULONG cbReturned = 0;
  HRESULT hr = m_pKsControl->KsEvent(reinterpret_cast<PKSEVENT>(ksEvent), kKsEventSize, ksEventData,
                                     kKsEventData.size, &cbReturned);
  if (FAILED(hr)) return hr;
  // Waits at most 1 ms; a timeout is not treated as an error.
  WaitForSingleObject(hEvent, 1);
  return m_pKsControl->KsEvent(nullptr, 0, ksEventData, kKsEventData.size, &cbReturned);
}

HRESULT CPanoVideoCaptureDevice::DisableNotification(HANDLE hEvent) {
  // After a search that found no camera, Disconnect comes here with an event but no interface.
  if (!m_pKsControl) return HRESULT_FROM_WIN32(ERROR_NOT_READY);
  alignas(8) BYTE ksEventData[kKsEventData.size];
  WriteEventData(ksEventData, kKsEventData, reinterpret_cast<uintptr_t>(hEvent));
  ULONG cbReturned = 0;
  return m_pKsControl->KsEvent(nullptr, 0, ksEventData, kKsEventData.size, &cbReturned);
}

