// A minimal COM, DirectShow enumeration and kernel-streaming layer for Linux:
// only the objects and methods the library calls, over the registered
// virtual devices and the machine's real cameras.
#include <cstring>
#include <mutex>
#include <new>
#include <utility>

#include "Internal.h"
#include "Recording.h"
#include "V4l2.h"
#include "VirtualDevice.h"

using namespace tessera::platform;
using namespace tessera::platform::detail;

TESSERA_PLATFORM_API int IsEqualGUID(REFGUID a, REFGUID b) {
  return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}

namespace {

constexpr GUID kVideoNodeTypes[8] = {
    {0xDFF229E6, 0xF70F, 0x11D0, {0xB9, 0x17, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}},  // camera terminal
    {0xDFF229E7, 0xF70F, 0x11D0, {0xB9, 0x17, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}},  // input MTT
    {0xDFF229E2, 0xF70F, 0x11D0, {0xB9, 0x17, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}},  // input terminal
    {0xDFF229E8, 0xF70F, 0x11D0, {0xB9, 0x17, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}},  // output MTT
    {0xDFF229E3, 0xF70F, 0x11D0, {0xB9, 0x17, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}},  // output terminal
    {0xDFF229E5, 0xF70F, 0x11D0, {0xB9, 0x17, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}},  // processing
    {0xDFF229E4, 0xF70F, 0x11D0, {0xB9, 0x17, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}},  // selector
    {0xDFF229E1, 0xF70F, 0x11D0, {0xB9, 0x17, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}},  // streaming
};
constexpr GUID kExtensionUnitType = {
    0x4F7C6A31, 0x2B0E, 0x4D55, {0x9A, 0x11, 0x3E, 0x7A, 0x6D, 0x12, 0x00, 0x03}};

using DeviceRef = std::shared_ptr<const VirtualDeviceInfo>;

std::mutex g_registryLock;
std::vector<std::pair<int, DeviceRef>> g_registry;
int g_nextId = 1;
bool g_realCameras = true;

// Reference counting and the ledger for every object of the layer.
template <typename... Interfaces>
class ComObject : public Interfaces... {
 public:
  ComObject() { ++g_comObjects; }
  ULONG AddRef() override { return ++m_refs; }
  ULONG Release() override {
    ULONG left = --m_refs;
    if (left == 0) delete this;
    return left;
  }

 protected:
  virtual ~ComObject() { --g_comObjects; }
  // Hands out one of this object's interfaces with a reference for the caller.
  template <typename I>
  HRESULT Answer(I* self, void** ppv) {
    self->AddRef();
    *ppv = self;
    return S_OK;
  }

 private:
  std::atomic<ULONG> m_refs{1};
};

class Allocator final : public ComObject<IMalloc> {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid == IID_IUnknown || riid == IID_IMalloc) return Answer<IMalloc>(this, ppv);
    return E_NOINTERFACE;
  }
  void Free(void* pv) override { CoTaskMemFree(pv); }
};

class NodeControl final : public ComObject<IKsControl> {
 public:
  NodeControl(DeviceRef device, ULONG node) : m_device(std::move(device)), m_node(node) {}
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid == IID_IKsControl) {
      if (FAILED(m_device->controlResult)) return m_device->controlResult;
      return Answer<IKsControl>(this, ppv);
    }
    if (riid == IID_IUnknown || riid == IID_IKsNodeControl) return Answer<IKsControl>(this, ppv);
    return E_NOINTERFACE;
  }

  // The KSP_NODE record: set, id, flags, node id, reserved (32 bytes).
  NTSTATUS KsProperty(PKSPROPERTY Property, ULONG PropertyLength, LPVOID PropertyData,
                      ULONG DataLength, ULONG* BytesReturned) override {
    if (BytesReturned) *BytesReturned = 0;
    if (!Property || PropertyLength < 32 || !m_device->endpoint) return E_INVALIDARG;
    const BYTE* p = reinterpret_cast<const BYTE*>(Property);
    m_device->endpoint->RawProperty(p, PropertyLength);
    ULONG selector = ReadLe32(p + 16), flags = ReadLe32(p + 20), node = ReadLe32(p + 24);
    constexpr ULONG kTopology = 0x10000000, kGet = 0x1, kSet = 0x2;
    if (!(flags & kTopology) || !((flags & kGet) || (flags & kSet)) || node != m_node) {
      return E_INVALIDARG;
    }
    ULONG returned = 0;
    HRESULT hr = m_device->endpoint->Property(selector, (flags & kSet) != 0, node,
                                              static_cast<BYTE*>(PropertyData), DataLength, &returned);
    if (BytesReturned) *BytesReturned = returned;
    return hr;
  }

  // KSEVENT (24 bytes, may be absent for a disable) and KSEVENTDATA (16 bytes).
  NTSTATUS KsEvent(PKSEVENT Event, ULONG EventLength, LPVOID EventData, ULONG DataLength,
                   ULONG* BytesReturned) override {
    if (BytesReturned) *BytesReturned = 0;
    if (!EventData || DataLength < 16 || !m_device->endpoint) return E_INVALIDARG;
    if (Event && EventLength < 24) return E_INVALIDARG;
    const BYTE* data = static_cast<const BYTE*>(EventData);
    m_device->endpoint->RawEvent(reinterpret_cast<const BYTE*>(Event), EventLength, data, DataLength);
    HANDLE h = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(ReadLe32(data + 4)));
    return m_device->endpoint->Notification(Event != nullptr, h);
  }

 private:
  static ULONG ReadLe32(const BYTE* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<ULONG>(p[3]) << 24);
  }
  DeviceRef m_device;
  ULONG m_node;
};

class Filter;

class Pin final : public ComObject<IPin> {
 public:
  Pin(IBaseFilter* filter, DeviceRef device, PIN_DIRECTION dir)
      : m_filter(filter), m_device(std::move(device)), m_dir(dir) {
    m_filter->AddRef();
  }
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid == IID_IUnknown || riid == IID_IPin) return Answer<IPin>(this, ppv);
    return E_NOINTERFACE;
  }
  // As in DirectShow, the filter in PIN_INFO carries a reference for the caller.
  HRESULT QueryPinInfo(PIN_INFO* pInfo) override {
    if (!pInfo) return E_POINTER;
    if (FAILED(m_device->pinInfoResult)) return m_device->pinInfoResult;
    std::memset(pInfo, 0, sizeof(*pInfo));
    pInfo->pFilter = m_filter;
    m_filter->AddRef();
    pInfo->dir = m_dir;
    const char16_t* name = m_dir == PINDIR_OUTPUT ? u"Capture" : u"Input";
    for (int i = 0; name[i]; ++i) pInfo->achName[i] = name[i];
    return S_OK;
  }

 protected:
  ~Pin() override { m_filter->Release(); }

 private:
  IBaseFilter* m_filter;
  DeviceRef m_device;
  PIN_DIRECTION m_dir;
};

class PinEnum final : public ComObject<IEnumPins> {
 public:
  PinEnum(IBaseFilter* filter, DeviceRef device) : m_filter(filter), m_device(std::move(device)) {
    m_filter->AddRef();
  }
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid == IID_IUnknown || riid == IID_IEnumPins) return Answer<IEnumPins>(this, ppv);
    return E_NOINTERFACE;
  }
  HRESULT Next(ULONG cPins, IPin** ppPins, ULONG* pcFetched) override {
    if (pcFetched) *pcFetched = 0;
    if (cPins != 1 || !ppPins) return E_INVALIDARG;
    *ppPins = nullptr;
    if (m_next >= m_device->pins.size()) return S_FALSE;
    if (m_device->pinNextResult != S_OK) return m_device->pinNextResult;
    *ppPins = new Pin(m_filter, m_device, m_device->pins[m_next++]);
    if (pcFetched) *pcFetched = 1;
    return S_OK;
  }

 protected:
  ~PinEnum() override { m_filter->Release(); }

 private:
  IBaseFilter* m_filter;
  DeviceRef m_device;
  size_t m_next = 0;
};

class Filter final : public ComObject<IBaseFilter, IKsTopologyInfo> {
 public:
  explicit Filter(DeviceRef device) : m_device(std::move(device)) {}
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid == IID_IUnknown || riid == IID_IBaseFilter) {
      return Answer<IBaseFilter>(static_cast<IBaseFilter*>(this), ppv);
    }
    if (riid == IID_IKsTopologyInfo) {
      if (FAILED(m_device->topologyResult)) return m_device->topologyResult;
      return Answer<IKsTopologyInfo>(static_cast<IKsTopologyInfo*>(this), ppv);
    }
    return E_NOINTERFACE;
  }
  HRESULT EnumPins(IEnumPins** ppEnum) override {
    if (!ppEnum) return E_POINTER;
    *ppEnum = nullptr;
    if (FAILED(m_device->enumPinsResult)) return m_device->enumPinsResult;
    *ppEnum = new PinEnum(this, m_device);
    return S_OK;
  }

  HRESULT get_NodeType(DWORD dwNodeId, GUID* pNodeType) override {
    if (!pNodeType) return E_POINTER;
    if (dwNodeId >= m_device->nodes.size()) return HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER);
    const VirtualNode& node = m_device->nodes[dwNodeId];
    if (FAILED(node.typeResult)) return node.typeResult;
    *pNodeType = node.type;
    return S_OK;
  }

  HRESULT CreateNodeInstance(DWORD dwNodeId, REFIID iid, void** ppvObject) override {
    if (!ppvObject) return E_POINTER;
    *ppvObject = nullptr;
    if (dwNodeId >= m_device->nodes.size()) return HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER);
    if (FAILED(m_device->nodeCreateResult)) return m_device->nodeCreateResult;
    if (iid != IID_IKsNodeControl && iid != IID_IUnknown) return E_NOINTERFACE;
    DeviceRef device = detail::RecordedControl(m_device, dwNodeId);
    if (device->endpoint) {
      HRESULT hr = device->endpoint->OpenNode(dwNodeId);
      if (FAILED(hr)) return hr;
    }
    *ppvObject = static_cast<IKsControl*>(new NodeControl(std::move(device), dwNodeId));
    return S_OK;
  }

 private:
  DeviceRef m_device;
};

class Moniker final : public ComObject<IMoniker> {
 public:
  explicit Moniker(DeviceRef device) : m_device(std::move(device)) {}
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid == IID_IUnknown || riid == IID_IMoniker) return Answer<IMoniker>(this, ppv);
    return E_NOINTERFACE;
  }
  HRESULT BindToObject(IBindCtx*, IMoniker*, REFIID riidResult, void** ppvResult) override {
    if (!ppvResult) return E_POINTER;
    *ppvResult = nullptr;
    if (FAILED(m_device->bindResult)) return m_device->bindResult;
    if (riidResult != IID_IBaseFilter) return E_NOINTERFACE;
    *ppvResult = static_cast<IBaseFilter*>(new Filter(m_device));
    return S_OK;
  }
  HRESULT GetDisplayName(IBindCtx*, IMoniker*, LPOLESTR* ppszDisplayName) override {
    if (!ppszDisplayName) return E_POINTER;
    *ppszDisplayName = nullptr;
    if (FAILED(m_device->displayNameResult)) return m_device->displayNameResult;
    const std::u16string& name = m_device->displayName;
    auto* s = static_cast<WCHAR*>(CoTaskMemAlloc((name.size() + 1) * sizeof(WCHAR)));
    if (!s) return E_OUTOFMEMORY;
    std::memcpy(s, name.c_str(), (name.size() + 1) * sizeof(WCHAR));
    *ppszDisplayName = s;
    return S_OK;
  }

 private:
  DeviceRef m_device;
};

class MonikerEnum final : public ComObject<IEnumMoniker> {
 public:
  explicit MonikerEnum(std::vector<DeviceRef> devices) : m_devices(std::move(devices)) {}
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid == IID_IUnknown || riid == IID_IEnumMoniker) return Answer<IEnumMoniker>(this, ppv);
    return E_NOINTERFACE;
  }
  HRESULT Next(ULONG celt, IMoniker** rgelt, ULONG* pceltFetched) override {
    if (pceltFetched) *pceltFetched = 0;
    if (celt != 1 || !rgelt) return E_INVALIDARG;
    *rgelt = nullptr;
    if (m_next >= m_devices.size()) return S_FALSE;
    *rgelt = new Moniker(m_devices[m_next++]);
    if (pceltFetched) *pceltFetched = 1;
    return S_OK;
  }

 private:
  std::vector<DeviceRef> m_devices;
  size_t m_next = 0;
};

class DeviceEnumerator final : public ComObject<ICreateDevEnum> {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid == IID_IUnknown || riid == IID_ICreateDevEnum) return Answer<ICreateDevEnum>(this, ppv);
    return E_NOINTERFACE;
  }
  HRESULT CreateClassEnumerator(REFCLSID clsidDeviceClass, IEnumMoniker** ppEnumMoniker,
                                DWORD) override {
    if (!ppEnumMoniker) return E_POINTER;
    *ppEnumMoniker = nullptr;
    uint32_t value;
    if (FaultFires(FaultPoint::CreateClassEnumerator, &value)) return static_cast<HRESULT>(value);
    if (clsidDeviceClass != CLSID_VideoInputDeviceCategory) return S_FALSE;
    std::vector<DeviceRef> devices;
    bool real;
    {
      std::lock_guard<std::mutex> lock(g_registryLock);
      real = g_realCameras;
    }
    if (real) {
      for (auto& info : EnumerateV4l2Cameras()) {
        devices.push_back(std::make_shared<const VirtualDeviceInfo>(std::move(info)));
      }
    }
    {
      std::lock_guard<std::mutex> lock(g_registryLock);
      for (auto& entry : g_registry) devices.push_back(entry.second);
    }
    detail::NoteEnumerated(devices);
    if (devices.empty()) return S_FALSE;  // an empty category has no enumerator
    *ppEnumMoniker = new MonikerEnum(std::move(devices));
    return S_OK;
  }
};

}  // namespace

TESSERA_PLATFORM_API HRESULT CoGetMalloc(DWORD dwMemContext, IMalloc** ppMalloc) {
  if (!ppMalloc) return E_INVALIDARG;
  *ppMalloc = nullptr;
  uint32_t value;
  if (FaultFires(FaultPoint::CoGetMalloc, &value)) return static_cast<HRESULT>(value);
  if (dwMemContext != MEMCTX_TASK) return E_INVALIDARG;
  *ppMalloc = new Allocator();
  return S_OK;
}

TESSERA_PLATFORM_API HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD,
                                              REFIID riid, LPVOID* ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  uint32_t value;
  if (FaultFires(FaultPoint::CoCreateInstance, &value)) return static_cast<HRESULT>(value);
  if (pUnkOuter) return CLASS_E_NOAGGREGATION;
  if (rclsid != CLSID_SystemDeviceEnum) return REGDB_E_CLASSNOTREG;
  auto* e = new DeviceEnumerator();
  HRESULT hr = e->QueryInterface(riid, ppv);
  e->Release();
  return hr;
}

TESSERA_PLATFORM_API LPVOID CoTaskMemAlloc(SIZE_T cb) {
  void* p = ::operator new(cb ? cb : 1, std::nothrow);
  if (p) ++g_taskMemory;
  return p;
}

TESSERA_PLATFORM_API void CoTaskMemFree(LPVOID pv) {
  if (!pv) return;
  ::operator delete(pv);
  --g_taskMemory;
}

namespace tessera::platform {

std::vector<VirtualNode> CameraTopology(unsigned xuIndex) {
  std::vector<VirtualNode> nodes = {{kVideoNodeTypes[0], S_OK},
                                    {kVideoNodeTypes[5], S_OK},
                                    {kVideoNodeTypes[7], S_OK}};
  if (xuIndex > nodes.size()) xuIndex = static_cast<unsigned>(nodes.size());
  nodes.insert(nodes.begin() + xuIndex, VirtualNode{kExtensionUnitType, S_OK});
  return nodes;
}

GUID ExtensionUnitNodeType() { return kExtensionUnitType; }

const GUID* VideoNodeTypes() { return kVideoNodeTypes; }

int RegisterVirtualDevice(VirtualDeviceInfo info) {
  std::lock_guard<std::mutex> lock(g_registryLock);
  int id = g_nextId++;
  g_registry.emplace_back(id, std::make_shared<const VirtualDeviceInfo>(std::move(info)));
  return id;
}

void UnregisterVirtualDevice(int id) {
  std::lock_guard<std::mutex> lock(g_registryLock);
  for (auto it = g_registry.begin(); it != g_registry.end(); ++it) {
    if (it->first == id) {
      g_registry.erase(it);
      return;
    }
  }
}

void UnregisterAllVirtualDevices() {
  std::lock_guard<std::mutex> lock(g_registryLock);
  g_registry.clear();
}

void SetRealCamerasEnabled(bool enabled) {
  std::lock_guard<std::mutex> lock(g_registryLock);
  g_realCameras = enabled;
}

}  // namespace tessera::platform
