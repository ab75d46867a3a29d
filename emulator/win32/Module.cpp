// The in-process server: class object, unloading, and registration of the
// server and its camera instances where the system device enumerator reads
// them (the machine's classes, HKLM\Software\Classes).
#include <cstdio>
#include <string>
#include <vector>

#include "CameraFilter.h"
#include "CameraReplay.h"
#include "Options.h"
#include "VirtualCameraRegistry.h"
#include "platform/win32/WideText.h"

namespace {

using tessera::emulator::Model;
using tessera::wintext::Utf8FromWide;
using tessera::wintext::WideFromUtf8;

// Must pass the same check ParseInstall applies to a given tag: lowercase hex digits only.
const char kDefaultTag[] = "1f2e3d4c";

namespace registry = tessera::camera::registry;

std::wstring ServerKey() { return std::wstring(L"Software\\Classes\\CLSID\\") + registry::kCameraClsid; }

// Looks the module up by the address of a function inside it, which finds this DLL and not the
// host executable. The reference count is left alone, so there is no handle to free.
std::wstring ModulePath() {
  HMODULE self = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&ModulePath), &self);
  wchar_t path[MAX_PATH];
  DWORD n = GetModuleFileNameW(self, path, MAX_PATH);
  return std::wstring(path, n);
}

HRESULT SetText(HKEY key, const wchar_t* name, const std::wstring& value) {
  return HRESULT_FROM_WIN32(registry::SetText(key, name, value));
}

// Creating a key that exists just opens it, so registering again overwrites the values, including
// the module path if the DLL has moved.
HRESULT RegisterServer() {
  HKEY server = nullptr, inproc = nullptr;
  LONG r = RegCreateKeyExW(HKEY_LOCAL_MACHINE, ServerKey().c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &server,
                           nullptr);
  if (r != ERROR_SUCCESS) return HRESULT_FROM_WIN32(r);
  HRESULT hr = SetText(server, nullptr, L"Tessera virtual camera");
  r = RegCreateKeyExW(server, L"InprocServer32", 0, nullptr, 0, KEY_WRITE, nullptr, &inproc, nullptr);
  // Closed before r is checked, so that the failure return does not leak the handle.
  RegCloseKey(server);
  if (r != ERROR_SUCCESS) return HRESULT_FROM_WIN32(r);
  if (SUCCEEDED(hr)) hr = SetText(inproc, nullptr, ModulePath());
  // "Both" lets COM create the objects directly in single-threaded and multithreaded apartments
  // alike.
  if (SUCCEEDED(hr)) hr = SetText(inproc, L"ThreadingModel", L"Both");
  RegCloseKey(inproc);
  return hr;
}

// The subkey goes first because RegDeleteKeyW refuses a key that still has subkeys. Results are
// ignored, so a missing server is no error.
void UnregisterServer() {
  RegDeleteKeyW(HKEY_LOCAL_MACHINE, (ServerKey() + L"\\InprocServer32").c_str());
  RegDeleteKeyW(HKEY_LOCAL_MACHINE, ServerKey().c_str());
}

// Instance key names carry the device path without its "\\?\" and "\global",
// and with '#' for any other backslash, which a key name cannot hold; the
// full path is the DevicePath value.
std::string InstanceName(std::string devicePath) {
  if (devicePath.compare(0, 4, "\\\\?\\") == 0) devicePath = devicePath.substr(4);
  if (devicePath.size() >= 7 && devicePath.compare(devicePath.size() - 7, 7, "\\global") == 0) {
    devicePath.resize(devicePath.size() - 7);
  }
  for (char& c : devicePath) {
    if (c == '\\') c = '#';
  }
  return devicePath;
}

// What the filter reads to find its camera (CameraFilter's Load): names and
// the device path as text, the state folder or recording as paths.
registry::Values InstanceValues(const std::string& friendlyName, const std::string& devicePath, const char* letter) {
  return {{L"FriendlyName", WideFromUtf8(friendlyName)},
          {L"CLSID", registry::kCameraClsid},
          {L"DevicePath", WideFromUtf8(devicePath)},
          {L"Model", WideFromUtf8(letter)}};
}

HRESULT AddInstance(Model model, const std::string& tag, int index, const std::string& stateFolder) {
  std::string devicePath = tessera::emulator::DevicePath(model, "7&" + tag + "&0&000" + std::to_string(index));
  const char* letter = tessera::emulator::ModelLetter(model);
  registry::Values values =
      InstanceValues(std::string("Tessera panoramic camera, model ") + letter, devicePath, letter);
  if (!stateFolder.empty()) values.emplace_back(L"StateFolder", WideFromUtf8(stateFolder));
  return HRESULT_FROM_WIN32(registry::WriteInstance(WideFromUtf8(InstanceName(devicePath)), values));
}

// A camera of a recorded session, under its recorded device path.
HRESULT AddRecordedInstance(const tessera::camera::RecordedCamera& camera, const std::string& recording) {
  const char* letter = tessera::emulator::ModelLetter(camera.model);
  registry::Values values =
      InstanceValues(std::string("Tessera panoramic camera, model ") + letter + " (recorded)", camera.devicePath, letter);
  values.emplace_back(L"Recording", WideFromUtf8(recording));
  return HRESULT_FROM_WIN32(registry::WriteInstance(WideFromUtf8(InstanceName(camera.devicePath)), values));
}

// Removes this server's instances (those with `tag` only, unless it is
// empty) and returns how many of its instances remain.
int RemoveInstances(const std::string& tag) {
  int remaining = 0;
  for (const auto& [name, values] : registry::CameraInstances()) {
    const std::string path = Utf8FromWide(registry::ValueOf(values, L"DevicePath"));
    if (tag.empty() || path.find("#7&" + tag + "&") != std::string::npos) registry::DeleteInstance(name);
    else ++remaining;
  }
  return remaining;
}

// The model list starts empty here; DllInstall puts in the default. A non-empty recording takes
// precedence over the other fields on install.
struct InstallOptions {
  std::vector<Model> models;
  std::string tag = kDefaultTag;
  std::string stateFolder;
  std::string recording;
};

// "models=A,C;state=C:\folder;tag=9a", any part left out.
bool ParseInstall(const std::string& text, InstallOptions* options) {
  for (const std::string& part : tessera::emulator::SplitParts(text, ';')) {
    // A part without "=" is all key, with an empty value.
    size_t eq = part.find('=');
    std::string key = part.substr(0, eq), value = eq == std::string::npos ? "" : part.substr(eq + 1);
    if (key == "models") {
      options->models.clear();
      // Letters sit at even positions and commas at odd ones: "A,C" reads A at 0 and C at 2, while
      // "AC" fails at position 1. An empty list is accepted and registers the server alone.
      for (size_t i = 0; i < value.size(); i += 2) {
        Model m;
        if (!tessera::emulator::ParseModel(value.substr(i, 1), &m)) return false;
        if (i + 1 < value.size() && value[i + 1] != ',') return false;
        options->models.push_back(m);
      }
    } else if (key == "state") {
      options->stateFolder = value;
    } else if (key == "recording") {
      options->recording = value;
    } else if (key == "tag") {
      // Keeps "&", "#" and backslashes out of the tag, which becomes part of a device path, a key
      // name and the search in RemoveInstances.
      if (value.empty() || value.find_first_not_of("0123456789abcdef") != std::string::npos) return false;
      options->tag = value;
    } else if (!part.empty()) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" {

HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (!IsEqualGUID(rclsid, CLSID_TesseraVirtualCamera)) return CLASS_E_CLASSNOTAVAILABLE;
  return tessera::camera::CreateClassFactory(riid, ppv);
}

// Both counts matter: a client may hold a server lock while no object is alive.
HRESULT STDAPICALLTYPE DllCanUnloadNow() {
  return tessera::camera::LiveObjects() == 0 && tessera::camera::ServerLocks() == 0 ? S_OK : S_FALSE;
}

// The server and one camera of model A.
HRESULT STDAPICALLTYPE DllRegisterServer() {
  HRESULT hr = RegisterServer();
  if (SUCCEEDED(hr)) hr = AddInstance(Model::A, kDefaultTag, 0, "");
  return hr;
}

// The server and every camera instance it registered.
HRESULT STDAPICALLTYPE DllUnregisterServer() {
  // Instances go before the server, so none is left pointing at an unregistered CLSID.
  RemoveInstances("");
  UnregisterServer();
  return S_OK;
}

// regsvr32 /i:"models=A,C;state=C:\folder;tag=9a" registers the server and a
// camera per model letter (state folder and instance tag optional);
// regsvr32 /i:"recording=C:\session.json" registers the cameras of a recorded
// session, which answer from it; regsvr32 /u /i:"tag=9a" removes the cameras with that tag, and the server
// once none of its cameras is left.
HRESULT STDAPICALLTYPE DllInstall(BOOL bInstall, LPCWSTR pszCmdLine) {
  InstallOptions options;
  options.models = {Model::A};
  if (!ParseInstall(pszCmdLine ? Utf8FromWide(pszCmdLine) : "", &options)) return E_INVALIDARG;
  if (!bInstall) {
    if (RemoveInstances(pszCmdLine && *pszCmdLine ? options.tag : "") == 0) UnregisterServer();
    return S_OK;
  }
  if (!options.recording.empty()) {
    // The cameras of the recording, each answering from it from its first exchange.
    std::vector<tessera::camera::RecordedCamera> cameras;
    std::string error;
    if (!tessera::camera::LoadRecording(options.recording, &cameras, &error)) {
      std::fprintf(stderr, "virtual camera: %s\n", error.c_str());
      return HRESULT_FROM_WIN32(ERROR_FILE_CORRUPT);
    }
    HRESULT hr = RegisterServer();
    for (size_t i = 0; SUCCEEDED(hr) && i < cameras.size(); ++i) {
      tessera::camera::ForgetCamera(cameras[i].devicePath);
      hr = AddRecordedInstance(cameras[i], options.recording);
    }
    return hr;
  }
  HRESULT hr = RegisterServer();
  for (size_t i = 0; SUCCEEDED(hr) && i < options.models.size(); ++i) {
    hr = AddInstance(options.models[i], options.tag, static_cast<int>(i), options.stateFolder);
  }
  return hr;
}

// COM objects of this module alive now (for hosts that check for leaks).
LONG TesseraCameraLiveObjects() { return tessera::camera::LiveObjects(); }

}  // extern "C"
