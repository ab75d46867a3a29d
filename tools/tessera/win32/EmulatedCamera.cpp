#include <windows.h>

#include <cstdlib>
#include <mutex>

#include "EmulatedCamera.h"

namespace tessera::cli {
namespace {

const wchar_t kInstances[] = L"Software\\Classes\\CLSID\\{860BB310-5D01-11D0-BD3B-00A0C911CE86}\\Instance";
const wchar_t kCameraClsid[] = L"{7E3A6D12-5C1B-4D2E-9F3A-1C2B3D4E5F60}";

using InstallFn = HRESULT(STDAPICALLTYPE*)(BOOL, LPCWSTR);
using ViolationsFn = int (*)(char, char*, int);
using CheckStateFn = int (*)(const char*, char*, int);

std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

std::string OwnFolder() {
  char path[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string p(path, n);
  size_t slash = p.find_last_of("\\/");
  return slash == std::string::npos ? "" : p.substr(0, slash + 1);
}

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
    found = Value(instance, L"CLSID") == kCameraClsid && Value(instance, L"Model") == Wide(model);
    RegCloseKey(instance);
  }
  RegCloseKey(instances);
  return found;
}

// What this run added, removed once: at the end, or from the console's
// handler when the run is interrupted.
std::mutex g_lock;
InstallFn g_install = nullptr;
std::wstring g_removal;

void RemoveAdded() {
  std::lock_guard<std::mutex> lock(g_lock);
  if (!g_install || g_removal.empty()) return;
  g_install(FALSE, g_removal.c_str());
  g_removal.clear();
}

BOOL WINAPI OnConsoleEvent(DWORD) {
  RemoveAdded();
  return FALSE;  // and then the default: the process ends
}

}  // namespace

struct EmulatedCamera::Impl {
  HMODULE module = nullptr;
  char model = 'A';
  ViolationsFn violations = nullptr;
};

EmulatedCamera::EmulatedCamera() : m_impl(std::make_unique<Impl>()) {}

EmulatedCamera::~EmulatedCamera() {
  RemoveAdded();
  SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
}

bool EmulatedCamera::Start(const std::string& model, const std::string& stateDir, std::string* error) {
  m_impl->model = model.empty() ? 'A' : model[0];
  const char* env = std::getenv("TESSERA_CAMERA");
  std::string path = env && *env ? env : OwnFolder() + "TesseraVirtualCamera.dll";
  m_impl->module = LoadLibraryA(path.c_str());
  if (!m_impl->module) {
    *error = "cannot load the virtual camera " + path + " (error " + std::to_string(GetLastError()) + ")";
    return false;
  }
  auto install = reinterpret_cast<InstallFn>(reinterpret_cast<void*>(GetProcAddress(m_impl->module, "DllInstall")));
  m_impl->violations = reinterpret_cast<ViolationsFn>(
      reinterpret_cast<void*>(GetProcAddress(m_impl->module, "TesseraCameraViolations")));
  if (!install) {
    *error = path + " is not the virtual camera";
    return false;
  }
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
    g_removal = Wide(std::string("tag=") + tag);
  }
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
  HRESULT hr = install(TRUE, Wide(cmd).c_str());
  if (FAILED(hr)) {
    RemoveAdded();
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(hr));
    *error = std::string("cannot register the virtual camera (") + hex +
             "); machine-wide registration needs administrator rights";
    return false;
  }
  return true;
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
