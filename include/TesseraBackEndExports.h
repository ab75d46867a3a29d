// The fifteen exports of TesseraBackEnd.h in one table, for the project's
// programs that load the library at run time (tessera.exe, the test hosts):
// each export's ordinal, its symbol on this target, and the function pointer
// it fills. C++, and not installed: an application uses TesseraBackEnd.h.
#pragma once

#include <type_traits>

#include "TesseraBackEnd.h"

namespace tessera {

constexpr int kExportCount = 15;

struct BackEndExports {
  PFN_TESSERA_PULL_OPT pullFile_opt = nullptr;                                   // 1
  PFN_TESSERA_STATUS GetDeviceStatus = nullptr, GetDeviceStatus_sim = nullptr;   // 2, 3
  PFN_TESSERA_TEXT SetDeviceTime = nullptr, SetPassword = nullptr;               // 4, 5
  PFN_TESSERA_VOID StartSoftUpdate = nullptr, ToggleSSL = nullptr;               // 6, 7
  PFN_TESSERA_TEXT VerifyPassword = nullptr;                                     // 8
  PFN_TESSERA_VOID WriteDebugLogs = nullptr, getDeviceType = nullptr;            // 9, 10
  PFN_TESSERA_TEXT pullFile = nullptr;                                           // 11
  PFN_TESSERA_PULL_ARB pullFileArb = nullptr;                                    // 12
  PFN_TESSERA_TEXT pullFileDebug = nullptr, pullFileSysInfo = nullptr, pushFile = nullptr;  // 13-15
};

// visit(ordinal, symbol, pointer) for each export, in the order of the
// ordinals. The symbols are the ones the header's comment lists.
template <typename Exports, typename Visit>
void ForEachExport(Exports& e, Visit&& visit) {
#if defined(_WIN64)
  visit(1, "?pullFile_opt@@YAHPEBDH0@Z", e.pullFile_opt);
  visit(2, "GetDeviceStatus", e.GetDeviceStatus);
  visit(3, "GetDeviceStatus_sim", e.GetDeviceStatus_sim);
#elif defined(_WIN32)
  visit(1, "?pullFile_opt@@YAHPBDH0@Z", e.pullFile_opt);
  visit(2, "_GetDeviceStatus@16", e.GetDeviceStatus);
  visit(3, "_GetDeviceStatus_sim@16", e.GetDeviceStatus_sim);
#else
  visit(1, "pullFile_opt", e.pullFile_opt);
  visit(2, "GetDeviceStatus", e.GetDeviceStatus);
  visit(3, "GetDeviceStatus_sim", e.GetDeviceStatus_sim);
#endif
  visit(4, "SetDeviceTime", e.SetDeviceTime);
  visit(5, "SetPassword", e.SetPassword);
  visit(6, "StartSoftUpdate", e.StartSoftUpdate);
  visit(7, "ToggleSSL", e.ToggleSSL);
  visit(8, "VerifyPassword", e.VerifyPassword);
  visit(9, "WriteDebugLogs", e.WriteDebugLogs);
  visit(10, "getDeviceType", e.getDeviceType);
  visit(11, "pullFile", e.pullFile);
  visit(12, "pullFileArb", e.pullFileArb);
  visit(13, "pullFileDebug", e.pullFileDebug);
  visit(14, "pullFileSysInfo", e.pullFileSysInfo);
  visit(15, "pushFile", e.pushFile);
}

// Fills every pointer with find(ordinal, symbol) (a void*, nullptr when the
// export is not there); returns how many were found.
template <typename Find>
int FindExports(BackEndExports* e, Find&& find) {
  int found = 0;
  ForEachExport(*e, [&](int ordinal, const char* symbol, auto& fn) {
    fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(find(ordinal, symbol));
    found += fn != nullptr;
  });
  return found;
}

}  // namespace tessera
