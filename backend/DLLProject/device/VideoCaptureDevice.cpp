#include "VideoCaptureDevice.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "../exports/Trace.h"
#include "ComHolder.h"
#include "XuMessage.h"

namespace {

const char kInitialize[] = "CVideoCaptureDevice::Initialize";
const char kGetDeviceType[] = "CVideoCaptureDevice::GetDeviceType";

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
    {0xDFF229E6, 0xF70F, 0x11D0, {0xB9, 0x17, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}},  // CAMERA_TERMINAL
    {0xDFF229E7, 0xF70F, 0x11D0, {0xB9, 0x17, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}},  // INPUT_MTT
    {0xDFF229E2, 0xF70F, 0x11D0, {0xB9, 0x17, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}},  // INPUT_TERMINAL
    {0xDFF229E8, 0xF70F, 0x11D0, {0xB9, 0x17, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}},  // OUTPUT_MTT
    {0xDFF229E3, 0xF70F, 0x11D0, {0xB9, 0x17, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}},  // OUTPUT_TERMINAL
    {0xDFF229E5, 0xF70F, 0x11D0, {0xB9, 0x17, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}},  // PROCESSING
    {0xDFF229E4, 0xF70F, 0x11D0, {0xB9, 0x17, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}},  // SELECTOR
    {0xDFF229E1, 0xF70F, 0x11D0, {0xB9, 0x17, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}},  // STREAMING
};

// PROPSETID_XU {6B2D94C7-3EA5-4F1C-8D7A-C5E90B3F2A64} in the Windows byte order.
const BYTE kPropsetXu[16] = {0xC7, 0x94, 0x2D, 0x6B, 0xA5, 0x3E, 0x1C, 0x4F,
                             0x8D, 0x7A, 0xC5, 0xE9, 0x0B, 0x3F, 0x2A, 0x64};
// KSEVENTSETID_VIDCAPTOSTI {DB47DE20-F628-11D1-BA41-00A0C90D2B05}.
const BYTE kEventSetVidCap[16] = {0x20, 0xDE, 0x47, 0xDB, 0x28, 0xF6, 0xD1, 0x11,
                                  0xBA, 0x41, 0x00, 0xA0, 0xC9, 0x0D, 0x2B, 0x05};

constexpr ULONG kKsPropertyTypeTopologySet = 0x10000002;
constexpr ULONG kKsPropertyTypeTopologyGet = 0x10000001;
constexpr ULONG kKsEventVidCapAutoUpdate = 1;
constexpr ULONG kKsEventTypeEnable = 1;
constexpr ULONG kKsEventfEventHandle = 1;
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
  WriteLe32(data, kKsEventfEventHandle);
  WriteLe32(data + 4, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(hEvent)));
}


// The task allocator, the system device enumerator and the enumerator of the
// video-input category; each failure traced with `context`. An empty
// category (S_FALSE) or any other answer but S_OK means no device.
HRESULT OpenVideoInputs(const char* context, CComHolder<IMalloc>& pMalloc,
                        CComHolder<ICreateDevEnum>& pDevEnum, CComHolder<IEnumMoniker>& pEnumMoniker) {
  HRESULT hr = CoGetMalloc(MEMCTX_TASK, pMalloc.Receive());
  if (FAILED(hr)) {
    TraceLog(" CoGetMalloc() failed!", context, hr);
    return hr;
  }
  hr = CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                        pDevEnum.ReceiveVoid());
  if (FAILED(hr)) {
    TraceLog("Creation of System Device Enumerator failed!", context, hr);
    return hr;
  }
  hr = pDevEnum->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, pEnumMoniker.Receive(), 0);
  if (hr != S_OK) {
    hr = HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED);
    TraceLog("Device Not connected!", context, hr);
    return hr;
  }
  return S_OK;
}

}  // namespace

// ---- CVideoCaptureDevice ----------------------------------------------------------

CVideoCaptureDevice::CVideoCaptureDevice() : m_pFilter(nullptr) {}

CVideoCaptureDevice::~CVideoCaptureDevice() { ReleaseFilter(); }

void CVideoCaptureDevice::ReleaseFilter() {
  if (m_pFilter) {
    m_pFilter->Release();
    m_pFilter = nullptr;
  }
}

HRESULT CVideoCaptureDevice::Initialize(const WCHAR* pwszFragment) {
  // Declared so that they go in this order: name, allocator, device
  // enumerator, class enumerator, moniker, filter, pin, pin enumerator.
  CComHolder<IEnumPins> pEnumPins;
  CComHolder<IPin> pPin;
  CComHolder<IBaseFilter> pFilter;
  CComHolder<IMoniker> pMoniker;
  CComHolder<IEnumMoniker> pEnumMoniker;
  CComHolder<ICreateDevEnum> pDevEnum;
  CComHolder<IMalloc> pMalloc;
  CTaskString name(pMalloc);

  HRESULT hr = OpenVideoInputs(kInitialize, pMalloc, pDevEnum, pEnumMoniker);
  if (FAILED(hr)) return hr;

  // Only the first device whose name matches is tried.
  while (pEnumMoniker->Next(1, pMoniker.Receive(), nullptr) == S_OK) {
    hr = pMoniker->GetDisplayName(nullptr, nullptr, name.Receive());
    if (SUCCEEDED(hr) && name.Get() && wcsstr(name.Get(), pwszFragment)) {
      hr = pMoniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, pFilter.ReceiveVoid());
      if (FAILED(hr)) TraceLog("Failed to bind to the object!", kInitialize, hr);
      break;
    }
    name.Free();
    pMoniker.Reset();
  }
  if (!pFilter) {
    hr = E_FAIL;
    TraceLog("Failed to filter!", kInitialize, hr);
    return hr;
  }

  hr = pFilter->EnumPins(pEnumPins.Receive());
  if (FAILED(hr)) {
    TraceLog("Failed to get the capture (output) pin!", kInitialize, hr);
    return hr;
  }
  while (hr == S_OK) {
    hr = pEnumPins->Next(1, pPin.Receive(), nullptr);
    if (hr != S_OK) break;
    PIN_INFO info;
    std::memset(&info, 0, sizeof info);
    hr = pPin->QueryPinInfo(&info);
    if (FAILED(hr)) break;
    if (info.pFilter) info.pFilter->Release();  // PIN_INFO carries a reference
    if (info.dir == PINDIR_OUTPUT) break;
    pPin.Reset();
  }
  if (FAILED(hr)) {
    TraceLog("Failed to get the capture (output) pin!", kInitialize, hr);
    return hr;
  }
  m_pFilter = pFilter.Detach();
  return hr;
}

HRESULT CVideoCaptureDevice::GetDeviceType(const WCHAR* pwszFragment) {
  CComHolder<IMoniker> pMoniker;
  CComHolder<IEnumMoniker> pEnumMoniker;
  CComHolder<ICreateDevEnum> pDevEnum;
  CComHolder<IMalloc> pMalloc;
  CTaskString name(pMalloc);

  // Whatever went wrong, the answer is only "not found".
  HRESULT hr = OpenVideoInputs(kGetDeviceType, pMalloc, pDevEnum, pEnumMoniker);
  if (FAILED(hr)) return E_FAIL;
  while (pEnumMoniker->Next(1, pMoniker.Receive(), nullptr) == S_OK) {
    hr = pMoniker->GetDisplayName(nullptr, nullptr, name.Receive());
    if (SUCCEEDED(hr) && name.Get() && wcsstr(name.Get(), pwszFragment)) return S_OK;
    name.Free();
    pMoniker.Reset();
  }
  return E_FAIL;
}

// ---- CPanoVideoCaptureDevice --------------------------------------------------------

CPanoVideoCaptureDevice::CPanoVideoCaptureDevice()
    : m_hEvent(nullptr), m_pKsControl(nullptr), m_dwNodeId(0), m_hEventObject(nullptr) {}

CPanoVideoCaptureDevice::~CPanoVideoCaptureDevice() { Disconnect(); }

void CPanoVideoCaptureDevice::Disconnect() {
  if (m_hEvent) {
    DisableNotification(m_hEvent);
    m_hEvent = nullptr;
  }
  if (m_pKsControl) {
    m_pKsControl->Release();
    m_pKsControl = nullptr;
  }
  m_dwNodeId = 0;
  ReleaseFilter();
  if (m_hEventObject) {
    CloseHandle(m_hEventObject);
    m_hEventObject = nullptr;
  }
}

HRESULT CPanoVideoCaptureDevice::Connect() {
  m_hEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (!m_hEvent) return LastErrorResult();
  m_hEventObject = m_hEvent;

  HRESULT hr = Initialize(kModelA.pwszConnectFragment);
  if (FAILED(hr)) hr = Initialize(kModelB.pwszConnectFragment);
  if (FAILED(hr)) hr = Initialize(kModelC.pwszConnectFragment);
  if (FAILED(hr)) {
    printf("Can't find device!!!!\n");
    return hr;
  }
  return OpenExtensionUnit();
}

int CPanoVideoCaptureDevice::ProbeDeviceType() {
  m_hEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (!m_hEvent) return LastErrorResult();
  m_hEventObject = m_hEvent;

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
  hr = piKsNodeControl->QueryInterface(IID_IKsControl, reinterpret_cast<void**>(&m_pKsControl));
  if (FAILED(hr)) return hr;

  hr = EnableNotification(m_hEvent);
  if (SUCCEEDED(hr)) m_dwNodeId = dwNode;
  return hr;
}

HRESULT CPanoVideoCaptureDevice::EnableNotification(HANDLE hEvent) {
  if (!m_pKsControl) return HRESULT_FROM_WIN32(ERROR_NOT_READY);
  if (m_hEvent) {
    DisableNotification(m_hEvent);
    m_hEvent = nullptr;
  }
  alignas(8) BYTE ksEvent[kKsEventSize] = {};
  std::memcpy(ksEvent, kEventSetVidCap, sizeof kEventSetVidCap);
  WriteLe32(ksEvent + 16, kKsEventVidCapAutoUpdate);
  WriteLe32(ksEvent + 20, kKsEventTypeEnable);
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

HRESULT CPanoVideoCaptureDevice::KsPropertyXU(ULONG ulSelector, ULONG ulFlags, BYTE* pBuffer,
                                              ULONG ulLength) {
  if (!m_pKsControl) return HRESULT_FROM_WIN32(ERROR_NOT_READY);
  // KSP_NODE: property set, id, flags, node id, reserved.
  alignas(8) BYTE extNode[kKspNodeSize] = {};
  std::memcpy(extNode, kPropsetXu, sizeof kPropsetXu);
  WriteLe32(extNode + 16, ulSelector);
  WriteLe32(extNode + 20, ulFlags);
  WriteLe32(extNode + 24, m_dwNodeId);
  ULONG cbReturned = 0;
  return m_pKsControl->KsProperty(reinterpret_cast<PKSPROPERTY>(extNode), kKspNodeSize, pBuffer,
                                  ulLength, &cbReturned);
}

HRESULT CPanoVideoCaptureDevice::SetXU(ULONG ulSelector, BYTE* pBuffer, ULONG ulLength) {
  return KsPropertyXU(ulSelector, kKsPropertyTypeTopologySet, pBuffer, ulLength);
}

HRESULT CPanoVideoCaptureDevice::GetXU(ULONG ulSelector, BYTE* pBuffer, ULONG ulLength) {
  return KsPropertyXU(ulSelector, kKsPropertyTypeTopologyGet, pBuffer, ulLength);
}
