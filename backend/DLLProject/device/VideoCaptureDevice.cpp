#include "device/VideoCaptureDevice.h"

#include "base/Trace.h"

namespace {

const char kInitialize[] = "CVideoCaptureDevice::Initialize";
const char kGetDeviceType[] = "CVideoCaptureDevice::GetDeviceType";

// The search of the video-input devices, each failure traced with
// `context`. An empty category (S_FALSE) or any other answer but S_OK means
// no device.
HRESULT OpenSearch(tessera::port::CDeviceSearch& search, const char* context) {
  tessera::port::CDeviceSearch::Step step;
  HRESULT hr = search.Open(&step);
  if (hr == S_OK) return S_OK;
  switch (step) {
    case tessera::port::CDeviceSearch::kAllocator:
      TraceLog(" CoGetMalloc() failed!", context, hr);
      return hr;
    case tessera::port::CDeviceSearch::kEnumerator:
      TraceLog("Creation of System Device Enumerator failed!", context, hr);
      return hr;
    case tessera::port::CDeviceSearch::kCategory:
      break;
  }
  hr = HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED);
  TraceLog("Device Not connected!", context, hr);
  return hr;
}

}  // namespace

CVideoCaptureDevice::CVideoCaptureDevice() = default;

CVideoCaptureDevice::~CVideoCaptureDevice() { ReleaseFilter(); }

void CVideoCaptureDevice::ReleaseFilter() { m_device.Release(); }

HRESULT CVideoCaptureDevice::Initialize(const WCHAR* pwszFragment) {
  // Released in this order: the search, then the filter (unless kept), the
  // pin and the pin enumerator the output pin was looked for with.
  tessera::port::CCaptureDevice device;
  HRESULT hr;
  {
    tessera::port::CDeviceSearch search;
    hr = OpenSearch(search, kInitialize);
    if (FAILED(hr)) return hr;

    // Only the first device whose name matches is tried.
    if (search.Next(pwszFragment)) {
      hr = search.Bind(&device);
      if (FAILED(hr)) TraceLog("Failed to bind to the object!", kInitialize, hr);
    }
    if (!device.IsBound()) {
      hr = E_FAIL;
      TraceLog("Failed to filter!", kInitialize, hr);
      return hr;
    }

    hr = device.FindOutputPin();
    if (FAILED(hr)) {
      TraceLog("Failed to get the capture (output) pin!", kInitialize, hr);
      return hr;
    }
    m_device.Adopt(device);
  }
  return hr;
}

HRESULT CVideoCaptureDevice::GetDeviceType(const WCHAR* pwszFragment) {
  tessera::port::CDeviceSearch search;
  // Whatever went wrong, the answer is only "not found".
  if (FAILED(OpenSearch(search, kGetDeviceType))) return E_FAIL;
  return search.Next(pwszFragment) ? S_OK : E_FAIL;
}
