#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "EmulatedCamera.h"
#include "Library.h"
#include "platform/win32/WideText.h"
#include "recording/SessionFile.h"

namespace tessera::cli {
namespace {

using wintext::WideFromAnsi;

const wchar_t kInstances[] = L"Software\\Classes\\CLSID\\{860BB310-5D01-11D0-BD3B-00A0C911CE86}\\Instance";
const wchar_t kCameraClsid[] = L"{7E3A6D12-5C1B-4D2E-9F3A-1C2B3D4E5F60}";

using InstallFn = HRESULT(STDAPICALLTYPE*)(BOOL, LPCWSTR);
using ViolationsFn = int (*)(char, char*, int);
using CheckStateFn = int (*)(const char*, char*, int);
using ReplayReportFn = int (*)(char*, int);

std::wstring Value(HKEY key, const wchar_t* name) {
  wchar_t text[512];
  DWORD bytes = sizeof text - sizeof(wchar_t), type = 0;
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &bytes) != ERROR_SUCCESS ||
      type != REG_SZ) {
    return L"";
  }
  text[bytes / sizeof(wchar_t)] = 0;
  return text;
}

// Whether the virtual camera of this model is registered already.
bool Registered(const std::string& model) {
  HKEY instances;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kInstances, 0, KEY_READ, &instances) != ERROR_SUCCESS) return false;
  bool found = false;
  wchar_t name[256];
  for (DWORD i = 0; !found; ++i) {
    DWORD length = 256;
    if (RegEnumKeyExW(instances, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    HKEY instance;
    if (RegOpenKeyExW(instances, name, 0, KEY_READ, &instance) != ERROR_SUCCESS) continue;
    found = Value(instance, L"CLSID") == kCameraClsid && Value(instance, L"Model") == WideFromAnsi(model);
    RegCloseKey(instance);
  }
  RegCloseKey(instances);
  return found;
}

// The text values of one instance key, by name.
using Values = std::vector<std::pair<std::wstring, std::wstring>>;

Values AllValues(HKEY key) {
  Values out;
  wchar_t name[256];
  for (DWORD i = 0;; ++i) {
    DWORD length = 256;
    if (RegEnumValueW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    out.emplace_back(name, Value(key, name));
  }
  return out;
}

// The virtual camera's instances now, each with its values.
std::vector<std::pair<std::wstring, Values>> OurInstances() {
  std::vector<std::pair<std::wstring, Values>> out;
  HKEY instances;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kInstances, 0, KEY_READ, &instances) != ERROR_SUCCESS) return out;
  wchar_t name[256];
  for (DWORD i = 0;; ++i) {
    DWORD length = 256;
    if (RegEnumKeyExW(instances, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    HKEY instance;
    if (RegOpenKeyExW(instances, name, 0, KEY_READ, &instance) != ERROR_SUCCESS) continue;
    if (Value(instance, L"CLSID") == kCameraClsid) out.emplace_back(name, AllValues(instance));
    RegCloseKey(instance);
  }
  RegCloseKey(instances);
  return out;
}

// What this run added, removed once: at the end, or from the console's
// handler when the run is interrupted.
std::mutex g_lock;
InstallFn g_install = nullptr;
std::wstring g_removal;
// With a recording: its path as registered, and the virtual camera's
// instances there were before, taken out for the run so that the DLL finds
// only the recorded cameras (as the Linux host hides real ones), and put
// back as they were afterwards.
std::wstring g_recording;
std::vector<std::pair<std::wstring, Values>> g_before;

void SetInstances(bool restore) {
  HKEY instances;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kInstances, 0, KEY_READ | KEY_WRITE, &instances) != ERROR_SUCCESS) return;
  if (!restore) {
    for (const auto& b : g_before) RegDeleteKeyW(instances, b.first.c_str());
    RegCloseKey(instances);
    return;
  }
  for (const auto& [name, values] : OurInstances()) {
    for (const auto& v : values) {
      if (v.first == L"Recording" && v.second == g_recording) RegDeleteKeyW(instances, name.c_str());
    }
  }
  for (const auto& [name, values] : g_before) {
    HKEY instance;
    if (RegCreateKeyExW(instances, name.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &instance, nullptr) !=
        ERROR_SUCCESS) {
      continue;
    }
    for (const auto& v : values) {
      RegSetValueExW(instance, v.first.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(v.second.c_str()),
                     static_cast<DWORD>((v.second.size() + 1) * sizeof(wchar_t)));
    }
    RegCloseKey(instance);
  }
  RegCloseKey(instances);
}

void RemoveAdded() {
  std::lock_guard<std::mutex> lock(g_lock);
  if (!g_install || g_removal.empty()) return;
  if (!g_recording.empty()) SetInstances(true);
  // Removes the run's tagged cameras, and the server once none of its cameras is left.
  g_install(FALSE, g_removal.c_str());
  g_removal.clear();
  g_recording.clear();
  g_before.clear();
}

BOOL WINAPI OnConsoleEvent(DWORD) {
  RemoveAdded();
  return FALSE;  // and then the default: the process ends
}

// The filter from tessera's own folder (or TESSERA_CAMERA), with its DllInstall.
InstallFn LoadFilter(HMODULE* module, std::string* error) {
  const char* env = std::getenv("TESSERA_CAMERA");
  std::string path = env && *env ? env : OwnFolder() + "TesseraVirtualCamera.dll";
  *module = LoadLibraryA(path.c_str());
  if (!*module) {
    *error = "cannot load the virtual camera " + path + " (error " + std::to_string(GetLastError()) + ")";
    return nullptr;
  }
  auto install = reinterpret_cast<InstallFn>(reinterpret_cast<void*>(GetProcAddress(*module, "DllInstall")));
  if (!install) *error = path + " is not the virtual camera";
  return install;
}

std::string HexText(HRESULT hr) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(hr));
  return hex;
}

}  // namespace

struct EmulatedCamera::Impl {
  HMODULE module = nullptr;
  char model = 'A';
  ViolationsFn violations = nullptr;
  ReplayReportFn replayReport = nullptr;
};

EmulatedCamera::EmulatedCamera() : m_impl(std::make_unique<Impl>()) {}

EmulatedCamera::~EmulatedCamera() {
  RemoveAdded();
  SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
}

bool EmulatedCamera::Start(const std::string& model, const std::string& stateDir, std::string* error) {
  m_impl->model = model.empty() ? 'A' : model[0];
  InstallFn install = LoadFilter(&m_impl->module, error);
  if (!install) return false;
  m_impl->violations = reinterpret_cast<ViolationsFn>(
      reinterpret_cast<void*>(GetProcAddress(m_impl->module, "TesseraCameraViolations")));
  // A registered camera of this model serves, unless the state is to be kept in a folder of the run's own.
  if (stateDir.empty() && Registered(std::string(1, m_impl->model))) return true;
  auto checkState = reinterpret_cast<CheckStateFn>(
      reinterpret_cast<void*>(GetProcAddress(m_impl->module, "TesseraCameraCheckState")));
  char why[1024] = {};
  if (!stateDir.empty() && checkState && !checkState(stateDir.c_str(), why, sizeof why)) {
    *error = why;
    return false;
  }

  char tag[16];
  std::snprintf(tag, sizeof tag, "%lx", GetCurrentProcessId());
  std::string cmd = std::string("models=") + m_impl->model + ";tag=" + tag;
  if (!stateDir.empty()) {
    char full[MAX_PATH];
    DWORD n = GetFullPathNameA(stateDir.c_str(), MAX_PATH, full, nullptr);
    cmd += ";state=" + (n && n < MAX_PATH ? std::string(full, n) : stateDir);
  }
  {
    std::lock_guard<std::mutex> lock(g_lock);
    g_install = install;
    g_removal = WideFromAnsi(std::string("tag=") + tag);
  }
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
  HRESULT hr = install(TRUE, WideFromAnsi(cmd).c_str());
  if (FAILED(hr)) {
    RemoveAdded();
    *error = "cannot register the virtual camera (" + HexText(hr) +
             "); machine-wide registration needs administrator rights";
    return false;
  }
  return true;
}

bool EmulatedCamera::StartReplay(const std::string& recording, std::string* error) {
  if (FILE* f = std::fopen(recording.c_str(), "rb")) {
    std::fclose(f);
  } else {
    *error = "cannot read the recording " + recording;
    return false;
  }
  InstallFn install = LoadFilter(&m_impl->module, error);
  if (!install) return false;
  m_impl->replayReport = reinterpret_cast<ReplayReportFn>(
      reinterpret_cast<void*>(GetProcAddress(m_impl->module, "TesseraCameraReplayReport")));
  // The filter opens the file again whenever a host binds one of its cameras.
  char full[MAX_PATH];
  DWORD n = GetFullPathNameA(recording.c_str(), MAX_PATH, full, nullptr);
  std::string path = n && n < MAX_PATH ? std::string(full, n) : recording;
  char tag[16];
  std::snprintf(tag, sizeof tag, "%lx", GetCurrentProcessId());
  {
    std::lock_guard<std::mutex> lock(g_lock);
    g_install = install;
    g_removal = WideFromAnsi(std::string("tag=") + tag);
    g_recording = WideFromAnsi(path);
    g_before = OurInstances();
    SetInstances(false);
  }
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
  // A session without a camera (a sim-status run's) registers none: the DLL
  // then finds no camera, as it found none when it was recorded.
  tessera::recording::Session session;
  std::string reason;
  if (tessera::recording::ReadSessionHeader(path, &session, &reason)) {
    bool camera = false;
    for (const auto& d : session.devices) camera = camera || !d.model.empty();
    if (!camera) return true;
  }
  HRESULT hr = install(TRUE, WideFromAnsi("recording=" + path).c_str());
  if (FAILED(hr)) {
    RemoveAdded();
    // A file the filter cannot use it names on standard error itself.
    *error = hr == HRESULT_FROM_WIN32(ERROR_FILE_CORRUPT)
                 ? "the recording " + recording + " cannot be replayed"
                 : "cannot register the virtual camera (" + HexText(hr) +
                       "); machine-wide registration needs administrator rights";
    return false;
  }
  return true;
}

std::string EmulatedCamera::ReplayReport() const {
  if (!m_impl->replayReport) return "";
  char text[16384] = {};
  int left = m_impl->replayReport(text, sizeof text);
  if (*text) return text;
  if (left > 0) {
    return "replay: " + std::to_string(left) + " recorded exchange" + (left == 1 ? " was" : "s were") +
           " not asked for";
  }
  return "";
}

std::vector<std::string> EmulatedCamera::Violations() const {
  std::vector<std::string> out;
  if (!m_impl->violations) return out;
  char text[16384] = {};
  if (m_impl->violations(m_impl->model, text, sizeof text) <= 0) return out;
  std::string line;
  for (const char* p = text; *p; ++p) {
    if (*p == '\n') {
      out.push_back(line);
      line.clear();
    } else {
      line += *p;
    }
  }
  return out;
}

// The filter reports state errors itself, on standard error, when it binds.
std::string EmulatedCamera::StateError() const { return ""; }

}  // namespace tessera::cli
