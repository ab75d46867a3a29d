#include "device/XuChannel.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "camera/ByteOrder.h"

namespace {

struct Model {
  const WCHAR* pwszConnectFragment;
  const WCHAR* pwszProbeFragment;
  int nProductId;
};
const Model kModelA = {TESSERA_W("vid_3a7e&pid_6d12&mi_03"), TESSERA_W("vid_3a7e&pid_6d12"),
                       TESSERA_MODEL_A};
const Model kModelB = {TESSERA_W("vid_3a7e&pid_6d17&mi_03"), TESSERA_W("vid_3a7e&pid_6d17"),
                       TESSERA_MODEL_B};
const Model kModelC = {TESSERA_W("vid_3a7e&pid_6d1b&mi_03"), TESSERA_W("vid_3a7e&pid_6d1b"),
                       TESSERA_MODEL_C};

// The video node types of kernel streaming; the extension unit is none of them.
const GUID kVideoNodeTypes[] = {
    GuidFromParts(STATIC_KSNODETYPE_VIDEO_CAMERA_TERMINAL), GuidFromParts(STATIC_KSNODETYPE_VIDEO_INPUT_MTT),
    GuidFromParts(STATIC_KSNODETYPE_VIDEO_INPUT_TERMINAL),  GuidFromParts(STATIC_KSNODETYPE_VIDEO_OUTPUT_MTT),
    GuidFromParts(STATIC_KSNODETYPE_VIDEO_OUTPUT_TERMINAL), GuidFromParts(STATIC_KSNODETYPE_VIDEO_PROCESSING),
    GuidFromParts(STATIC_KSNODETYPE_VIDEO_SELECTOR),        GuidFromParts(STATIC_KSNODETYPE_VIDEO_STREAMING),
};
const GUID kEventSetVidCap = GuidFromParts(STATIC_KSEVENTSETID_VIDCAPTOSTI);

// PROPSETID_XU {6B2D94C7-3EA5-4F1C-8D7A-C5E90B3F2A64} in the Windows byte order.
const BYTE kPropsetXu[16] = {0xC7, 0x94, 0x2D, 0x6B, 0xA5, 0x3E, 0x1C, 0x4F,
                             0x8D, 0x7A, 0xC5, 0xE9, 0x0B, 0x3F, 0x2A, 0x64};

constexpr ULONG kTopologySet = KSPROPERTY_TYPE_TOPOLOGY | KSPROPERTY_TYPE_SET;
constexpr ULONG kTopologyGet = KSPROPERTY_TYPE_TOPOLOGY | KSPROPERTY_TYPE_GET;
// KSP_NODE, KSEVENT and KSEVENTDATA as a 32-bit process lays them out.
constexpr size_t kKspNodeSize = 32, kKsEventSize = 24, kKsEventDataSize = 16;

bool IsVideoNodeType(const GUID& type) {
  for (const GUID& video : kVideoNodeTypes) {
    if (std::memcmp(&type, &video, sizeof(GUID)) == 0) return true;
  }
  return false;
}

// KSEVENTDATA of a 32-bit process: notification type, handle, two reserved words.
void FillEventData(BYTE (&data)[kKsEventDataSize], HANDLE hEvent) {
  std::memset(data, 0, sizeof data);
  WriteLe32(data, KSEVENTF_EVENT_HANDLE);
  WriteLe32(data + 4, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(hEvent)));
}


}  // namespace

CPanoVideoCaptureDevice::CPanoVideoCaptureDevice() : m_hEvent(nullptr), m_dwNodeId(0) {
  std::memset(m_extNode, 0, sizeof m_extNode);
  std::memcpy(m_extNode, kPropsetXu, sizeof kPropsetXu);
}

void CPanoVideoCaptureDevice::SetNodeId(DWORD dwNodeId) {
  m_dwNodeId = dwNodeId;
  WriteLe32(m_extNode + 24, dwNodeId);
}

CPanoVideoCaptureDevice::~CPanoVideoCaptureDevice() { Disconnect(); }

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
  m_event.Reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  m_hEvent = m_event.Get();
  return m_hEvent ? S_OK : LastErrorResult();
}

HRESULT CPanoVideoCaptureDevice::Connect() {
  HRESULT hr = CreateConnectionEvent();
  if (FAILED(hr)) return hr;
  hr = Initialize(kModelA.pwszConnectFragment);
  if (FAILED(hr)) hr = Initialize(kModelB.pwszConnectFragment);
  if (FAILED(hr)) hr = Initialize(kModelC.pwszConnectFragment);
  if (FAILED(hr)) {
    printf("Can't find device!!!!\n");
    return hr;
  }
  return OpenExtensionUnit();
}

int CPanoVideoCaptureDevice::ProbeDeviceType() {
  HRESULT hr = CreateConnectionEvent();
  if (FAILED(hr)) return hr;

  for (const Model* pModel : {&kModelA, &kModelC, &kModelB}) {
    if (GetDeviceType(pModel->pwszProbeFragment) != E_FAIL) return pModel->nProductId;
  }
  return E_FAIL;
}

HRESULT CPanoVideoCaptureDevice::OpenExtensionUnit() {
  // Released in this order: node object, then topology.
  CComHolder<IKsTopologyInfo> piKsTopoInfo;
  CComHolder<IUnknown> piKsNodeControl;

  HRESULT hr = m_pFilter->QueryInterface(IID_IKsTopologyInfo, piKsTopoInfo.ReceiveVoid());
  if (FAILED(hr)) return hr;

  // The extension unit is the first of nodes 0 to 3 that is no video node.
  DWORD dwNode = 0;
  bool bFound = false;
  for (DWORD i = 0; i < 4 && !bFound; ++i) {
    GUID type;
    if (FAILED(piKsTopoInfo->get_NodeType(i, &type))) continue;
    if (!IsVideoNodeType(type)) {
      dwNode = i;
      bFound = true;
    }
  }
  if (!bFound) return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);

  hr = piKsTopoInfo->CreateNodeInstance(dwNode, IID_IKsNodeControl, piKsNodeControl.ReceiveVoid());
  if (FAILED(hr)) return hr;
  hr = piKsNodeControl->QueryInterface(IID_IKsControl, m_pKsControl.ReceiveVoid());
  if (FAILED(hr)) return hr;

  hr = EnableNotification(m_hEvent);
  if (SUCCEEDED(hr)) SetNodeId(dwNode);
  return hr;
}

HRESULT CPanoVideoCaptureDevice::EnableNotification(HANDLE hEvent) {
  if (!m_pKsControl) return HRESULT_FROM_WIN32(ERROR_NOT_READY);
  if (m_hEvent) {
    DisableNotification(m_hEvent);
    m_hEvent = nullptr;
  }
  alignas(8) BYTE ksEvent[kKsEventSize] = {};
  static_assert(sizeof kEventSetVidCap == 16, "a GUID is 16 bytes");
  std::memcpy(ksEvent, &kEventSetVidCap, sizeof kEventSetVidCap);  // in the Windows byte order
  WriteLe32(ksEvent + 16, KSEVENT_VIDCAP_AUTO_UPDATE);
  WriteLe32(ksEvent + 20, KSEVENT_TYPE_ENABLE);
  alignas(8) BYTE ksEventData[kKsEventDataSize];
  FillEventData(ksEventData, hEvent);

  ULONG cbReturned = 0;
  HRESULT hr = m_pKsControl->KsEvent(reinterpret_cast<PKSEVENT>(ksEvent), kKsEventSize, ksEventData,
                                     kKsEventDataSize, &cbReturned);
  if (FAILED(hr)) return hr;
  WaitForSingleObject(hEvent, 1);
  return m_pKsControl->KsEvent(nullptr, 0, ksEventData, kKsEventDataSize, &cbReturned);
}

HRESULT CPanoVideoCaptureDevice::DisableNotification(HANDLE hEvent) {
  if (!m_pKsControl) return HRESULT_FROM_WIN32(ERROR_NOT_READY);
  alignas(8) BYTE ksEventData[kKsEventDataSize];
  FillEventData(ksEventData, hEvent);
  ULONG cbReturned = 0;
  return m_pKsControl->KsEvent(nullptr, 0, ksEventData, kKsEventDataSize, &cbReturned);
}

inline HRESULT CPanoVideoCaptureDevice::KsPropertyXU(ULONG ulSelector, ULONG ulFlags, BYTE* pBuffer,
                                                     ULONG ulLength) {
  if (!m_pKsControl) return HRESULT_FROM_WIN32(ERROR_NOT_READY);
  WriteLe32(m_extNode + 16, ulSelector);
  WriteLe32(m_extNode + 20, ulFlags);
  ULONG cbReturned = 0;
  return m_pKsControl->KsProperty(reinterpret_cast<PKSPROPERTY>(m_extNode), kKspNodeSize, pBuffer,
                                  ulLength, &cbReturned);
}

HRESULT CPanoVideoCaptureDevice::SetXU(ULONG ulSelector, BYTE* pBuffer, ULONG ulLength) {
  return KsPropertyXU(ulSelector, kTopologySet, pBuffer, ulLength);
}

HRESULT CPanoVideoCaptureDevice::GetXU(ULONG ulSelector, BYTE* pBuffer, ULONG ulLength) {
  return KsPropertyXU(ulSelector, kTopologyGet, pBuffer, ulLength);
}
