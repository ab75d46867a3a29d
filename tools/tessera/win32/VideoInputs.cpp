#include "VideoInputs.h"

#include <objbase.h>
#include <oleauto.h>
#include <strmif.h>
#include <uuids.h>

#include "platform/win32/WideText.h"
#include "recording/SessionFile.h"

namespace tessera::cli {
namespace {

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return s;
}

}  // namespace

std::string PathOf(IMoniker* moniker) {
  std::string path;
  IPropertyBag* bag = nullptr;
  if (SUCCEEDED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(&bag))) && bag) {
    VARIANT v;
    VariantInit(&v);
    if (SUCCEEDED(bag->Read(L"DevicePath", &v, nullptr)) && v.vt == VT_BSTR) path = wintext::Utf8FromWide(v.bstrVal);
    VariantClear(&v);
    bag->Release();
  }
  if (path.empty()) {
    LPOLESTR name = nullptr;
    if (SUCCEEDED(moniker->GetDisplayName(nullptr, nullptr, &name)) && name) {
      path = wintext::Utf8FromWide(name);
      CoTaskMemFree(name);
    }
  }
  return path;
}

VideoDevice DescribeDevice(const std::string& path) {
  VideoDevice d;
  d.path = path;
  tessera::recording::UsbIdsFromPath(path, &d.vendor, &d.product);
  // "\\?\usb#vid_3a7e&pid_6d12&mi_03#7&1f2e3d4c&0&0003#{...}\global": the third part.
  size_t first = path.find('#');
  size_t second = first == std::string::npos ? first : path.find('#', first + 1);
  size_t third = second == std::string::npos ? second : path.find('#', second + 1);
  if (third != std::string::npos) d.instance = path.substr(second + 1, third - second - 1);
  return d;
}

bool IsDeviceFilter(const std::string& text) {
  if (text.empty() || text.find_first_of("#\\/ ") != std::string::npos) return false;
  if (text.size() == 9 && text[4] == ':') {
    return Lower(text).find_first_not_of("0123456789abcdef:") == std::string::npos;
  }
  return text.find(':') == std::string::npos;  // an instance
}

bool DeviceMatches(const VideoDevice& device, const std::string& filter) {
  std::string f = Lower(filter);
  if (f.size() == 9 && f[4] == ':') return !device.vendor.empty() && f == device.vendor + ":" + device.product;
  return !device.instance.empty() && f == Lower(device.instance);
}

std::vector<VideoDevice> VideoInputDevices() {
  std::vector<VideoDevice> out;
  ICreateDevEnum* devEnum = nullptr;
  // tessera's own import of CoCreateInstance: not tapped.
  if (FAILED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                              reinterpret_cast<void**>(&devEnum)))) {
    return out;
  }
  IEnumMoniker* monikers = nullptr;
  if (devEnum->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, &monikers, 0) == S_OK && monikers) {
    IMoniker* moniker = nullptr;
    while (monikers->Next(1, &moniker, nullptr) == S_OK && moniker) {
      out.push_back(DescribeDevice(PathOf(moniker)));
      moniker->Release();
      moniker = nullptr;
    }
    monikers->Release();
  }
  devEnum->Release();
  return out;
}

}  // namespace tessera::cli
