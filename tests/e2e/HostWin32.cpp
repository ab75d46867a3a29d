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

#include "Host.h"

namespace e2e {
namespace {

Exports g_lib;
HMODULE g_module = nullptr;

// The virtual camera's module: registration and its test controls.
struct Camera {
  HMODULE module = nullptr;
  HRESULT(STDAPICALLTYPE* Install)(BOOL, LPCWSTR) = nullptr;
  LONG (*LiveObjects)() = nullptr;
  HRESULT (*Reset)(const char*) = nullptr;
  int (*Violations)(char, char*, int) = nullptr;
  int (*Transcript)(char, unsigned char*, int) = nullptr;
  void (*ClearTranscript)(char) = nullptr;
  int (*ReplayReport)(char*, int) = nullptr;

  template <typename T>
  void Find(T& fn, const char* name) {
    fn = reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  }
  void Load() {
    const char* path = std::getenv("TESSERA_CAMERA");
    module = LoadLibraryA(path ? path : "TesseraVirtualCamera.dll");
    if (!module) return;
    Find(Install, "DllInstall");
    Find(LiveObjects, "TesseraCameraLiveObjects");
    Find(Reset, "TesseraCameraReset");
    Find(Violations, "TesseraCameraViolations");
    Find(Transcript, "TesseraCameraTranscript");
    Find(ClearTranscript, "TesseraCameraClearTranscript");
    Find(ReplayReport, "TesseraCameraReplayReport");
  }
  bool Complete() const {
    return Install && LiveObjects && Reset && Violations && Transcript && ClearTranscript && ReplayReport;
  }
} g_camera;

template <typename T>
void Find(T& fn, int ordinal) {
  fn = reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(g_module, MAKEINTRESOURCEA(ordinal))));
  g_lib.found += fn != nullptr;
}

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

// Replaces `function` of `dll` in the import table of `module`.
bool PatchImport(HMODULE module, const char* dll, const char* function, void* replacement, void** original) {
  BYTE* base = reinterpret_cast<BYTE*>(module);
  auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
  auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  for (auto* imp = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); imp->Name; ++imp) {
    if (_stricmp(reinterpret_cast<char*>(base + imp->Name), dll) != 0) continue;
    auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + imp->OriginalFirstThunk);
    auto* thunks = reinterpret_cast<IMAGE_THUNK_DATA*>(base + imp->FirstThunk);
    for (; names->u1.AddressOfData; ++names, ++thunks) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      auto* byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      if (std::strcmp(reinterpret_cast<char*>(byName->Name), function) != 0) continue;
      DWORD old;
      VirtualProtect(&thunks->u1.Function, sizeof thunks->u1.Function, PAGE_READWRITE, &old);
      *original = reinterpret_cast<void*>(thunks->u1.Function);
      thunks->u1.Function = reinterpret_cast<ULONG_PTR>(replacement);
      VirtualProtect(&thunks->u1.Function, sizeof thunks->u1.Function, old, &old);
      return true;
    }
  }
  return false;
}

// Wine (8) answers GetProcessHandleCount with 0 whatever the process holds,
// so there the handle table is asked for each handle value in turn; and its
// device enumerator leaves two registry keys open per enumeration, so under
// Wine keys are left out of the count (neither the DLL nor the filter opens a
// key during a call).
bool UnderWine() { return GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr; }

long HandleCount() {
  DWORD count = 0;
  if (!UnderWine() && GetProcessHandleCount(GetCurrentProcess(), &count)) return static_cast<long>(count);
  using QueryObject = LONG(NTAPI*)(HANDLE, int, PVOID, ULONG, PULONG);
  static const auto queryObject = reinterpret_cast<QueryObject>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQueryObject")));
  const int kObjectTypeInformation = 2;
  long n = 0;
  for (ULONG_PTR value = 4; value < 0x10000; value += 4) {
    DWORD flags;
    HANDLE h = reinterpret_cast<HANDLE>(value);
    if (!GetHandleInformation(h, &flags)) continue;
    alignas(8) unsigned char info[512];
    ULONG length = 0;
    if (queryObject && queryObject(h, kObjectTypeInformation, info, sizeof info, &length) == 0) {
      // The type's name: a counted UTF-16 string (length, maximum, then a
      // pointer at the pointer's alignment) at the start of the record.
      USHORT bytes;
      const wchar_t* name;
      std::memcpy(&bytes, info, sizeof bytes);
      std::memcpy(&name, info + sizeof(void*), sizeof name);
      if (bytes == 6 && std::wcsncmp(name, L"Key", 3) == 0) continue;
    }
    ++n;
  }
  return n;
}

HRESULT Install(const std::string& command) {
  return g_camera.Install(TRUE, std::wstring(command.begin(), command.end()).c_str());
}

}  // namespace

std::string Start() {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  const char* path = std::getenv("TESSERA_DLL");
  g_module = LoadLibraryA(path ? path : "TesseraBackEndDLL.dll");
  if (!g_module) return "the DLL did not load";
  Find(g_lib.pullFile_opt, 1);
  Find(g_lib.GetDeviceStatus, 2);
  Find(g_lib.GetDeviceStatus_sim, 3);
  Find(g_lib.SetDeviceTime, 4);
  Find(g_lib.SetPassword, 5);
  Find(g_lib.StartSoftUpdate, 6);
  Find(g_lib.ToggleSSL, 7);
  Find(g_lib.VerifyPassword, 8);
  Find(g_lib.WriteDebugLogs, 9);
  Find(g_lib.getDeviceType, 10);
  Find(g_lib.pullFile, 11);
  Find(g_lib.pullFileArb, 12);
  Find(g_lib.pullFileDebug, 13);
  Find(g_lib.pullFileSysInfo, 14);
  Find(g_lib.pushFile, 15);
  if (g_lib.found != 15) return std::to_string(g_lib.found) + " of the 15 exports found by ordinal";
  void* original = nullptr;
  if (!PatchImport(g_module, "KERNEL32.dll", "Sleep", reinterpret_cast<void*>(&CountingSleep), &original)) {
    return "the DLL's Sleep import was not found";
  }
  g_realSleep = reinterpret_cast<VOID(WINAPI*)(DWORD)>(original);
  g_camera.Load();
  if (!g_camera.module || !g_camera.Complete()) return "the virtual camera did not load";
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

std::vector<std::string> Violations(char model) {
  char text[8192] = {};
  std::vector<std::string> out;
  if (g_camera.Violations(model, text, sizeof text) < 0) return out;
  std::string line;
  for (const char* c = text; *c; ++c) {
    if (*c == '\n') {
      out.push_back(line);
      line.clear();
    } else {
      line += *c;
    }
  }
  return out;
}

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

// Wine's Z: is the Unix root.
std::string Recording(const char* name) { return std::string("Z:") + TESSERA_RECORDINGS + "/" + name; }

}  // namespace e2e
