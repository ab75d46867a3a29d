// TesseraBackEndDLL.dll loaded at run time, every export found by ordinal.
#include <windows.h>

#include <cstdlib>

#include "Library.h"
#include "TesseraBackEndExports.h"

namespace tessera::cli {
namespace {

tessera::BackEndExports g_exports;
HMODULE g_module = nullptr;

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
  std::string path = env && *env ? env : OwnFolder() + "TesseraBackEndDLL.dll";
  HMODULE module = LoadLibraryA(path.c_str());
  if (!module) {
    *error = "cannot load " + path + " (error " + std::to_string(GetLastError()) + ")";
    return false;
  }
  g_module = module;
  const bool all = tessera::FindExports(&g_exports, [module](int ordinal, const char*) {
    return reinterpret_cast<void*>(GetProcAddress(module, MAKEINTRESOURCEA(ordinal)));
  }) == tessera::kExportCount;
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
