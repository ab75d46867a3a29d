/*
 * Presents a camera to DirectShow as a COM filter with a single output pin and a fixed chain of
 * four nodes, described by the constant tables at the top. Load comes first in use: it reads the
 * device's properties, obtains the shared endpoint for that device path and hands it both to the
 * filter and to its XuKsControl base. After that, control requests can go through the filter
 * itself or through a node object from CreateNodeInstance. Run, Pause and Stop only record a
 * state; no video is moved here.
 */
#include "CameraFilter.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "CameraSource.h"
#include "CapturePin.h"
#include "NodeControl.h"
#include "camera/KsRecords.h"
#include "platform/win32/WideText.h"

namespace tessera::camera {
namespace {

using tessera::camera::ToPlatformGuid;
using com::Answers;

// The topology nodes, in their order on the filter.
struct Node {
  GUID type;
  const wchar_t* name;
};
// The index is the node id that callers pass and that kConnections refers to, so a new order means
// changing the connections and kXuNode as well.
const Node kNodes[] = {
    {ToPlatformGuid<GUID>(tessera::camera::kCameraTerminalType), L"Camera Terminal"},
    {ToPlatformGuid<GUID>(tessera::camera::kProcessingUnitType), L"Processing Unit"},
    // KSNODETYPE_DEV_SPECIFIC: how the class driver types an extension unit
    {{0x941C7AC0, 0xC559, 0x11D0, {0x8A, 0x2B, 0x00, 0xA0, 0xC9, 0x25, 0x5A, 0xC1}}, L"Extension Unit"},
    {ToPlatformGuid<GUID>(tessera::camera::kStreamingType), L"Video Stream"},
};
// Catches a missing or extra entry, but not a changed order.
static_assert(sizeof kNodes / sizeof kNodes[0] == kNodeCount, "every node in the table");

const GUID kCategories[] = {
    // KSCATEGORY_CAPTURE, KSCATEGORY_VIDEO
    {0x65E8773D, 0x8F56, 0x11D0, {0xA3, 0xB9, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}},
    {0x6994AD05, 0x93EF, 0x11D0, {0xA3, 0xCC, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}},
};
// Camera terminal -> processing unit -> extension unit -> streaming -> the pin.
const KSTOPOLOGY_CONNECTION kConnections[] = {
    {0, 1, 1, 0}, {1, 1, 2, 0}, {2, 1, 3, 0}, {3, 1, KSFILTER_NODE, 0}};

// How the topology's interfaces hand out a table: its length, or one entry of it.
template <typename T, size_t N>
HRESULT CountOf(const T (&)[N], DWORD* count) {
  if (!count) return E_POINTER;
  *count = static_cast<DWORD>(N);
  return S_OK;
}
template <typename T, size_t N>
HRESULT EntryOf(const T (&table)[N], DWORD index, T* entry) {
  if (!entry) return E_POINTER;
  // An index equal to the length is already out of range: with the two categories, 0 and 1 are
  // answered and 2 is refused.
  if (index >= N) return E_INVALIDARG;
  *entry = table[index];
  return S_OK;
}

// IBaseFilter derives from IMediaFilter and IPersist, so one base answers for all three interface
// ids. Until Load succeeds there is no camera, though the pin and topology queries already work.
class CameraFilter
    : public com::ComObject<LiveObject, Answers<IBaseFilter, IID_IBaseFilter, IID_IMediaFilter, IID_IPersist>,
                            Answers<IKsTopologyInfo, IID_IKsTopologyInfo>, Answers<XuKsControl, kIidKsControl>,
                            Answers<IPersistPropertyBag, IID_IPersistPropertyBag>> {
 public:
  // The cast names one base because the object reaches IUnknown along several.
  CameraFilter() : m_pin(static_cast<IBaseFilter*>(this)) {}

  // IPersist (through IBaseFilter and IPersistPropertyBag)
  HRESULT STDMETHODCALLTYPE GetClassID(CLSID* pClassID) override {
    if (!pClassID) return E_POINTER;
    *pClassID = CLSID_TesseraVirtualCamera;
    return S_OK;
  }

  // IMediaFilter
  HRESULT STDMETHODCALLTYPE Stop() override { return SetState(State_Stopped); }
  HRESULT STDMETHODCALLTYPE Pause() override { return SetState(State_Paused); }
  HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME) override { return SetState(State_Running); }
  // The timeout is ignored because SetState finishes at once, so there is no transition to wait
  // for.
  HRESULT STDMETHODCALLTYPE GetState(DWORD, FILTER_STATE* State) override {
    if (!State) return E_POINTER;
    *State = m_state;
    return S_OK;
  }
  // The clock is accepted but not kept, and GetSyncSource accordingly reports none.
  HRESULT STDMETHODCALLTYPE SetSyncSource(IReferenceClock*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetSyncSource(IReferenceClock** pClock) override {
    if (!pClock) return E_POINTER;
    *pClock = nullptr;
    return S_OK;
  }

  // IBaseFilter
  HRESULT STDMETHODCALLTYPE EnumPins(IEnumPins** ppEnum) override {
    if (!ppEnum) return E_POINTER;
    *ppEnum = NewPinEnumerator(static_cast<IBaseFilter*>(this), &m_pin);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE FindPin(LPCWSTR Id, IPin** ppPin) override {
    if (!Id || !ppPin) return E_POINTER;
    *ppPin = nullptr;
    // The id compared here is the same kPinName that the pin's QueryId hands out, so a saved id
    // finds the pin again.
    if (lstrcmpW(Id, kPinName) != 0) return VFW_E_NOT_FOUND;
    *ppPin = &m_pin;
    m_pin.AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE QueryFilterInfo(FILTER_INFO* pInfo) override {
    if (!pInfo) return E_POINTER;
    // Cuts a long name to fit the fixed array, terminator included.
    lstrcpynW(pInfo->achName, m_name.c_str(), MAX_FILTER_NAME);
    pInfo->pGraph = m_graph;
    // The caller releases the graph returned in the structure.
    if (m_graph) m_graph->AddRef();
    return S_OK;
  }
  // A null graph means that the filter is being removed from its graph; storing it keeps
  // QueryFilterInfo from handing out the old pointer.
  HRESULT STDMETHODCALLTYPE JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) override {
    m_graph = pGraph;  // not held: the graph holds the filter
    m_name = pName ? pName : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE QueryVendorInfo(LPWSTR* pVendorInfo) override {
    if (pVendorInfo) *pVendorInfo = nullptr;
    return E_NOTIMPL;
  }

  // IKsTopologyInfo
  HRESULT STDMETHODCALLTYPE get_NumCategories(DWORD* pdwNumCategories) override {
    return CountOf(kCategories, pdwNumCategories);
  }
  HRESULT STDMETHODCALLTYPE get_Category(DWORD dwIndex, GUID* pCategory) override {
    return EntryOf(kCategories, dwIndex, pCategory);
  }
  HRESULT STDMETHODCALLTYPE get_NumConnections(DWORD* pdwNumConnections) override {
    return CountOf(kConnections, pdwNumConnections);
  }
  // An entry reads from-node, from-pin, to-node, to-pin: index 1, {1, 1, 2, 0}, leads from pin 1
  // of the processing unit to pin 0 of the extension unit.
  HRESULT STDMETHODCALLTYPE get_ConnectionInfo(DWORD dwIndex, KSTOPOLOGY_CONNECTION* pConnectionInfo) override {
    return EntryOf(kConnections, dwIndex, pConnectionInfo);
  }
  HRESULT STDMETHODCALLTYPE get_NodeName(DWORD dwNodeId, WCHAR* pwchNodeName, DWORD dwBufSize,
                                         DWORD* pdwNameLen) override {
    if (!pdwNameLen) return E_POINTER;
    if (dwNodeId >= kNodeCount) return E_INVALIDARG;
    // The size is in bytes and includes the terminator: "Camera Terminal" has 15 characters, so
    // (15 + 1) * 2 = 32.
    DWORD bytes = static_cast<DWORD>((lstrlenW(kNodes[dwNodeId].name) + 1) * sizeof(WCHAR));
    *pdwNameLen = bytes;
    // The length is already stored by now, so a caller can ask with a null buffer, allocate that
    // many bytes and call again.
    if (!pwchNodeName || dwBufSize < bytes) return Win32(ERROR_MORE_DATA);
    std::memcpy(pwchNodeName, kNodes[dwNodeId].name, bytes);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NumNodes(DWORD* pdwNumNodes) override {
    return CountOf(kNodes, pdwNumNodes);
  }
  HRESULT STDMETHODCALLTYPE get_NodeType(DWORD dwNodeId, GUID* pNodeType) override {
    if (!pNodeType) return E_POINTER;
    if (dwNodeId >= kNodeCount) return E_INVALIDARG;
    *pNodeType = kNodes[dwNodeId].type;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateNodeInstance(DWORD dwNodeId, REFIID iid, void** ppvObject) override {
    if (!ppvObject) return E_POINTER;
    *ppvObject = nullptr;
    if (dwNodeId >= kNodeCount) return E_INVALIDARG;
    // Only the extension unit is opened first, and a failure there is returned with the caller's
    // pointer still null.
    if (dwNodeId == kXuNode && m_camera) {
      HRESULT opened = m_camera->Open(dwNodeId);
      if (FAILED(opened)) return opened;
    }
    return CreateNodeObject(static_cast<IBaseFilter*>(this), dwNodeId, m_camera, iid, ppvObject);
  }

  // IKsControl is XuKsControl's: node requests reach the extension unit through the filter too.

  // IPersistPropertyBag: the device's registered properties say which camera this is.
  HRESULT STDMETHODCALLTYPE InitNew() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Load(IPropertyBag* pPropBag, IErrorLog* pErrorLog) override {
    if (!pPropBag) return E_POINTER;
    CameraInstance instance;
    std::string model;
    // All are UTF-8: the device path is a recording's text, and the folder
    // and file are opened by their wide form, whatever the host's code page.
    HRESULT hr = ReadText(pPropBag, pErrorLog, L"DevicePath", &instance.devicePath, wintext::Utf8FromWide);
    // DevicePath and Model are both required, so the first failure ends Load.
    if (SUCCEEDED(hr)) hr = ReadText(pPropBag, pErrorLog, L"Model", &model, wintext::Utf8FromWide);
    if (FAILED(hr)) return hr;
    if (!tessera::emulator::ParseModel(model, &instance.model)) return E_INVALIDARG;
    // The result is dropped on purpose: a missing property leaves the string empty.
    ReadText(pPropBag, pErrorLog, L"StateFolder", &instance.stateFolder, wintext::Utf8FromWide);  // optional
    ReadText(pPropBag, pErrorLog, L"Recording", &instance.recording, wintext::Utf8FromWide);      // optional
    std::string error;
    // Filters with the same device path get the same source. If one exists already, the model,
    // folder and recording read here have no effect on it.
    std::shared_ptr<ICameraEndpoint> camera = AcquireCamera(instance, &error);
    if (!camera) {
      std::fprintf(stderr, "virtual camera %s: %s\n", instance.devicePath.c_str(), error.c_str());
      // Every failure to get a source gives this one code; the actual reason goes only to standard
      // error.
      return Win32(ERROR_FILE_CORRUPT);
    }
    // Reached only when everything has succeeded, so a failed Load leaves an earlier camera in
    // place. CreateNodeInstance uses this copy, and SetCamera supplies the filter's own
    // IKsControl.
    m_camera = camera;
    SetCamera(camera);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Save(IPropertyBag*, BOOL, BOOL) override { return E_NOTIMPL; }

 private:
  HRESULT SetState(FILTER_STATE state) {
    m_state = state;
    return S_OK;
  }
  static HRESULT ReadText(IPropertyBag* bag, IErrorLog* log, const wchar_t* name, std::string* out,
                          std::string (*narrow)(const wchar_t*)) {
    VARIANT v;
    VariantInit(&v);
    // The type set before Read tells the bag which type is wanted; the result is checked all the
    // same before bstrVal is used.
    v.vt = VT_BSTR;
    HRESULT hr = bag->Read(name, &v, log);
    if (SUCCEEDED(hr) && v.vt != VT_BSTR) hr = E_INVALIDARG;
    if (SUCCEEDED(hr)) *out = narrow(v.bstrVal);
    // Frees the string on success and failure alike, after its text has been copied out.
    VariantClear(&v);
    return hr;
  }

  // Part of the filter object, so it lives exactly as long as the filter does.
  CapturePin m_pin;
  FILTER_STATE m_state = State_Stopped;
  IFilterGraph* m_graph = nullptr;
  std::wstring m_name;
  std::shared_ptr<ICameraEndpoint> m_camera;
};

}  // namespace

HRESULT CreateCameraFilter(REFIID iid, void** ppv) {
  return com::CreateObject<CameraFilter>(iid, ppv);
}

}  // namespace tessera::camera
