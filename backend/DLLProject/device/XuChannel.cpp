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
const Model& TheModel(const Product& product) {
  static const Model models[] = {ModelOf(kProducts[0]), ModelOf(kProducts[1]), ModelOf(kProducts[2])};
  static_assert(sizeof models / sizeof models[0] == sizeof kProducts / sizeof kProducts[0], "one per product");
  return models[&product - kProducts];
}



}  // namespace

CPanoVideoCaptureDevice::CPanoVideoCaptureDevice() : m_hEvent(nullptr) {}

CPanoVideoCaptureDevice::~CPanoVideoCaptureDevice() { Disconnect(); }

void CPanoVideoCaptureDevice::Disconnect() {
  if (m_hEvent) {
    DisableNotification(m_hEvent);
    m_hEvent = nullptr;
  }
  m_control.Release();
  m_control.SetNode(0);
  ReleaseFilter();
  m_event.Close();
}

// A second connect replaces the event of the first instead of leaking it.
HRESULT CPanoVideoCaptureDevice::CreateConnectionEvent() {
  m_event.Create();
  m_hEvent = m_event.Get();
  return m_hEvent ? S_OK : tessera::port::LastErrorResult();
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

HRESULT CPanoVideoCaptureDevice::OpenExtensionUnit() {
  // The node object, then the topology, are let go of on every way out.
  struct CTopology {
    tessera::port::CCaptureDevice& device;
    ~CTopology() { device.CloseTopology(); }
  } topology{m_device};

  HRESULT hr = m_device.OpenTopology();
  if (FAILED(hr)) return hr;

  tessera::port::CCaptureDevice& device = m_device;
  const int nNode = ExtensionUnitNode([&device](uint32_t i, Guid* type) { return device.NodeType(i, type); });
  if (nNode < 0) return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
  const DWORD dwNode = static_cast<DWORD>(nNode);

  hr = m_device.OpenNode(dwNode, &m_control);
  if (FAILED(hr)) return hr;

  hr = EnableNotification(m_hEvent);
  if (SUCCEEDED(hr)) m_control.SetNode(dwNode);
  return hr;
}

HRESULT CPanoVideoCaptureDevice::EnableNotification(void* hEvent) {
  if (!m_control.IsOpen()) return HRESULT_FROM_WIN32(ERROR_NOT_READY);
  if (m_hEvent) {
    DisableNotification(m_hEvent);
    m_hEvent = nullptr;
  }
  HRESULT hr = m_control.EnableNotification(hEvent);
  if (FAILED(hr)) return hr;
  tessera::port::CNotifyEvent::Wait(hEvent, 1);
  return m_control.DisableNotification(hEvent);
}

HRESULT CPanoVideoCaptureDevice::DisableNotification(void* hEvent) {
  if (!m_control.IsOpen()) return HRESULT_FROM_WIN32(ERROR_NOT_READY);
  return m_control.DisableNotification(hEvent);
}
