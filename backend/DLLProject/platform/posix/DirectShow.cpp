// DirectShow on Linux: the system device enumerator, monikers, the capture
// filter and its pins, over the devices of the video-input category.
#include <cstring>
#include <utility>

#include "platform/posix/Com.h"
#include "platform/posix/Recording.h"
#include "platform/posix/testing/Faults.h"

using namespace tessera::platform;
using namespace tessera::platform::detail;

namespace {

// Keeps its filter alive with a reference taken in the constructor and dropped in the destructor,
// so a caller may release the filter before the pin.
class Pin final : public ComObject<Pin, IPin> {
 public:
  static constexpr InterfaceEntry<Pin> kInterfaces[] = {
      {&IID_IUnknown, AnswerAs<Pin, IPin>},
      {&IID_IPin, AnswerAs<Pin, IPin>},
  };
  Pin(IBaseFilter* filter, DeviceRef device, PIN_DIRECTION dir)
      : m_filter(filter), m_device(std::move(device)), m_dir(dir) {
    m_filter->AddRef();
  }
  // As in DirectShow, the filter in PIN_INFO carries a reference for the caller.
  HRESULT QueryPinInfo(PIN_INFO* pInfo) override {
    if (!pInfo) return E_POINTER;
    // Only failure codes stop the call here; a success code other than S_OK in pinInfoResult has
    // no effect.
    if (FAILED(m_device->pinInfoResult)) return m_device->pinInfoResult;
    std::memset(pInfo, 0, sizeof(*pInfo));
    pInfo->pFilter = m_filter;
    m_filter->AddRef();
    pInfo->dir = m_dir;
    const char16_t* name = m_dir == PINDIR_OUTPUT ? u"Capture" : u"Input";
    // Copies without the terminator; the memset above has already left a zero after the last
    // character.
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

class PinEnum final : public ComObject<PinEnum, IEnumPins> {
 public:
  static constexpr InterfaceEntry<PinEnum> kInterfaces[] = {
      {&IID_IUnknown, AnswerAs<PinEnum, IEnumPins>},
      {&IID_IEnumPins, AnswerAs<PinEnum, IEnumPins>},
  };
  PinEnum(IBaseFilter* filter, DeviceRef device) : m_filter(filter), m_device(std::move(device)) {
    m_filter->AddRef();
  }
  HRESULT Next(ULONG cPins, IPin** ppPins, ULONG* pcFetched) override {
    if (pcFetched) *pcFetched = 0;
    // Hands out one pin per call; asking for 2 is refused with E_INVALIDARG and does not move the
    // position.
    if (cPins != 1 || !ppPins) return E_INVALIDARG;
    *ppPins = nullptr;
    // The end is tested before the configured result, so a device without pins answers S_FALSE
    // whatever pinNextResult holds.
    if (m_next >= m_device->pins.size()) return S_FALSE;
    // Compared with S_OK instead of using FAILED, so that a success code such as S_FALSE can also
    // be set up as the answer. The position does not advance, so each later call gives the same
    // result.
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

// Both interfaces share the single reference count in ComObject. IID_IUnknown is answered through
// IBaseFilter whichever interface is asked, so a caller comparing IUnknown pointers sees one
// object.
class Filter final : public ComObject<Filter, IBaseFilter, IKsTopologyInfo> {
 public:
  explicit Filter(DeviceRef device) : m_device(std::move(device)) {}
  static constexpr InterfaceEntry<Filter> kInterfaces[] = {
      {&IID_IUnknown, AnswerAs<Filter, IBaseFilter>},
      {&IID_IBaseFilter, AnswerAs<Filter, IBaseFilter>},
      {&IID_IKsTopologyInfo, AnswerAs<Filter, IKsTopologyInfo>},
  };
  // Hides the Refusal of ComObject without being virtual: QueryInterface calls it through the
  // derived type. It runs before a reference is added, so a refusal leaves nothing to release.
  HRESULT Refusal(REFIID riid) const {
    return riid == IID_IKsTopologyInfo && FAILED(m_device->topologyResult) ? m_device->topologyResult
                                                                           : S_OK;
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
    // The node id is an index into the device's nodes: with four nodes, 0 to 3 are valid and 4 is
    // refused.
    if (dwNodeId >= m_device->nodes.size()) return HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER);
    const TopologyNode& node = m_device->nodes[dwNodeId];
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
    // The device returned here, not m_device, supplies the endpoint and goes into the node
    // control, so opening and later control requests use the same one.
    DeviceRef device = RecordedControl(m_device, dwNodeId);
    if (device->endpoint) {
      // Opened before the control object exists, so a failure returns with ppvObject still null
      // and no object to clean up. A device without an endpoint skips this step and still gets a
      // node object.
      HRESULT hr = device->endpoint->Open(dwNodeId);
      if (FAILED(hr)) return hr;
    }
    *ppvObject = NewNodeControl(std::move(device), dwNodeId);
    return S_OK;
  }

 private:
  DeviceRef m_device;
};

class Moniker final : public ComObject<Moniker, IMoniker> {
 public:
  explicit Moniker(DeviceRef device) : m_device(std::move(device)) {}
  static constexpr InterfaceEntry<Moniker> kInterfaces[] = {
      {&IID_IUnknown, AnswerAs<Moniker, IMoniker>},
      {&IID_IMoniker, AnswerAs<Moniker, IMoniker>},
  };
  HRESULT BindToObject(IBindCtx*, IMoniker*, REFIID riidResult, void** ppvResult) override {
    if (!ppvResult) return E_POINTER;
    *ppvResult = nullptr;
    if (FAILED(m_device->bindResult)) return m_device->bindResult;
    // Only IID_IBaseFilter can be bound directly; the topology interface is reached by
    // QueryInterface on the filter. The cast below matters because the pointer is stored as void
    // and must already point at the IBaseFilter part.
    if (riidResult != IID_IBaseFilter) return E_NOINTERFACE;
    *ppvResult = static_cast<IBaseFilter*>(new Filter(m_device));
    return S_OK;
  }
  HRESULT GetDisplayName(IBindCtx*, IMoniker*, LPOLESTR* ppszDisplayName) override {
    if (!ppszDisplayName) return E_POINTER;
    *ppszDisplayName = nullptr;
    if (FAILED(m_device->displayNameResult)) return m_device->displayNameResult;
    const std::u16string& name = m_device->displayName;
    // The caller owns this copy and frees it with CoTaskMemFree or the Free of the task allocator.
    // The extra character is the terminator: a name of 3 characters needs 4 units, which is 8
    // bytes.
    auto* s = static_cast<WCHAR*>(CoTaskMemAlloc((name.size() + 1) * sizeof(WCHAR)));
    if (!s) return E_OUTOFMEMORY;
    std::memcpy(s, name.c_str(), (name.size() + 1) * sizeof(WCHAR));
    *ppszDisplayName = s;
    return S_OK;
  }

 private:
  DeviceRef m_device;
};

// Walks a list fixed at creation, so devices registered or removed later do not change a walk in
// progress. Each moniker shares its device and outlives the enumerator.
class MonikerEnum final : public ComObject<MonikerEnum, IEnumMoniker> {
 public:
  explicit MonikerEnum(std::vector<DeviceRef> devices) : m_devices(std::move(devices)) {}
  static constexpr InterfaceEntry<MonikerEnum> kInterfaces[] = {
      {&IID_IUnknown, AnswerAs<MonikerEnum, IEnumMoniker>},
      {&IID_IEnumMoniker, AnswerAs<MonikerEnum, IEnumMoniker>},
  };
  HRESULT Next(ULONG celt, IMoniker** rgelt, ULONG* pceltFetched) override {
    if (pceltFetched) *pceltFetched = 0;
    // As with pins, one moniker per call; at the end S_FALSE comes with a null pointer and a count
    // of 0.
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

class DeviceEnumerator final : public ComObject<DeviceEnumerator, ICreateDevEnum> {
 public:
  static constexpr InterfaceEntry<DeviceEnumerator> kInterfaces[] = {
      {&IID_IUnknown, AnswerAs<DeviceEnumerator, ICreateDevEnum>},
      {&IID_ICreateDevEnum, AnswerAs<DeviceEnumerator, ICreateDevEnum>},
  };
  HRESULT CreateClassEnumerator(REFCLSID clsidDeviceClass, IEnumMoniker** ppEnumMoniker,
                                DWORD) override {
    if (!ppEnumMoniker) return E_POINTER;
    *ppEnumMoniker = nullptr;
    HRESULT hr;
    if (FailsWithResult(FaultPoint::CreateClassEnumerator, &hr)) return hr;
    // S_FALSE passes a SUCCEEDED test although no enumerator was made, so callers must compare
    // with S_OK or check the pointer.
    if (clsidDeviceClass != CLSID_VideoInputDeviceCategory) return S_FALSE;
    std::vector<DeviceRef> devices = VideoInputDevices();
    // Must come before the list is moved into the enumerator below, and stands before the empty
    // test so that an enumeration that found nothing is noted too.
    NoteEnumerated(devices);
    if (devices.empty()) return S_FALSE;  // an empty category has no enumerator
    *ppEnumMoniker = new MonikerEnum(std::move(devices));
    return S_OK;
  }
};

}  // namespace

// Each call makes a new object whose first reference belongs to the caller.
ICreateDevEnum* tessera::platform::detail::NewDeviceEnumerator() { return new DeviceEnumerator(); }
