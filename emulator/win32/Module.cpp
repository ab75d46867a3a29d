// The in-process server: class object, unloading, and registration of the
// server and its camera instances where the system device enumerator reads
// them (the machine's classes, HKLM\Software\Classes).
#include <cstdio>
#include <string>
#include <vector>

#include "CameraFilter.h"
#include "CameraReplay.h"
#include "Options.h"
#include "platform/win32/WideText.h"

namespace {

using tessera::emulator::Model;
using tessera::wintext::AnsiFromWide;
using tessera::wintext::Utf8FromWide;
using tessera::wintext::WideFromAnsi;
using tessera::wintext::WideFromUtf8;

const wchar_t kVideoInputInstances[] =
    L"Software\\Classes\\CLSID\\{860BB310-5D01-11D0-BD3B-00A0C911CE86}\\Instance";
const char kDefaultTag[] = "1f2e3d4c";

std::wstring ClsidText() {
  wchar_t text[40];
  StringFromGUID2(CLSID_TesseraVirtualCamera, text, 40);
  return text;
}
std::wstring ServerKey() { return L"Software\\Classes\\CLSID\\" + ClsidText(); }

std::wstring ModulePath() {
  HMODULE self = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&ModulePath), &self);
  wchar_t path[MAX_PATH];
  DWORD n = GetModuleFileNameW(self, path, MAX_PATH);
  return std::wstring(path, n);
}

HRESULT SetText(HKEY key, const wchar_t* name, const std::wstring& value) {
  LONG r = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  return HRESULT_FROM_WIN32(r);
}

std::wstring GetText(HKEY key, const wchar_t* name) {
  wchar_t value[512];
  DWORD bytes = sizeof value - sizeof(wchar_t), type = 0;
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value), &bytes) != ERROR_SUCCESS ||
      type != REG_SZ) {
    return L"";
  }
  value[bytes / sizeof(wchar_t)] = 0;
  return value;
}

HRESULT RegisterServer() {
  HKEY server = nullptr, inproc = nullptr;
  LONG r = RegCreateKeyExW(HKEY_LOCAL_MACHINE, ServerKey().c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &server,
                           nullptr);
  if (r != ERROR_SUCCESS) return HRESULT_FROM_WIN32(r);
  HRESULT hr = SetText(server, nullptr, L"Tessera virtual camera");
  r = RegCreateKeyExW(server, L"InprocServer32", 0, nullptr, 0, KEY_WRITE, nullptr, &inproc, nullptr);
  RegCloseKey(server);
  if (r != ERROR_SUCCESS) return HRESULT_FROM_WIN32(r);
  if (SUCCEEDED(hr)) hr = SetText(inproc, nullptr, ModulePath());
  if (SUCCEEDED(hr)) hr = SetText(inproc, L"ThreadingModel", L"Both");
  RegCloseKey(inproc);
  return hr;
}

void UnregisterServer() {
  RegDeleteKeyW(HKEY_LOCAL_MACHINE, (ServerKey() + L"\\InprocServer32").c_str());
  RegDeleteKeyW(HKEY_LOCAL_MACHINE, ServerKey().c_str());
}

// Instance key names carry the device path without its "\\?\" and "\global",
// which a key name cannot hold; the full path is the DevicePath value.
std::string InstanceName(const std::string& devicePath) {
  std::string name = devicePath.substr(4);
  return name.substr(0, name.size() - 7);
}

HRESULT AddInstance(Model model, const std::string& tag, int index, const std::string& stateFolder) {
  std::string devicePath = tessera::emulator::DevicePath(model, "7&" + tag + "&0&000" + std::to_string(index));
  std::wstring key = std::wstring(kVideoInputInstances) + L"\\" + WideFromUtf8(InstanceName(devicePath));
  HKEY instance = nullptr;
  LONG r = RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &instance, nullptr);
  if (r != ERROR_SUCCESS) return HRESULT_FROM_WIN32(r);
  HRESULT hr = SetText(instance, L"FriendlyName",
                       WideFromUtf8(std::string("Tessera panoramic camera, model ") + tessera::emulator::ModelLetter(model)));
  if (SUCCEEDED(hr)) hr = SetText(instance, L"CLSID", ClsidText());
  if (SUCCEEDED(hr)) hr = SetText(instance, L"DevicePath", WideFromUtf8(devicePath));
  if (SUCCEEDED(hr)) hr = SetText(instance, L"Model", WideFromUtf8(tessera::emulator::ModelLetter(model)));
  if (SUCCEEDED(hr) && !stateFolder.empty()) hr = SetText(instance, L"StateFolder", WideFromAnsi(stateFolder));
  RegCloseKey(instance);
  return hr;
}

// A camera of a recorded session, under its recorded device path.
HRESULT AddRecordedInstance(const tessera::camera::RecordedCamera& camera, const std::string& recording) {
  std::string name = camera.devicePath;
  if (name.compare(0, 4, "\\\\?\\") == 0) name = name.substr(4);
  if (name.size() >= 7 && name.compare(name.size() - 7, 7, "\\global") == 0) name.resize(name.size() - 7);
  for (char& c : name) {
    if (c == '\\') c = '#';  // a key name holds no backslash
  }
  std::wstring key = std::wstring(kVideoInputInstances) + L"\\" + WideFromUtf8(name);
  HKEY instance = nullptr;
  LONG r = RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &instance, nullptr);
  if (r != ERROR_SUCCESS) return HRESULT_FROM_WIN32(r);
  const char* letter = tessera::emulator::ModelLetter(camera.model);
  HRESULT hr = SetText(instance, L"FriendlyName", WideFromUtf8(std::string("Tessera panoramic camera, model ") + letter + " (recorded)"));
  if (SUCCEEDED(hr)) hr = SetText(instance, L"CLSID", ClsidText());
  if (SUCCEEDED(hr)) hr = SetText(instance, L"DevicePath", WideFromUtf8(camera.devicePath));
  if (SUCCEEDED(hr)) hr = SetText(instance, L"Model", WideFromUtf8(letter));
  if (SUCCEEDED(hr)) hr = SetText(instance, L"Recording", WideFromAnsi(recording));
  RegCloseKey(instance);
  return hr;
}

// Removes this server's instances (those with `tag` only, unless it is
// empty) and returns how many of its instances remain.
int RemoveInstances(const std::string& tag) {
  HKEY instances = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kVideoInputInstances, 0, KEY_READ | KEY_WRITE, &instances) != ERROR_SUCCESS) {
    return 0;
  }
  std::vector<std::wstring> doomed;
  int remaining = 0;
  wchar_t name[256];
  for (DWORD i = 0;; ++i) {
    DWORD length = 256;
    if (RegEnumKeyExW(instances, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    HKEY instance = nullptr;
    if (RegOpenKeyExW(instances, name, 0, KEY_READ, &instance) != ERROR_SUCCESS) continue;
    bool ours = GetText(instance, L"CLSID") == ClsidText();
    std::string path = Utf8FromWide(GetText(instance, L"DevicePath"));
    RegCloseKey(instance);
    if (!ours) continue;
    if (tag.empty() || path.find("#7&" + tag + "&") != std::string::npos) doomed.push_back(name);
    else ++remaining;
  }
  for (const std::wstring& n : doomed) RegDeleteKeyW(instances, n.c_str());
  RegCloseKey(instances);
  return remaining;
}

struct InstallOptions {
  std::vector<Model> models;
  std::string tag = kDefaultTag;
  std::string stateFolder;
  std::string recording;
};

// "models=A,C;state=C:\folder;tag=9a", any part left out.
bool ParseInstall(const std::string& text, InstallOptions* options) {
  for (const std::string& part : tessera::emulator::SplitParts(text, ';')) {
    size_t eq = part.find('=');
    std::string key = part.substr(0, eq), value = eq == std::string::npos ? "" : part.substr(eq + 1);
    if (key == "models") {
      options->models.clear();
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
  if (!ParseInstall(pszCmdLine ? AnsiFromWide(pszCmdLine) : "", &options)) return E_INVALIDARG;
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
