#include "CameraFilter.h"

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CameraSource.h"
#include "camera/KsRecords.h"
#include "platform/win32/WideText.h"

namespace tessera::camera {
namespace {

std::atomic<LONG> g_liveObjects{0};
std::atomic<LONG> g_serverLocks{0};

namespace ks = tessera::camera::ks;
using tessera::camera::ToPlatformGuid;

// The records the decoder reads are the ones this build's headers declare.
static_assert(sizeof(KSPROPERTY) == tessera::camera::kKsPropertySize, "KSPROPERTY as the decoder reads it");
static_assert(sizeof(KSP_NODE) == tessera::camera::kKsNodeSize, "KSP_NODE as the decoder reads it");
static_assert(sizeof(KSEVENT) == tessera::camera::kKsEventSize, "KSEVENT as the decoder reads it");
static_assert(sizeof(KSEVENTDATA) == tessera::camera::kKsEventData.size, "KSEVENTDATA as the decoder reads it");
static_assert(offsetof(KSEVENTDATA, EventHandle.Event) == tessera::camera::kKsEventData.handleOffset,
              "the event handle where the decoder reads it");

const GUID kIidKsControl = {0x28F54685, 0x06FD, 0x11D2, {0xB2, 0x7A, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};

// The topology nodes, in their order on the filter.
struct Node {
  GUID type;
  const wchar_t* name;
};
const Node kNodes[] = {
    {ToPlatformGuid<GUID>(tessera::camera::kCameraTerminalType), L"Camera Terminal"},
    {ToPlatformGuid<GUID>(tessera::camera::kProcessingUnitType), L"Processing Unit"},
    // KSNODETYPE_DEV_SPECIFIC: how the class driver types an extension unit
    {{0x941C7AC0, 0xC559, 0x11D0, {0x8A, 0x2B, 0x00, 0xA0, 0xC9, 0x25, 0x5A, 0xC1}}, L"Extension Unit"},
    {ToPlatformGuid<GUID>(tessera::camera::kStreamingType), L"Video Stream"},
};
constexpr DWORD kNodeCount = sizeof kNodes / sizeof kNodes[0];
constexpr DWORD kXuNode = 2;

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
  if (index >= N) return E_INVALIDARG;
  *entry = table[index];
  return S_OK;
}

const wchar_t kPinName[] = L"Capture";

HRESULT Win32(DWORD error) { return HRESULT_FROM_WIN32(error); }

// Reference counting and the module's live-object count, for every object here.
class ComBase {
 public:
  ComBase() { ++g_liveObjects; }
  virtual ~ComBase() { --g_liveObjects; }
  ULONG AddRefImpl() { return static_cast<ULONG>(InterlockedIncrement(&m_refs)); }
  ULONG ReleaseImpl() {
    LONG n = InterlockedDecrement(&m_refs);
    if (n == 0) delete this;
    return static_cast<ULONG>(n);
  }

 private:
  LONG m_refs = 1;
};

#define TESSERA_COM_REFCOUNT                                               \
  ULONG STDMETHODCALLTYPE AddRef() override { return AddRefImpl(); }       \
  ULONG STDMETHODCALLTYPE Release() override { return ReleaseImpl(); }

// The extension unit's controls and its auto-update event, as the camera's
// driver answers them; shared by the filter's own IKsControl and each node
// object's. Events still enabled when the object goes are disabled, as
// closing a driver handle does.
class XuControl {
 public:
  ~XuControl() {
    for (HANDLE h : m_enabled) {
      if (m_camera) m_camera->Notification(false, h);
    }
  }
  void SetCamera(std::shared_ptr<ICameraEndpoint> camera) { m_camera = std::move(camera); }

  // The driver's checks are the decoder's (camera/KsRecords.h), shared
  // with the Linux layer.
  HRESULT Property(PKSPROPERTY property, ULONG propertyLength, LPVOID data, ULONG dataLength, ULONG* returned) {
    if (!returned) return E_POINTER;
    tessera::camera::XuPropertyRequest request;
    uint32_t sized = 0;
    HRESULT hr = tessera::camera::DecodeXuProperty(reinterpret_cast<const uint8_t*>(property), propertyLength, data,
                                                   dataLength, kXuNode, &request, &sized);
    *returned = sized;
    if (hr != ks::kOk) return hr;
    if (!m_camera) return Win32(ERROR_DEVICE_NOT_CONNECTED);
    uint32_t count = 0;
    hr = m_camera->Transfer(request.selector, request.isSet, request.node, static_cast<BYTE*>(data), dataLength,
                            &count);
    if (SUCCEEDED(hr) && !request.isSet) *returned = count;
    return hr;
  }

  HRESULT Event(PKSEVENT event, ULONG eventLength, LPVOID data, ULONG dataLength, ULONG* returned) {
    if (returned) *returned = 0;
    tessera::camera::XuEventRequest request;
    HRESULT hr = tessera::camera::DecodeXuEvent(reinterpret_cast<const uint8_t*>(event), eventLength,
                                                static_cast<const uint8_t*>(data), dataLength,
                                                tessera::camera::kKsEventData, &request);
    if (hr != ks::kOk) return hr;
    HANDLE h = reinterpret_cast<HANDLE>(request.handle);
    if (!request.enable) {  // disable the event enabled with this data
      for (size_t i = 0; i < m_enabled.size(); ++i) {
        if (m_enabled[i] == h) {
          m_enabled.erase(m_enabled.begin() + static_cast<std::ptrdiff_t>(i));
          if (m_camera) m_camera->Notification(false, h);
          return S_OK;
        }
      }
      return Win32(ERROR_NOT_FOUND);
    }
    if (!m_camera) return Win32(ERROR_DEVICE_NOT_CONNECTED);
    m_enabled.push_back(h);
    m_camera->Notification(true, h);
    return S_OK;
  }

 private:
  std::shared_ptr<ICameraEndpoint> m_camera;
  std::vector<HANDLE> m_enabled;
};

class CameraFilter;

// IKsNodeControl, which the SDK headers of MinGW-w64 do not declare; from its
// documented methods.
struct IKsNodeControl : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE put_NodeId(DWORD dwNodeId) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_KsControl(PVOID pKsControl) = 0;
};

// A node instance: its own IKsControl on the camera, holding the filter.
class NodeObject : public ComBase, public IKsControl, public IKsNodeControl {
 public:
  NodeObject(IBaseFilter* filter, DWORD nodeId, std::shared_ptr<ICameraEndpoint> camera)
      : m_filter(filter), m_nodeId(nodeId) {
    m_filter->AddRef();
    m_control.SetCamera(std::move(camera));
  }
  ~NodeObject() override { m_filter->Release(); }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, kIidKsControl)) {
      *ppv = static_cast<IKsControl*>(this);
    } else if (IsEqualGUID(iid, IID_IKsNodeControl)) {
      *ppv = static_cast<IKsNodeControl*>(this);
    } else {
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  TESSERA_COM_REFCOUNT

  HRESULT STDMETHODCALLTYPE KsProperty(PKSPROPERTY Property, ULONG PropertyLength, LPVOID PropertyData,
                                       ULONG DataLength, ULONG* BytesReturned) override {
    return m_control.Property(Property, PropertyLength, PropertyData, DataLength, BytesReturned);
  }
  HRESULT STDMETHODCALLTYPE KsMethod(PKSMETHOD, ULONG, LPVOID, ULONG, ULONG* BytesReturned) override {
    if (BytesReturned) *BytesReturned = 0;
    return Win32(ERROR_SET_NOT_FOUND);
  }
  HRESULT STDMETHODCALLTYPE KsEvent(PKSEVENT Event, ULONG EventLength, LPVOID EventData, ULONG DataLength,
                                    ULONG* BytesReturned) override {
    return m_control.Event(Event, EventLength, EventData, DataLength, BytesReturned);
  }
  HRESULT STDMETHODCALLTYPE put_NodeId(DWORD dwNodeId) override {
    if (dwNodeId >= kNodeCount) return E_INVALIDARG;
    m_nodeId = dwNodeId;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_KsControl(PVOID) override { return S_OK; }

 private:
  IBaseFilter* m_filter;
  DWORD m_nodeId;
  XuControl m_control;
};

// The capture pin; it lives inside the filter and counts its references there.
class CapturePin : public IPin {
 public:
  explicit CapturePin(IBaseFilter* filter) : m_filter(filter) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!IsEqualGUID(iid, IID_IUnknown) && !IsEqualGUID(iid, IID_IPin)) return E_NOINTERFACE;
    *ppv = static_cast<IPin*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return m_filter->AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return m_filter->Release(); }

  // The camera streams no video here: no media type is offered.
  HRESULT STDMETHODCALLTYPE Connect(IPin*, const AM_MEDIA_TYPE*) override { return VFW_E_NO_ACCEPTABLE_TYPES; }
  HRESULT STDMETHODCALLTYPE ReceiveConnection(IPin*, const AM_MEDIA_TYPE*) override { return E_UNEXPECTED; }
  HRESULT STDMETHODCALLTYPE Disconnect() override { return S_FALSE; }
  HRESULT STDMETHODCALLTYPE ConnectedTo(IPin** pPin) override {
    if (!pPin) return E_POINTER;
    *pPin = nullptr;
    return VFW_E_NOT_CONNECTED;
  }
  HRESULT STDMETHODCALLTYPE ConnectionMediaType(AM_MEDIA_TYPE*) override { return VFW_E_NOT_CONNECTED; }
  HRESULT STDMETHODCALLTYPE QueryPinInfo(PIN_INFO* pInfo) override {
    if (!pInfo) return E_POINTER;
    pInfo->pFilter = m_filter;
    m_filter->AddRef();  // the caller releases it
    pInfo->dir = PINDIR_OUTPUT;
    lstrcpynW(pInfo->achName, kPinName, MAX_PIN_NAME);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE QueryDirection(PIN_DIRECTION* pPinDir) override {
    if (!pPinDir) return E_POINTER;
    *pPinDir = PINDIR_OUTPUT;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE QueryId(LPWSTR* Id) override {
    if (!Id) return E_POINTER;
    *Id = static_cast<LPWSTR>(CoTaskMemAlloc(sizeof kPinName));
    if (!*Id) return E_OUTOFMEMORY;
    std::memcpy(*Id, kPinName, sizeof kPinName);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE QueryAccept(const AM_MEDIA_TYPE*) override { return S_FALSE; }
  HRESULT STDMETHODCALLTYPE EnumMediaTypes(IEnumMediaTypes** ppEnum) override {
    if (ppEnum) *ppEnum = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE QueryInternalConnections(IPin**, ULONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EndOfStream() override { return E_UNEXPECTED; }
  HRESULT STDMETHODCALLTYPE BeginFlush() override { return E_UNEXPECTED; }
  HRESULT STDMETHODCALLTYPE EndFlush() override { return E_UNEXPECTED; }
  HRESULT STDMETHODCALLTYPE NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return S_OK; }

 private:
  IBaseFilter* m_filter;
};

// The filter's pins (one), holding the filter while it lives.
class PinEnumerator : public ComBase, public IEnumPins {
 public:
  PinEnumerator(IBaseFilter* filter, IPin* pin, ULONG position) : m_filter(filter), m_pin(pin), m_position(position) {
    m_filter->AddRef();
  }
  ~PinEnumerator() override { m_filter->Release(); }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!IsEqualGUID(iid, IID_IUnknown) && !IsEqualGUID(iid, IID_IEnumPins)) return E_NOINTERFACE;
    *ppv = static_cast<IEnumPins*>(this);
    AddRef();
    return S_OK;
  }
  TESSERA_COM_REFCOUNT

  HRESULT STDMETHODCALLTYPE Next(ULONG cPins, IPin** ppPins, ULONG* pcFetched) override {
    if (!ppPins || (cPins > 1 && !pcFetched)) return E_POINTER;
    ULONG fetched = 0;
    while (fetched < cPins && m_position < 1) {
      ppPins[fetched++] = m_pin;
      m_pin->AddRef();
      ++m_position;
    }
    if (pcFetched) *pcFetched = fetched;
    return fetched == cPins ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Skip(ULONG cPins) override {
    m_position += cPins;
    return m_position <= 1 ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Reset() override {
    m_position = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Clone(IEnumPins** ppEnum) override {
    if (!ppEnum) return E_POINTER;
    *ppEnum = new PinEnumerator(m_filter, m_pin, m_position);
    return S_OK;
  }

 private:
  IBaseFilter* m_filter;
  IPin* m_pin;
  ULONG m_position;
};

class CameraFilter : public ComBase,
                     public IBaseFilter,
                     public IKsTopologyInfo,
                     public IKsControl,
                     public IPersistPropertyBag {
 public:
  CameraFilter() : m_pin(static_cast<IBaseFilter*>(this)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IBaseFilter) ||
        IsEqualGUID(iid, IID_IMediaFilter) || IsEqualGUID(iid, IID_IPersist)) {
      *ppv = static_cast<IBaseFilter*>(this);
    } else if (IsEqualGUID(iid, IID_IKsTopologyInfo)) {
      *ppv = static_cast<IKsTopologyInfo*>(this);
    } else if (IsEqualGUID(iid, kIidKsControl)) {
      *ppv = static_cast<IKsControl*>(this);
    } else if (IsEqualGUID(iid, IID_IPersistPropertyBag)) {
      *ppv = static_cast<IPersistPropertyBag*>(this);
    } else {
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  TESSERA_COM_REFCOUNT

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
  HRESULT STDMETHODCALLTYPE GetState(DWORD, FILTER_STATE* State) override {
    if (!State) return E_POINTER;
    *State = m_state;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetSyncSource(IReferenceClock*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetSyncSource(IReferenceClock** pClock) override {
    if (!pClock) return E_POINTER;
    *pClock = nullptr;
    return S_OK;
  }

  // IBaseFilter
  HRESULT STDMETHODCALLTYPE EnumPins(IEnumPins** ppEnum) override {
    if (!ppEnum) return E_POINTER;
    *ppEnum = new PinEnumerator(static_cast<IBaseFilter*>(this), &m_pin, 0);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE FindPin(LPCWSTR Id, IPin** ppPin) override {
    if (!Id || !ppPin) return E_POINTER;
    *ppPin = nullptr;
    if (lstrcmpW(Id, kPinName) != 0) return VFW_E_NOT_FOUND;
    *ppPin = &m_pin;
    m_pin.AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE QueryFilterInfo(FILTER_INFO* pInfo) override {
    if (!pInfo) return E_POINTER;
    lstrcpynW(pInfo->achName, m_name.c_str(), MAX_FILTER_NAME);
    pInfo->pGraph = m_graph;
    if (m_graph) m_graph->AddRef();
    return S_OK;
  }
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
  HRESULT STDMETHODCALLTYPE get_ConnectionInfo(DWORD dwIndex, KSTOPOLOGY_CONNECTION* pConnectionInfo) override {
    return EntryOf(kConnections, dwIndex, pConnectionInfo);
  }
  HRESULT STDMETHODCALLTYPE get_NodeName(DWORD dwNodeId, WCHAR* pwchNodeName, DWORD dwBufSize,
                                         DWORD* pdwNameLen) override {
    if (!pdwNameLen) return E_POINTER;
    if (dwNodeId >= kNodeCount) return E_INVALIDARG;
    DWORD bytes = static_cast<DWORD>((lstrlenW(kNodes[dwNodeId].name) + 1) * sizeof(WCHAR));
    *pdwNameLen = bytes;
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
    if (dwNodeId == kXuNode && m_camera) {
      HRESULT opened = m_camera->Open(dwNodeId);
      if (FAILED(opened)) return opened;
    }
    NodeObject* node = new NodeObject(static_cast<IBaseFilter*>(this), dwNodeId, m_camera);
    HRESULT hr = node->QueryInterface(iid, ppvObject);
    node->Release();
    return hr;
  }

  // IKsControl on the filter: node requests reach the extension unit here too.
  HRESULT STDMETHODCALLTYPE KsProperty(PKSPROPERTY Property, ULONG PropertyLength, LPVOID PropertyData,
                                       ULONG DataLength, ULONG* BytesReturned) override {
    return m_control.Property(Property, PropertyLength, PropertyData, DataLength, BytesReturned);
  }
  HRESULT STDMETHODCALLTYPE KsMethod(PKSMETHOD, ULONG, LPVOID, ULONG, ULONG* BytesReturned) override {
    if (BytesReturned) *BytesReturned = 0;
    return Win32(ERROR_SET_NOT_FOUND);
  }
  HRESULT STDMETHODCALLTYPE KsEvent(PKSEVENT Event, ULONG EventLength, LPVOID EventData, ULONG DataLength,
                                    ULONG* BytesReturned) override {
    return m_control.Event(Event, EventLength, EventData, DataLength, BytesReturned);
  }

  // IPersistPropertyBag: the device's registered properties say which camera this is.
  HRESULT STDMETHODCALLTYPE InitNew() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Load(IPropertyBag* pPropBag, IErrorLog* pErrorLog) override {
    if (!pPropBag) return E_POINTER;
    CameraInstance instance;
    std::string model;
    // The device path is a recording's text (UTF-8); the folders are paths to open.
    HRESULT hr = ReadText(pPropBag, pErrorLog, L"DevicePath", &instance.devicePath, wintext::Utf8FromWide);
    if (SUCCEEDED(hr)) hr = ReadText(pPropBag, pErrorLog, L"Model", &model, wintext::Utf8FromWide);
    if (FAILED(hr)) return hr;
    if (!tessera::emulator::ParseModel(model, &instance.model)) return E_INVALIDARG;
    ReadText(pPropBag, pErrorLog, L"StateFolder", &instance.stateFolder, wintext::AnsiFromWide);  // optional
    ReadText(pPropBag, pErrorLog, L"Recording", &instance.recording, wintext::AnsiFromWide);      // optional
    std::string error;
    std::shared_ptr<ICameraEndpoint> camera = AcquireCamera(instance, &error);
    if (!camera) {
      std::fprintf(stderr, "virtual camera %s: %s\n", instance.devicePath.c_str(), error.c_str());
      return Win32(ERROR_FILE_CORRUPT);
    }
    m_camera = camera;
    m_control.SetCamera(camera);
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
    v.vt = VT_BSTR;
    HRESULT hr = bag->Read(name, &v, log);
    if (SUCCEEDED(hr) && v.vt != VT_BSTR) hr = E_INVALIDARG;
    if (SUCCEEDED(hr)) *out = narrow(v.bstrVal);
    VariantClear(&v);
    return hr;
  }

  CapturePin m_pin;
  FILTER_STATE m_state = State_Stopped;
  IFilterGraph* m_graph = nullptr;
  std::wstring m_name;
  std::shared_ptr<ICameraEndpoint> m_camera;
  XuControl m_control;
};

class ClassFactory : public ComBase, public IClassFactory {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!IsEqualGUID(iid, IID_IUnknown) && !IsEqualGUID(iid, IID_IClassFactory)) return E_NOINTERFACE;
    *ppv = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
  }
  TESSERA_COM_REFCOUNT
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) override {
    if (!ppvObject) return E_POINTER;
    *ppvObject = nullptr;
    if (pUnkOuter) return CLASS_E_NOAGGREGATION;
    return CreateCameraFilter(riid, ppvObject);
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL fLock) override {
    tessera::camera::LockServer(fLock != FALSE);
    return S_OK;
  }
};

}  // namespace

LONG LiveObjects() { return g_liveObjects.load(); }
LONG ServerLocks() { return g_serverLocks.load(); }
void LockServer(bool lock) {
  if (lock) ++g_serverLocks;
  else --g_serverLocks;
}

HRESULT CreateCameraFilter(REFIID iid, void** ppv) {
  CameraFilter* filter = new CameraFilter;
  HRESULT hr = filter->QueryInterface(iid, ppv);
  filter->Release();
  return hr;
}

HRESULT CreateClassFactory(REFIID iid, void** ppv) {
  ClassFactory* factory = new ClassFactory;
  HRESULT hr = factory->QueryInterface(iid, ppv);
  factory->Release();
  return hr;
}

}  // namespace tessera::camera
