// TesseraBackEndDLL.dll loaded at run time, every export found by ordinal.
#include <windows.h>

#include <cstdlib>

#include "Library.h"

namespace tessera::cli {
namespace {

// One pointer for each export, null until LoadBackEnd has filled it; the numbers at the right are
// the ordinals. The forwarding functions at the end call through these pointers without a test, so
// LoadBackEnd must have succeeded first.
struct Exports {
  PFN_TESSERA_PULL_OPT pullFile_opt = nullptr;                                        // 1
  PFN_TESSERA_STATUS GetDeviceStatus = nullptr, GetDeviceStatus_sim = nullptr;        // 2, 3
  PFN_TESSERA_TEXT SetDeviceTime = nullptr, SetPassword = nullptr;                    // 4, 5
  PFN_TESSERA_VOID StartSoftUpdate = nullptr, ToggleSSL = nullptr;                    // 6, 7
  PFN_TESSERA_TEXT VerifyPassword = nullptr;                                          // 8
  PFN_TESSERA_VOID WriteDebugLogs = nullptr, getDeviceType = nullptr;                 // 9, 10
  PFN_TESSERA_TEXT pullFile = nullptr;                                                // 11
  PFN_TESSERA_PULL_ARB pullFileArb = nullptr;                                         // 12
  PFN_TESSERA_TEXT pullFileDebug = nullptr, pullFileSysInfo = nullptr, pushFile = nullptr;  // 13-15
};
Exports g_exports;
HMODULE g_module = nullptr;

// MAKEINTRESOURCEA packs the ordinal into the name argument of GetProcAddress. The casts switch
// off type checking, so the ordinal and the type of fn have to be paired correctly by the caller.
// On failure fn becomes null.
template <typename T>
bool Find(HMODULE module, int ordinal, T& fn) {
  fn = reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(module, MAKEINTRESOURCEA(ordinal))));
  return fn != nullptr;
}

}  // namespace

// The folder of the running program with its last separator kept, so that a file name can be
// appended directly: C:\bin\tessera.exe gives C:\bin\. Empty when the path holds no separator.
std::string OwnFolder() {
  char path[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string p(path, n);
  size_t slash = p.find_last_of("\\/");
  return slash == std::string::npos ? "" : p.substr(0, slash + 1);
}

bool LoadBackEnd(std::string* error) {
  const char* env = std::getenv("TESSERA_DLL");
  // A TESSERA_DLL that is set but empty counts as not set.
  std::string path = env && *env ? env : OwnFolder() + "TesseraBackEndDLL.dll";
  HMODULE module = LoadLibraryA(path.c_str());
  if (!module) {
    *error = "cannot load " + path + " (error " + std::to_string(GetLastError()) + ")";
    return false;
  }
  g_module = module;
  Exports& e = g_exports;
  // The single & runs every lookup even after one has failed, where && would stop at the first; so
  // each pointer is set to what its own lookup found.
  bool all = Find(module, 1, e.pullFile_opt) & Find(module, 2, e.GetDeviceStatus) &
             Find(module, 3, e.GetDeviceStatus_sim) & Find(module, 4, e.SetDeviceTime) &
             Find(module, 5, e.SetPassword) & Find(module, 6, e.StartSoftUpdate) & Find(module, 7, e.ToggleSSL) &
             Find(module, 8, e.VerifyPassword) & Find(module, 9, e.WriteDebugLogs) &
             Find(module, 10, e.getDeviceType) & Find(module, 11, e.pullFile) & Find(module, 12, e.pullFileArb) &
             Find(module, 13, e.pullFileDebug) & Find(module, 14, e.pullFileSysInfo) & Find(module, 15, e.pushFile);
  if (!all) *error = path + " lacks one of the fifteen exports";
  return all;
}

void* BackEndModule() { return g_module; }

// From here on, plain functions with the names of the exports, so callers need not know that the
// library is loaded at run time.
int GetDeviceStatus(int* a, int* b, int* c, int* d) { return g_exports.GetDeviceStatus(a, b, c, d); }
int GetDeviceStatus_sim(int* a, int* b, int* c, int* d) { return g_exports.GetDeviceStatus_sim(a, b, c, d); }
int SetDeviceTime(const char* s) { return g_exports.SetDeviceTime(s); }
int SetPassword(const char* s) { return g_exports.SetPassword(s); }
int StartSoftUpdate() { return g_exports.StartSoftUpdate(); }
int ToggleSSL() { return g_exports.ToggleSSL(); }
int VerifyPassword(const char* s) { return g_exports.VerifyPassword(s); }
int WriteDebugLogs() { return g_exports.WriteDebugLogs(); }
int getDeviceType() { return g_exports.getDeviceType(); }
int pullFile(const char* s) { return g_exports.pullFile(s); }
int pullFileArb(const char* s, const char* n) { return g_exports.pullFileArb(s, n); }
int pullFileDebug(const char* s) { return g_exports.pullFileDebug(s); }
int pullFileSysInfo(const char* s) { return g_exports.pullFileSysInfo(s); }
int pushFile(const char* s) { return g_exports.pushFile(s); }
int pullFile_opt(const char* s, int k, const char* n) { return g_exports.pullFile_opt(s, k, n); }

}  // namespace tessera::cli
