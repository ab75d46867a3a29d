#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "EmulatedCamera.h"
#include "Library.h"
#include "VirtualCameraClient.h"
#include "VirtualCameraRegistry.h"
#include "platform/RegularFile.h"
#include "platform/win32/WideText.h"
#include "recording/SessionFile.h"

namespace tessera::cli {
namespace {

using wintext::WideFromAnsi;

namespace registry = camera::registry;
using InstallFn = HRESULT(STDAPICALLTYPE*)(BOOL, LPCWSTR);

// Whether the virtual camera of this model is registered already.
bool Registered(const std::string& model) {
  for (const auto& [name, values] : registry::CameraInstances()) {
    if (registry::ValueOf(values, L"Model") == WideFromAnsi(model)) return true;
  }
  return false;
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
std::vector<std::pair<std::wstring, registry::Values>> g_before;

void SetInstances(bool restore) {
  if (!restore) {
    for (const auto& b : g_before) registry::DeleteInstance(b.first);
    return;
  }
  for (const auto& [name, values] : registry::CameraInstances()) {
    if (registry::ValueOf(values, L"Recording") == g_recording) registry::DeleteInstance(name);
  }
  for (const auto& [name, values] : g_before) registry::WriteInstance(name, values);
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
bool LoadFilter(camera::VirtualCameraClient* filter, std::string* error) {
  const std::string path = camera::VirtualCameraClient::PathIn(OwnFolder());
  if (!filter->Load(path)) {
    *error = "cannot load the virtual camera " + path + " (error " + std::to_string(GetLastError()) + ")";
    return false;
  }
  if (!filter->Install) *error = path + " is not the virtual camera";
  return filter->Install != nullptr;
}

std::string HexText(HRESULT hr) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(hr));
  return hex;
}

}  // namespace

struct EmulatedCamera::Impl {
  camera::VirtualCameraClient filter;
  char model = 'A';
};

EmulatedCamera::EmulatedCamera() : m_impl(std::make_unique<Impl>()) {}

EmulatedCamera::~EmulatedCamera() {
  RemoveAdded();
  SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
}

bool EmulatedCamera::Start(const std::string& model, const std::string& stateDir, std::string* error) {
  m_impl->model = model.empty() ? 'A' : model[0];
  if (!LoadFilter(&m_impl->filter, error)) return false;
  const InstallFn install = m_impl->filter.Install;
  // A registered camera of this model serves, unless the state is to be kept in a folder of the run's own.
  if (stateDir.empty() && Registered(std::string(1, m_impl->model))) return true;
  const auto checkState = m_impl->filter.CheckState;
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
  if (FILE* f = files::OpenRegular(recording, files::Access::Read).stream) {
    std::fclose(f);
  } else {
    *error = "cannot read the recording " + recording;
    return false;
  }
  if (!LoadFilter(&m_impl->filter, error)) return false;
  const InstallFn install = m_impl->filter.Install;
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
    g_before = registry::CameraInstances();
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
  if (!m_impl->filter.ReplayReport) return "";
  char text[16384] = {};
  int left = m_impl->filter.ReplayReport(text, sizeof text);
  if (*text) return text;
  if (left > 0) {
    return "replay: " + std::to_string(left) + " recorded exchange" + (left == 1 ? " was" : "s were") +
           " not asked for";
  }
  return "";
}

std::vector<std::string> EmulatedCamera::Violations() const { return m_impl->filter.Violations(m_impl->model); }

// The filter reports state errors itself, on standard error, when it binds.
std::string EmulatedCamera::StateError() const { return ""; }

}  // namespace tessera::cli
