#include "device/VideoCaptureDevice.h"

#include <cstring>

#include "base/Trace.h"

namespace {

const char kInitialize[] = "CVideoCaptureDevice::Initialize";
const char kGetDeviceType[] = "CVideoCaptureDevice::GetDeviceType";

// The video-input category, opened once and searched by display name.
// Declared so that they go in this order: name, allocator, device
// enumerator, class enumerator, moniker.
class CVideoInputSearch {
 public:
  // The task allocator, the system device enumerator and the enumerator of
  // the category; each failure traced with `context`. An empty category
  // (S_FALSE) or any other answer but S_OK means no device.
  HRESULT Open(const char* context) {
    HRESULT hr = CoGetMalloc(MEMCTX_TASK, m_pMalloc.Receive());
    if (FAILED(hr)) {
      TraceLog(" CoGetMalloc() failed!", context, hr);
      return hr;
    }
    hr = CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                          m_pDevEnum.ReceiveVoid());
    if (FAILED(hr)) {
      TraceLog("Creation of System Device Enumerator failed!", context, hr);
      return hr;
    }
    hr = m_pDevEnum->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, m_pEnumMoniker.Receive(), 0);
    if (hr != S_OK) {
      hr = HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED);
      TraceLog("Device Not connected!", context, hr);
      return hr;
    }
    return S_OK;
  }

  // The next device whose display name contains the fragment, or null.
  IMoniker* Next(const WCHAR* pwszFragment) {
    while (m_pEnumMoniker->Next(1, m_pMoniker.Receive(), nullptr) == S_OK) {
      HRESULT hr = m_pMoniker->GetDisplayName(nullptr, nullptr, m_name.Receive());
      if (SUCCEEDED(hr) && m_name.Get() && wcsstr(m_name.Get(), pwszFragment)) return m_pMoniker.Get();
      m_name.Free();
      m_pMoniker.Reset();
    }
    return nullptr;
  }

 private:
  CComHolder<IMoniker> m_pMoniker;
  CComHolder<IEnumMoniker> m_pEnumMoniker;
  CComHolder<ICreateDevEnum> m_pDevEnum;
  CComHolder<IMalloc> m_pMalloc;
  CTaskString m_name{m_pMalloc};
};

}  // namespace

CVideoCaptureDevice::CVideoCaptureDevice() = default;

CVideoCaptureDevice::~CVideoCaptureDevice() { ReleaseFilter(); }

void CVideoCaptureDevice::ReleaseFilter() { m_pFilter.Reset(); }

HRESULT CVideoCaptureDevice::Initialize(const WCHAR* pwszFragment) {
  // Released in this order: the search (name first), filter, pin, pin enumerator.
  CComHolder<IEnumPins> pEnumPins;
  CComHolder<IPin> pPin;
  CComHolder<IBaseFilter> pFilter;
  CVideoInputSearch search;

  HRESULT hr = search.Open(kInitialize);
  if (FAILED(hr)) return hr;

  // Only the first device whose name matches is tried.
  if (IMoniker* pMoniker = search.Next(pwszFragment)) {
    hr = pMoniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, pFilter.ReceiveVoid());
    if (FAILED(hr)) TraceLog("Failed to bind to the object!", kInitialize, hr);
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
  m_pFilter.Attach(pFilter.Detach());
  return hr;
}

HRESULT CVideoCaptureDevice::GetDeviceType(const WCHAR* pwszFragment) {
  CVideoInputSearch search;
  // Whatever went wrong, the answer is only "not found".
  if (FAILED(search.Open(kGetDeviceType))) return E_FAIL;
  return search.Next(pwszFragment) ? S_OK : E_FAIL;
}
