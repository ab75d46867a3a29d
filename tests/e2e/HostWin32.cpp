// The end-to-end host on Windows (run under Wine): the DLL loaded with
// LoadLibrary and called by ordinal as the application calls it, the virtual
// camera filter registered in the prefix (the system device enumerator finds
// it), and the process's handle table and the filter's live objects for what
// a call left behind.
#include <windows.h>
#include <objbase.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "ImportPatch.h"
#include "platform/win32/WideText.h"
#include "Host.h"
#include "support/Files.h"
#include "support/win32/VirtualCamera.h"

namespace e2e {
namespace {

Exports g_lib;
HMODULE g_module = nullptr;

tessera::camera::VirtualCameraClient g_camera;
using support::HandleCount;
using tessera::cli::PatchImport;

// The pull's 15 ms pauses are counted, not waited: the DLL's import of Sleep
// is pointed at this one, which passes every other pause through.
std::atomic<int> g_pauses15{0};
VOID(WINAPI* g_realSleep)(DWORD) = nullptr;
VOID WINAPI CountingSleep(DWORD ms) {
  if (ms == 15) {
    ++g_pauses15;
    return;
  }
  g_realSleep(ms);
}



HRESULT Install(const std::string& command) {
  return g_camera.Install(TRUE, tessera::wintext::WideFromUtf8(command).c_str());
}

}  // namespace

std::string Start() {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  const char* path = std::getenv("TESSERA_DLL");
  g_module = LoadLibraryA(path ? path : "TesseraBackEndDLL.dll");
  if (!g_module) return "the DLL did not load";
  g_lib.found = tessera::FindExports(&g_lib, [](int ordinal, const char*) {
    return reinterpret_cast<void*>(GetProcAddress(g_module, MAKEINTRESOURCEA(ordinal)));
  });
  if (g_lib.found != 15) return std::to_string(g_lib.found) + " of the 15 exports found by ordinal";
  void* original = nullptr;
  if (!PatchImport(g_module, "KERNEL32.dll", "Sleep", reinterpret_cast<void*>(&CountingSleep), &original)) {
    return "the DLL's Sleep import was not found";
  }
  g_realSleep = reinterpret_cast<VOID(WINAPI*)(DWORD)>(original);
  if (!support::LoadVirtualCamera(&g_camera)) return "the virtual camera did not load";
  g_camera.Install(FALSE, L"");
  return "";
}

void Finish() {
  if (g_camera.Install) g_camera.Install(FALSE, L"");
  CoUninitialize();
}

const Exports& Lib() { return g_lib; }

bool Plug(const std::string& models, const std::string& options, const std::string& state) {
  UnplugAll();
  if (g_camera.Reset(options.c_str()) != S_OK) return false;
  return Install("models=" + models + (state.empty() ? "" : ";state=" + state)) == S_OK;
}

void UnplugAll() {
  if (!g_camera.Complete()) return;
  g_camera.Install(FALSE, L"");
  g_camera.Reset("");
}

int32_t PlugRecording(const std::string& path) {
  UnplugAll();
  return Install("recording=" + path);
}

std::string ReplayDeviation(size_t* remaining) {
  char text[4096] = {};
  const int n = g_camera.ReplayReport(text, sizeof text);
  *remaining = n < 0 ? 0 : static_cast<size_t>(n);
  return n < 0 ? "no recording registered" : text;
}

std::vector<std::string> Violations(char model) { return g_camera.Violations(model); }

std::vector<Transfer> Transcript(char model) {
  // Each transfer: the direction byte, the selector (4 bytes, little-endian), the 52 bytes.
  const int n = g_camera.Transcript(model, nullptr, 0);
  std::vector<Transfer> out;
  if (n <= 0) return out;
  std::vector<unsigned char> raw(static_cast<size_t>(n) * 57);
  g_camera.Transcript(model, raw.data(), static_cast<int>(raw.size()));
  for (int i = 0; i < n; ++i) {
    const unsigned char* p = raw.data() + i * 57;
    out.push_back({p[0] != 0, p[1] | (p[2] << 8) | (p[3] << 16) | (static_cast<unsigned>(p[4]) << 24),
                   std::vector<uint8_t>(p + 5, p + 57)});
  }
  return out;
}

void ClearTranscript(char model) { g_camera.ClearTranscript(model); }

int Pauses15() { return g_pauses15.load(); }
void ResetPauses() { g_pauses15 = 0; }

Holdings Held() { return {HandleCount(), g_camera.LiveObjects()}; }

void ThreadBegin() { CoInitializeEx(nullptr, COINIT_MULTITHREADED); }
void ThreadEnd() { CoUninitialize(); }

std::wstring CameraModulePath() {
  wchar_t path[MAX_PATH];
  DWORD n = GetModuleFileNameW(g_camera.module, path, MAX_PATH);
  return std::wstring(path, n);
}

// Wine's Z: is the Unix root. The source folder's path is UTF-8 (a clone may
// sit on a path with letters outside ASCII); the camera takes the code page's.
std::string Recording(const char* name) {
  return testfiles::Native(std::string("Z:") + TESSERA_RECORDINGS + "/" + name);
}

}  // namespace e2e
