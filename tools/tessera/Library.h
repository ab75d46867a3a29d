// The library's exports as tessera calls them. On Linux the linked library;
// on Windows TesseraBackEndDLL.dll, loaded at run time with its exports
// found by ordinal, as the management application finds them.
#pragma once

#include <string>

#include "TesseraBackEnd.h"

namespace tessera::cli {

#ifdef _WIN32
// Loads the DLL from tessera's own folder (or TESSERA_DLL); false, with the
// reason, when it or one of its exports is missing.
bool LoadBackEnd(std::string* error);
// The folder tessera.exe lives in, with a trailing backslash.
std::string OwnFolder();
// The loaded DLL (after LoadBackEnd): its HMODULE.
void* BackEndModule();

int GetDeviceStatus(int* pStatus, int* pPercent, int* pResult, int* pModel);
int GetDeviceStatus_sim(int* pStatus, int* pPercent, int* pResult, int* pModel);
int SetDeviceTime(const char* szTime);
int SetPassword(const char* szPassCode);
int StartSoftUpdate();
int ToggleSSL();
int VerifyPassword(const char* szPassCode);
int WriteDebugLogs();
int getDeviceType();
int pullFile(const char* szFilePath);
int pullFileArb(const char* szFilePath, const char* szDeviceFile);
int pullFileDebug(const char* szFilePath);
int pullFileSysInfo(const char* szFilePath);
int pushFile(const char* szFilePath);
int pullFile_opt(const char* szFilePath, int nPullKind, const char* szDeviceFile);
#else
inline bool LoadBackEnd(std::string*) { return true; }

using ::GetDeviceStatus;
using ::GetDeviceStatus_sim;
using ::SetDeviceTime;
using ::SetPassword;
using ::StartSoftUpdate;
using ::ToggleSSL;
using ::VerifyPassword;
using ::WriteDebugLogs;
using ::getDeviceType;
using ::pullFile;
using ::pullFileArb;
using ::pullFileDebug;
using ::pullFileSysInfo;
using ::pushFile;
using ::pullFile_opt;
#endif

}  // namespace tessera::cli
