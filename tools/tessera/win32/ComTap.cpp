#include "ComTap.h"

#include <objbase.h>
#include <oleauto.h>
#include <strmif.h>
#include <uuids.h>
#include <ks.h>
#include <ksproxy.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "ImportPatch.h"
#include "TapRecorder.h"
#include "VideoInputs.h"
#include "camera/KsRecords.h"
#include "platform/win32/KsTopologyInfo.h"
#include "recording/SessionFile.h"

namespace tessera::cli {

namespace {

using tessera::recording::Entry;
using tessera::recording::EntryKind;

const GUID kIidKsControl = {0x28F54685, 0x06FD, 0x11D2, {0xB2, 0x7A, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};

// Wrappers alive at the moment, counted by Tap's constructor and destructor. A count above zero
// after everything has been let go points to a missing Release.
std::atomic<long> g_live{0};

std::string GuidText(const GUID& g) {
  // Two braces, 32 hex digits and 4 hyphens make 38 characters, so 40 bytes hold the text and its
  // null.
  char buf[40];
  std::snprintf(buf, sizeof buf, "{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                static_cast<unsigned long>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2],
                g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return buf;
}

// Set by AttachTap and applied while the cameras are listed; an empty text lets every camera
// through.
std::string g_deviceFilter;

// ---- the wrappers --------------------------------------------------------------
// Each holds one reference on the object it wraps and forwards every call.
// Its own identity answers for its interface and IUnknown; any other
// interface asked for is the wrapped object's own, unwrapped (the DLL asks
// for none but those wrapped here).
template <typename Interface>
class Tap : public Interface {
 public:
  // Takes over the caller's reference on inner without an AddRef, and the destructor gives it
  // back. The wrapper's own count starts at 1, and that reference belongs to whoever receives it.
  // Replacing a returned pointer by its wrapper therefore needs no further counting.
  explicit Tap(Interface* inner, const IID& iid) : m_inner(inner), m_iid(iid) { ++g_live; }
  virtual ~Tap() {
    m_inner->Release();
    --g_live;
  }
  Tap(const Tap&) = delete;
  Tap& operator=(const Tap&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, m_iid)) {
      AddRef();
      *ppv = static_cast<Interface*>(this);
      return S_OK;
    }
    HRESULT hr = m_inner->QueryInterface(iid, ppv);
    // The pointer from the inner object already carries a reference. WrapOther must pass that
    // reference on, hand it to a new wrapper, or release it and supply another.
    if (SUCCEEDED(hr) && *ppv) *ppv = WrapOther(iid, static_cast<IUnknown*>(*ppv));
    return hr;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++m_refs); }
  ULONG STDMETHODCALLTYPE Release() override {
    // The new count is kept in a local, because no member may be read once delete this has run.
    long n = --m_refs;
    if (n == 0) {
      Released();
      delete this;
    }
    return static_cast<ULONG>(n);
  }

 protected:
  // Another interface of the same object, wrapped where the camera's road runs through it.
  virtual void* WrapOther(REFIID, IUnknown* got) { return got; }
  // Runs when the last reference goes, before deletion, while the object is still its full derived
  // type and m_inner is still held. Calling it from Tap's destructor would be too late to reach an
  // override.
  virtual void Released() {}
  Interface* m_inner;

 private:
  // A reference and not a copy, so the identifier given to the constructor must outlive the
  // wrapper, as a constant at namespace scope does.
  const IID& m_iid;
  std::atomic<long> m_refs{1};
};

// Where a wrapper sits: the device of the session it belongs to (-1 when
// nothing is recorded) and, below the topology, the node.
struct Place {
  int device = -1;
};

class KsControlTap final : public Tap<IKsControl> {
 public:
  KsControlTap(IKsControl* inner, Place place) : Tap(inner, kIidKsControl), m_place(place) {}

  HRESULT STDMETHODCALLTYPE KsProperty(PKSPROPERTY Property, ULONG PropertyLength, LPVOID PropertyData,
                                       ULONG DataLength, ULONG* BytesReturned) override {
    // A node request (KSP_NODE, camera/KsRecords.h) is recorded; any other passes.
    namespace camera = tessera::camera;
    const BYTE* p = reinterpret_cast<const BYTE*>(Property);
    uint32_t flags = p && PropertyLength >= camera::kKsNodeSize ? ReadLe32(p + camera::kKsFlagsOffset) : 0;
    bool isSet = flags & camera::kKsPropertySet, isGet = flags & camera::kKsPropertyGet;
    if (m_place.device < 0 || !(flags & camera::kKsPropertyTopology) || isSet == isGet) {
      return m_inner->KsProperty(Property, PropertyLength, PropertyData, DataLength, BytesReturned);
    }
    BYTE* buffer = static_cast<BYTE*>(PropertyData);
    Entry e = tessera::recording::TransferEntry(static_cast<uint32_t>(m_place.device), isSet,
                                                ReadLe32(p + camera::kKsIdOffset),
                                                ReadLe32(p + camera::kKsNodeIdOffset), buffer, DataLength);
    Clock::time_point began = Clock::now();
    HRESULT hr = m_inner->KsProperty(Property, PropertyLength, PropertyData, DataLength, BytesReturned);
    Clock::time_point ended = Clock::now();
    DWORD lastError = GetLastError();
    if (isGet && buffer) e.data.assign(buffer, buffer + DataLength);
    e.returned = BytesReturned ? *BytesReturned : 0;
    e.result = hr;
    TheRecorder().Add(m_place.device, std::move(e), began, ended);
    SetLastError(lastError);
    return hr;
  }
  HRESULT STDMETHODCALLTYPE KsMethod(PKSMETHOD Method, ULONG MethodLength, LPVOID MethodData, ULONG DataLength,
                                     ULONG* BytesReturned) override {
    return m_inner->KsMethod(Method, MethodLength, MethodData, DataLength, BytesReturned);
  }
  // With an event record it enables the notification, without one it disables it.
  HRESULT STDMETHODCALLTYPE KsEvent(PKSEVENT Event, ULONG EventLength, LPVOID EventData, ULONG DataLength,
                                    ULONG* BytesReturned) override {
    Clock::time_point began = Clock::now();
    HRESULT hr = m_inner->KsEvent(Event, EventLength, EventData, DataLength, BytesReturned);
    Clock::time_point ended = Clock::now();
    DWORD lastError = GetLastError();
    Entry e;
    e.kind = Event ? EntryKind::Enable : EntryKind::Disable;
    e.result = hr;
    TheRecorder().Add(m_place.device, std::move(e), began, ended);
    SetLastError(lastError);
    return hr;
  }

 private:
  // The end of every export call that opened the camera.
  void Released() override {
    // Entries are written out here and not after each request, which keeps file work out of the
    // middle of an exchange.
    if (m_place.device >= 0) TheRecorder().Flush();
  }
  Place m_place;
};

// Shared by the wrappers that can be asked for the control interface. The pointer must come from a
// request for this same iid, because the cast relies on it. Its reference moves into the new tap;
// any other interface is returned as it came.
void* WrapControl(REFIID iid, IUnknown* got, Place place) {
  if (IsEqualGUID(iid, kIidKsControl)) return static_cast<IKsControl*>(new KsControlTap(static_cast<IKsControl*>(got), place));
  return got;
}

// The object CreateNodeInstance gives; the DLL asks it for the node's IKsControl.
class NodeTap final : public Tap<IKsNodeControl> {
 public:
  NodeTap(IKsNodeControl* inner, Place place) : Tap(inner, IID_IKsNodeControl), m_place(place) {}
  HRESULT STDMETHODCALLTYPE put_NodeId(DWORD dwNodeId) override { return m_inner->put_NodeId(dwNodeId); }
  HRESULT STDMETHODCALLTYPE put_KsControl(PVOID pKsControl) override { return m_inner->put_KsControl(pKsControl); }

 private:
  // Hands the Place on, so entries made through the node's control carry the index of the camera
  // they belong to.
  void* WrapOther(REFIID iid, IUnknown* got) override { return WrapControl(iid, got, m_place); }
  Place m_place;
};

// Forwards the topology questions and steps in only at CreateNodeInstance: if the object handed
// out there were not wrapped, the requests made through it would go unseen.
class TopologyTap final : public Tap<IKsTopologyInfo> {
 public:
  TopologyTap(IKsTopologyInfo* inner, Place place) : Tap(inner, IID_IKsTopologyInfo), m_place(place) {}
  HRESULT STDMETHODCALLTYPE get_NumCategories(DWORD* p) override { return m_inner->get_NumCategories(p); }
  HRESULT STDMETHODCALLTYPE get_Category(DWORD i, GUID* p) override { return m_inner->get_Category(i, p); }
  HRESULT STDMETHODCALLTYPE get_NumConnections(DWORD* p) override { return m_inner->get_NumConnections(p); }
  HRESULT STDMETHODCALLTYPE get_ConnectionInfo(DWORD i, KSTOPOLOGY_CONNECTION* p) override {
    return m_inner->get_ConnectionInfo(i, p);
  }
  HRESULT STDMETHODCALLTYPE get_NodeName(DWORD i, WCHAR* name, DWORD size, DWORD* length) override {
    return m_inner->get_NodeName(i, name, size, length);
  }
  HRESULT STDMETHODCALLTYPE get_NumNodes(DWORD* p) override { return m_inner->get_NumNodes(p); }
  HRESULT STDMETHODCALLTYPE get_NodeType(DWORD i, GUID* p) override { return m_inner->get_NodeType(i, p); }
  // Opening a node is where the host opens the extension unit: recorded as an open.
  HRESULT STDMETHODCALLTYPE CreateNodeInstance(DWORD dwNodeId, REFIID iid, void** ppvObject) override {
    Clock::time_point began = Clock::now();
    HRESULT hr = m_inner->CreateNodeInstance(dwNodeId, iid, ppvObject);
    Clock::time_point ended = Clock::now();
    DWORD lastError = GetLastError();
    // Noted before the result is looked at, so an attempt to open that failed leaves an entry too,
    // with its error code.
    if (m_place.device >= 0) {
      TheRecorder().NoteExtensionUnit(m_place.device, dwNodeId);
      Entry e;
      e.kind = EntryKind::Open;
      e.node = dwNodeId;
      e.result = hr;
      TheRecorder().Add(m_place.device, std::move(e), began, ended);
    }
    if (SUCCEEDED(hr) && ppvObject && *ppvObject) {
      auto* got = static_cast<IUnknown*>(*ppvObject);
      // A control interface is wrapped at once. Otherwise the node gets a NodeTap, which wraps the
      // control when it is asked for one later. Interfaces not named here go out as received.
      if (IsEqualGUID(iid, kIidKsControl)) {
        *ppvObject = WrapControl(iid, got, m_place);
      } else if (IsEqualGUID(iid, IID_IKsNodeControl) || IsEqualGUID(iid, IID_IUnknown)) {
        *ppvObject = static_cast<IKsNodeControl*>(new NodeTap(static_cast<IKsNodeControl*>(got), m_place));
      }
    }
    // Restored last, because recording and creating the wrappers both come between the real call
    // and the caller.
    SetLastError(lastError);
    return hr;
  }

 private:
  Place m_place;
};

class FilterTap;

// Holds a counted reference on the filter's wrapper, so the filter named by QueryPinInfo lives at
// least as long as the pin.
class PinTap final : public Tap<IPin> {
 public:
  PinTap(IPin* inner, IBaseFilter* filter) : Tap(inner, IID_IPin), m_filter(filter) { m_filter->AddRef(); }
  ~PinTap() override { m_filter->Release(); }
  HRESULT STDMETHODCALLTYPE Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) override {
    return m_inner->Connect(pReceivePin, pmt);
  }
  HRESULT STDMETHODCALLTYPE ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) override {
    return m_inner->ReceiveConnection(pConnector, pmt);
  }
  HRESULT STDMETHODCALLTYPE Disconnect() override { return m_inner->Disconnect(); }
  HRESULT STDMETHODCALLTYPE ConnectedTo(IPin** pPin) override { return m_inner->ConnectedTo(pPin); }
  HRESULT STDMETHODCALLTYPE ConnectionMediaType(AM_MEDIA_TYPE* pmt) override {
    return m_inner->ConnectionMediaType(pmt);
  }
  // PIN_INFO carries a reference on the filter: on the wrapped one, as the DLL received it.
  HRESULT STDMETHODCALLTYPE QueryPinInfo(PIN_INFO* pInfo) override {
    HRESULT hr = m_inner->QueryPinInfo(pInfo);
    if (SUCCEEDED(hr) && pInfo && pInfo->pFilter) {
      // The caller owns the reference inside PIN_INFO and will release it. The one on the inner
      // filter is therefore given up and one on the wrapper added, which keeps both counts
      // balanced.
      pInfo->pFilter->Release();
      m_filter->AddRef();
      pInfo->pFilter = m_filter;
    }
    return hr;
  }
  HRESULT STDMETHODCALLTYPE QueryDirection(PIN_DIRECTION* pPinDir) override {
    return m_inner->QueryDirection(pPinDir);
  }
  HRESULT STDMETHODCALLTYPE QueryId(LPWSTR* Id) override { return m_inner->QueryId(Id); }
  HRESULT STDMETHODCALLTYPE QueryAccept(const AM_MEDIA_TYPE* pmt) override { return m_inner->QueryAccept(pmt); }
  HRESULT STDMETHODCALLTYPE EnumMediaTypes(IEnumMediaTypes** ppEnum) override {
    return m_inner->EnumMediaTypes(ppEnum);
  }
  HRESULT STDMETHODCALLTYPE QueryInternalConnections(IPin** apPin, ULONG* nPin) override {
    return m_inner->QueryInternalConnections(apPin, nPin);
  }
  HRESULT STDMETHODCALLTYPE EndOfStream() override { return m_inner->EndOfStream(); }
  HRESULT STDMETHODCALLTYPE BeginFlush() override { return m_inner->BeginFlush(); }
  HRESULT STDMETHODCALLTYPE EndFlush() override { return m_inner->EndFlush(); }
  HRESULT STDMETHODCALLTYPE NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override {
    return m_inner->NewSegment(tStart, tStop, dRate);
  }

 private:
  IBaseFilter* m_filter;
};

// Enumerates the pins of a wrapped filter and wraps each on its way out; the reference on the
// filter is kept so that it can be passed to every PinTap.
class PinsTap final : public Tap<IEnumPins> {
 public:
  PinsTap(IEnumPins* inner, IBaseFilter* filter) : Tap(inner, IID_IEnumPins), m_filter(filter) {
    m_filter->AddRef();
  }
  ~PinsTap() override { m_filter->Release(); }
  HRESULT STDMETHODCALLTYPE Next(ULONG cPins, IPin** ppPins, ULONG* pcFetched) override {
    // A local counter is used because a caller asking for one pin may pass a null pcFetched, while
    // the loop below has to know how many slots were filled. Slots beyond that number are left
    // alone.
    ULONG fetched = 0;
    HRESULT hr = m_inner->Next(cPins, ppPins, &fetched);
    if (ppPins) {
      for (ULONG i = 0; i < fetched; ++i) {
        if (ppPins[i]) ppPins[i] = new PinTap(ppPins[i], m_filter);
      }
    }
    if (pcFetched) *pcFetched = fetched;
    return hr;
  }
  HRESULT STDMETHODCALLTYPE Skip(ULONG cPins) override { return m_inner->Skip(cPins); }
  HRESULT STDMETHODCALLTYPE Reset() override { return m_inner->Reset(); }
  HRESULT STDMETHODCALLTYPE Clone(IEnumPins** ppEnum) override {
    HRESULT hr = m_inner->Clone(ppEnum);
    // The clone needs a wrapper of its own, or the pins taken from it would come out unwrapped.
    if (SUCCEEDED(hr) && ppEnum && *ppEnum) *ppEnum = new PinsTap(*ppEnum, m_filter);
    return hr;
  }

 private:
  IBaseFilter* m_filter;
};

// The bound camera as the library sees it. Pins lead back to this wrapper, and a topology or
// control interface asked of it is wrapped with the same Place.
class FilterTap final : public Tap<IBaseFilter> {
 public:
  FilterTap(IBaseFilter* inner, Place place) : Tap(inner, IID_IBaseFilter), m_place(place) {}
  HRESULT STDMETHODCALLTYPE GetClassID(CLSID* pClassID) override { return m_inner->GetClassID(pClassID); }
  HRESULT STDMETHODCALLTYPE Stop() override { return m_inner->Stop(); }
  HRESULT STDMETHODCALLTYPE Pause() override { return m_inner->Pause(); }
  HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME tStart) override { return m_inner->Run(tStart); }
  HRESULT STDMETHODCALLTYPE GetState(DWORD dwMilliSecsTimeout, FILTER_STATE* State) override {
    return m_inner->GetState(dwMilliSecsTimeout, State);
  }
  HRESULT STDMETHODCALLTYPE SetSyncSource(IReferenceClock* pClock) override { return m_inner->SetSyncSource(pClock); }
  HRESULT STDMETHODCALLTYPE GetSyncSource(IReferenceClock** pClock) override {
    return m_inner->GetSyncSource(pClock);
  }
  HRESULT STDMETHODCALLTYPE EnumPins(IEnumPins** ppEnum) override {
    HRESULT hr = m_inner->EnumPins(ppEnum);
    // Passing this makes the pins name the wrapper as their filter; PinsTap takes its own
    // reference on it.
    if (SUCCEEDED(hr) && ppEnum && *ppEnum) *ppEnum = new PinsTap(*ppEnum, this);
    return hr;
  }
  HRESULT STDMETHODCALLTYPE FindPin(LPCWSTR Id, IPin** ppPin) override {
    HRESULT hr = m_inner->FindPin(Id, ppPin);
    // A pin found by its identifier is wrapped just like one from the enumeration, so both ways
    // lead back to this filter.
    if (SUCCEEDED(hr) && ppPin && *ppPin) *ppPin = new PinTap(*ppPin, this);
    return hr;
  }
  HRESULT STDMETHODCALLTYPE QueryFilterInfo(FILTER_INFO* pInfo) override { return m_inner->QueryFilterInfo(pInfo); }
  HRESULT STDMETHODCALLTYPE JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) override {
    return m_inner->JoinFilterGraph(pGraph, pName);
  }
  HRESULT STDMETHODCALLTYPE QueryVendorInfo(LPWSTR* pVendorInfo) override {
    return m_inner->QueryVendorInfo(pVendorInfo);
  }

 private:
  void* WrapOther(REFIID iid, IUnknown* got) override {
    if (IsEqualGUID(iid, IID_IKsTopologyInfo)) {
      return static_cast<IKsTopologyInfo*>(new TopologyTap(static_cast<IKsTopologyInfo*>(got), m_place));
    }
    // IBaseFilter derives from IMediaFilter, and that from IPersist, so this wrapper can answer
    // for both through one pointer. The reference on the inner object is returned and one on the
    // wrapper takes its place.
    if (IsEqualGUID(iid, IID_IMediaFilter) || IsEqualGUID(iid, IID_IPersist)) {
      got->Release();
      AddRef();
      return static_cast<IBaseFilter*>(this);
    }
    return WrapControl(iid, got, m_place);  // the filter's own IKsControl reaches the unit too
  }
  Place m_place;
};

// The pins and node types of a bound filter, asked by the recorder itself so
// that the identity is whole (the DLL stops at the first output pin and at
// the extension unit). Nothing of this reaches the extension unit.
void NoteTopology(IBaseFilter* filter, int device) {
  if (!TheRecorder().NeedsTopology(device)) return;
  std::vector<std::string> pins, nodes;
  IEnumPins* enumPins = nullptr;
  if (SUCCEEDED(filter->EnumPins(&enumPins)) && enumPins) {
    IPin* pin = nullptr;
    // Asking for a single pin at a time is what allows the null counter. The pointer is cleared
    // after each Release so that a stale value cannot pass the loop's test.
    while (enumPins->Next(1, &pin, nullptr) == S_OK && pin) {
      PIN_DIRECTION dir;
      if (SUCCEEDED(pin->QueryDirection(&dir))) pins.push_back(dir == PINDIR_OUTPUT ? "output" : "input");
      pin->Release();
      pin = nullptr;
    }
    enumPins->Release();
  }
  IKsTopologyInfo* topology = nullptr;
  if (SUCCEEDED(filter->QueryInterface(IID_IKsTopologyInfo, reinterpret_cast<void**>(&topology))) && topology) {
    DWORD count = 0;
    if (SUCCEEDED(topology->get_NumNodes(&count))) {
      // Takes at most 64 types and stops at the first failure. Skipping a failed node instead
      // would shift the later ones, and positions in the list would no longer equal node numbers.
      for (DWORD i = 0; i < count && i < 64; ++i) {
        GUID type;
        if (FAILED(topology->get_NodeType(i, &type))) break;
        nodes.push_back(GuidText(type));
      }
    }
    topology->Release();
  }
  TheRecorder().SetTopology(device, std::move(pins), std::move(nodes));
}

// A plain pass-through: property reads and writes reach the system's bag unchanged and leave no
// entry.
class PropertyBagTap final : public Tap<IPropertyBag> {
 public:
  explicit PropertyBagTap(IPropertyBag* inner) : Tap(inner, IID_IPropertyBag) {}
  HRESULT STDMETHODCALLTYPE Read(LPCOLESTR pszPropName, VARIANT* pVar, IErrorLog* pErrorLog) override {
    return m_inner->Read(pszPropName, pVar, pErrorLog);
  }
  HRESULT STDMETHODCALLTYPE Write(LPCOLESTR pszPropName, VARIANT* pVar) override {
    return m_inner->Write(pszPropName, pVar);
  }
};

// One camera of the listing, with the device index it was given there. Only the two bind calls do
// more than forward: they wrap the filter or the property bag they hand out.
class MonikerTap final : public Tap<IMoniker> {
 public:
  MonikerTap(IMoniker* inner, Place place) : Tap(inner, IID_IMoniker), m_place(place) {}
  HRESULT STDMETHODCALLTYPE GetClassID(CLSID* pClassID) override { return m_inner->GetClassID(pClassID); }
  HRESULT STDMETHODCALLTYPE IsDirty() override { return m_inner->IsDirty(); }
  HRESULT STDMETHODCALLTYPE Load(IStream* pStm) override { return m_inner->Load(pStm); }
  HRESULT STDMETHODCALLTYPE Save(IStream* pStm, BOOL fClearDirty) override { return m_inner->Save(pStm, fClearDirty); }
  HRESULT STDMETHODCALLTYPE GetSizeMax(ULARGE_INTEGER* pcbSize) override { return m_inner->GetSizeMax(pcbSize); }
  HRESULT STDMETHODCALLTYPE BindToObject(IBindCtx* pbc, IMoniker* pmkToLeft, REFIID riidResult,
                                         void** ppvResult) override {
    HRESULT hr = m_inner->BindToObject(pbc, pmkToLeft, riidResult, ppvResult);
    if (SUCCEEDED(hr) && ppvResult && *ppvResult && IsEqualGUID(riidResult, IID_IBaseFilter)) {
      // The topology questions and the allocation may change the last error, which should read as
      // the bind left it.
      DWORD lastError = GetLastError();
      auto* filter = static_cast<IBaseFilter*>(*ppvResult);
      // With index -1 there is no identity to complete, so the filter is not questioned. It is
      // only borrowed here; its reference moves into the FilterTap on the next line.
      if (m_place.device >= 0) NoteTopology(filter, m_place.device);
      *ppvResult = static_cast<IBaseFilter*>(new FilterTap(filter, m_place));
      SetLastError(lastError);
    }
    return hr;
  }
  HRESULT STDMETHODCALLTYPE BindToStorage(IBindCtx* pbc, IMoniker* pmkToLeft, REFIID riid, void** ppvObj) override {
    HRESULT hr = m_inner->BindToStorage(pbc, pmkToLeft, riid, ppvObj);
    if (SUCCEEDED(hr) && ppvObj && *ppvObj && IsEqualGUID(riid, IID_IPropertyBag)) {
      *ppvObj = static_cast<IPropertyBag*>(new PropertyBagTap(static_cast<IPropertyBag*>(*ppvObj)));
    }
    return hr;
  }
  HRESULT STDMETHODCALLTYPE Reduce(IBindCtx* pbc, DWORD dwReduceHowFar, IMoniker** ppmkToLeft,
                                   IMoniker** ppmkReduced) override {
    return m_inner->Reduce(pbc, dwReduceHowFar, ppmkToLeft, ppmkReduced);
  }
  HRESULT STDMETHODCALLTYPE ComposeWith(IMoniker* pmkRight, BOOL fOnlyIfNotGeneric, IMoniker** ppmkComposite) override {
    return m_inner->ComposeWith(pmkRight, fOnlyIfNotGeneric, ppmkComposite);
  }
  HRESULT STDMETHODCALLTYPE Enum(BOOL fForward, IEnumMoniker** ppenumMoniker) override {
    return m_inner->Enum(fForward, ppenumMoniker);
  }
  HRESULT STDMETHODCALLTYPE IsEqual(IMoniker* pmkOtherMoniker) override { return m_inner->IsEqual(pmkOtherMoniker); }
  HRESULT STDMETHODCALLTYPE Hash(DWORD* pdwHash) override { return m_inner->Hash(pdwHash); }
  HRESULT STDMETHODCALLTYPE IsRunning(IBindCtx* pbc, IMoniker* pmkToLeft, IMoniker* pmkNewlyRunning) override {
    return m_inner->IsRunning(pbc, pmkToLeft, pmkNewlyRunning);
  }
  HRESULT STDMETHODCALLTYPE GetTimeOfLastChange(IBindCtx* pbc, IMoniker* pmkToLeft, FILETIME* pFileTime) override {
    return m_inner->GetTimeOfLastChange(pbc, pmkToLeft, pFileTime);
  }
  HRESULT STDMETHODCALLTYPE Inverse(IMoniker** ppmk) override { return m_inner->Inverse(ppmk); }
  HRESULT STDMETHODCALLTYPE CommonPrefixWith(IMoniker* pmkOther, IMoniker** ppmkPrefix) override {
    return m_inner->CommonPrefixWith(pmkOther, ppmkPrefix);
  }
  HRESULT STDMETHODCALLTYPE RelativePathTo(IMoniker* pmkOther, IMoniker** ppmkRelPath) override {
    return m_inner->RelativePathTo(pmkOther, ppmkRelPath);
  }
  HRESULT STDMETHODCALLTYPE GetDisplayName(IBindCtx* pbc, IMoniker* pmkToLeft, LPOLESTR* ppszDisplayName) override {
    return m_inner->GetDisplayName(pbc, pmkToLeft, ppszDisplayName);
  }
  HRESULT STDMETHODCALLTYPE ParseDisplayName(IBindCtx* pbc, IMoniker* pmkToLeft, LPOLESTR pszDisplayName,
                                             ULONG* pchEaten, IMoniker** ppmkOut) override {
    return m_inner->ParseDisplayName(pbc, pmkToLeft, pszDisplayName, pchEaten, ppmkOut);
  }
  HRESULT STDMETHODCALLTYPE IsSystemMoniker(DWORD* pdwMksys) override { return m_inner->IsSystemMoniker(pdwMksys); }

 private:
  Place m_place;
};

// The devices of the category, taken from the system's enumerator at once
// (as the Linux layer lists them when the enumerator is made), the --device
// choice applied; handed out in the system's order.
class MonikersTap final : public Tap<IEnumMoniker> {
 public:
  // Takes over the reference on the system's enumerator and one on each moniker in the list; the
  // destructors give them back.
  MonikersTap(IEnumMoniker* inner, std::vector<IMoniker*> monikers)
      : Tap(inner, IID_IEnumMoniker), m_monikers(std::move(monikers)) {}
  ~MonikersTap() override {
    for (IMoniker* m : m_monikers) m->Release();
  }
  HRESULT STDMETHODCALLTYPE Next(ULONG celt, IMoniker** rgelt, ULONG* pceltFetched) override {
    if (pceltFetched) *pceltFetched = 0;
    // By the COM rule for Next, the counter may be null only when exactly one element is asked
    // for, since a short batch could not be told otherwise.
    if (!rgelt || (celt != 1 && !pceltFetched)) return E_POINTER;
    ULONG n = 0;
    for (; n < celt && m_next < m_monikers.size(); ++n) {
      rgelt[n] = m_monikers[m_next++];
      // The list keeps its own reference and the caller gets another, so the same moniker can be
      // handed out again after Reset.
      rgelt[n]->AddRef();
    }
    if (pceltFetched) *pceltFetched = n;
    // S_FALSE marks a short batch: with 2 monikers left, a request for 3 delivers 2 and returns
    // S_FALSE.
    return n == celt ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Skip(ULONG celt) override {
    size_t left = m_monikers.size() - m_next;
    // The step is limited to what is left, so m_next cannot pass the end. At position 1 of 3,
    // Skip(5) moves to 3 and returns S_FALSE.
    m_next += std::min<size_t>(celt, left);
    return celt <= left ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Reset() override {
    m_next = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Clone(IEnumMoniker** ppenum) override {
    if (!ppenum) return E_POINTER;
    // The copy will release the enumerator and every moniker when it is destroyed, so each gets
    // one more reference first. The position is copied as well, and the clone goes on from the
    // same place.
    m_inner->AddRef();
    for (IMoniker* m : m_monikers) m->AddRef();
    auto* copy = new MonikersTap(m_inner, m_monikers);
    copy->m_next = m_next;
    *ppenum = copy;
    return S_OK;
  }

 private:
  std::vector<IMoniker*> m_monikers;
  size_t m_next = 0;
};

// The first wrapper the library meets. For video inputs it replaces the system's enumerator by a
// finished list of wrapped monikers; other categories pass through untouched.
class DevEnumTap final : public Tap<ICreateDevEnum> {
 public:
  explicit DevEnumTap(ICreateDevEnum* inner) : Tap(inner, IID_ICreateDevEnum) {}
  HRESULT STDMETHODCALLTYPE CreateClassEnumerator(REFCLSID clsidDeviceClass, IEnumMoniker** ppEnumMoniker,
                                                  DWORD dwFlags) override {
    HRESULT hr = m_inner->CreateClassEnumerator(clsidDeviceClass, ppEnumMoniker, dwFlags);
    // Compared with S_OK and not tested with SUCCEEDED, because an empty category answers S_FALSE,
    // a success code with no enumerator behind it.
    if (hr != S_OK || !ppEnumMoniker || !*ppEnumMoniker ||
        !IsEqualGUID(clsidDeviceClass, CLSID_VideoInputDeviceCategory)) {
      return hr;
    }
    DWORD lastError = GetLastError();
    IEnumMoniker* system = *ppEnumMoniker;
    std::vector<IMoniker*> kept;
    IMoniker* moniker = nullptr;
    while (system->Next(1, &moniker, nullptr) == S_OK && moniker) {
      std::string path = PathOf(moniker);
      // A camera turned away here is never given to the recorder, so it gets no device index and
      // no place among the recorded devices.
      if (!g_deviceFilter.empty() && !DeviceMatches(DescribeDevice(path), g_deviceFilter)) {
        moniker->Release();
      } else {
        Place place;
        place.device = TheRecorder().Device(path);
        // The reference from Next moves into the wrapper, so there is no Release on this branch.
        kept.push_back(new MonikerTap(moniker, place));
      }
      moniker = nullptr;
    }
    SetLastError(lastError);
    // A category with no device has no enumerator, as the system answers then.
    if (kept.empty()) {
      // No MonikersTap will take over the system's enumerator on this path, so it is released
      // here.
      system->Release();
      *ppEnumMoniker = nullptr;
      return S_FALSE;
    }
    *ppEnumMoniker = new MonikersTap(system, std::move(kept));
    return S_OK;
  }
};

using CoCreateInstanceFn = HRESULT(WINAPI*)(REFCLSID, LPUNKNOWN, DWORD, REFIID, LPVOID*);
// The real function, saved by AttachTap so the replacement can call it. A value other than null
// also marks the import as already patched.
CoCreateInstanceFn g_coCreateInstance = nullptr;

// Stands in for CoCreateInstance in the patched module. The real function does every creation, and
// only the system device enumerator, asked for by its own interface, comes back wrapped; any other
// object and any failure are returned unchanged.
HRESULT WINAPI TapCoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid,
                                   LPVOID* ppv) {
  HRESULT hr = g_coCreateInstance(rclsid, pUnkOuter, dwClsContext, riid, ppv);
  if (SUCCEEDED(hr) && ppv && *ppv && IsEqualGUID(rclsid, CLSID_SystemDeviceEnum) &&
      IsEqualGUID(riid, IID_ICreateDevEnum)) {
    *ppv = static_cast<ICreateDevEnum*>(new DevEnumTap(static_cast<ICreateDevEnum*>(*ppv)));
  }
  return hr;
}


// Ctrl+C, Ctrl+Break or the console closing: the recording is made whole
// (the calls finished so far) and its spool removed before the process ends.
BOOL WINAPI OnConsoleEvent(DWORD) {
  // Windows runs this handler on a thread of its own, so it can overlap with a library call still
  // in progress on another thread.
  TheRecorder().Finish();
  return FALSE;  // the other handlers, then the default: the process ends
}

}  // namespace

bool AttachTap(HMODULE dll, const TapOptions& options, std::string* error) {
  g_deviceFilter = options.device;
  if (!g_coCreateInstance) {
    void* original = nullptr;
    if (!PatchImport(dll, "ole32.dll", "CoCreateInstance", reinterpret_cast<void*>(&TapCoCreateInstance),
                     &original)) {
      *error = "the library imports no CoCreateInstance from ole32.dll; its session cannot be tapped";
      return false;
    }
    g_coCreateInstance = reinterpret_cast<CoCreateInstanceFn>(original);
  }
  if (!options.record.empty()) {
    TheRecorder().Start(options.record, options.host, LibraryVersion(dll));
    static bool s_handler = SetConsoleCtrlHandler(OnConsoleEvent, TRUE) != 0;
    (void)s_handler;
  }
  return true;
}

std::string FinishTap() { return TheRecorder().Finish(); }

long LiveTapObjects() { return g_live.load(); }

}  // namespace tessera::cli
