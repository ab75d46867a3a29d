/* TesseraBackEndDLL: the camera back end's fifteen exports.
 *
 * Every camera export finds the camera, performs one operation and releases
 * it again; the result is negative on failure. The calling thread must have
 * initialised COM (Windows). On 32-bit Windows the exports carry these
 * ordinals and symbols:
 *   1 ?pullFile_opt@@YAHPBDH0@Z   2 _GetDeviceStatus@16   3 _GetDeviceStatus_sim@16
 *   4 SetDeviceTime  5 SetPassword  6 StartSoftUpdate  7 ToggleSSL  8 VerifyPassword
 *   9 WriteDebugLogs  10 getDeviceType  11 pullFile  12 pullFileArb  13 pullFileDebug
 *   14 pullFileSysInfo  15 pushFile
 * On 64-bit Windows the same ordinals carry undecorated names, and ordinal 1
 * the 64-bit C++ symbol: 1 ?pullFile_opt@@YAHPEBDH0@Z  2 GetDeviceStatus
 * 3 GetDeviceStatus_sim  4-15 as above.
 */
#ifndef TESSERA_BACKEND_H
#define TESSERA_BACKEND_H

/* TESSERA_BUILDING_DLL: compiling the library itself. TESSERA_STATIC: the
 * library's objects are linked into this program, nothing is imported. */

#if defined(_WIN32)
#define TESSERA_CDECL __cdecl
#define TESSERA_STDCALL __stdcall
#if defined(TESSERA_BUILDING_DLL) || defined(TESSERA_STATIC)
#define TESSERA_API
#else
#define TESSERA_API __declspec(dllimport)
#endif
#else
#define TESSERA_CDECL
#define TESSERA_STDCALL
#if defined(TESSERA_BUILDING_DLL)
#define TESSERA_API __attribute__((visibility("default")))
#else
#define TESSERA_API
#endif
#endif

/* Pull kinds of pullFile_opt. */
#define TESSERA_PULL_KIND_FILE 0
#define TESSERA_PULL_KIND_DEBUG 1
#define TESSERA_PULL_KIND_ARB 2
#define TESSERA_PULL_KIND_SYSINFO 3

#ifdef __cplusplus
extern "C" {
#endif

TESSERA_API int TESSERA_STDCALL GetDeviceStatus(int* pStatus, int* pPercent, int* pResult, int* pModel);
TESSERA_API int TESSERA_STDCALL GetDeviceStatus_sim(int* pStatus, int* pPercent, int* pResult, int* pModel);
TESSERA_API int TESSERA_CDECL SetDeviceTime(const char* szTime);
TESSERA_API int TESSERA_CDECL SetPassword(const char* szPassCode);
TESSERA_API int TESSERA_CDECL StartSoftUpdate(void);
TESSERA_API int TESSERA_CDECL ToggleSSL(void);
TESSERA_API int TESSERA_CDECL VerifyPassword(const char* szPassCode);
TESSERA_API int TESSERA_CDECL WriteDebugLogs(void);
TESSERA_API int TESSERA_CDECL getDeviceType(void);
TESSERA_API int TESSERA_CDECL pullFile(const char* szFilePath);
TESSERA_API int TESSERA_CDECL pullFileArb(const char* szFilePath, const char* szDeviceFile);
TESSERA_API int TESSERA_CDECL pullFileDebug(const char* szFilePath);
TESSERA_API int TESSERA_CDECL pullFileSysInfo(const char* szFilePath);
TESSERA_API int TESSERA_CDECL pushFile(const char* szFilePath);

#if !defined(_WIN32) || defined(TESSERA_BUILDING_DLL) || defined(TESSERA_STATIC)
/* On Windows exported only under its C++ symbol; find it by ordinal 1 or by
 * that name with GetProcAddress. */
TESSERA_API int TESSERA_CDECL pullFile_opt(const char* szFilePath, int nPullKind, const char* szDeviceFile);
#endif

#ifdef __cplusplus
}
#endif

#if defined(_MSC_VER) && defined(__cplusplus) && !defined(TESSERA_BUILDING_DLL) && !defined(TESSERA_STATIC)
__declspec(dllimport) int pullFile_opt(const char* szFilePath, int nPullKind, const char* szDeviceFile);
#endif

/* Function-pointer types for hosts that load the library at run time. */
typedef int(TESSERA_STDCALL* PFN_TESSERA_STATUS)(int*, int*, int*, int*);
typedef int(TESSERA_CDECL* PFN_TESSERA_TEXT)(const char*);
typedef int(TESSERA_CDECL* PFN_TESSERA_VOID)(void);
typedef int(TESSERA_CDECL* PFN_TESSERA_PULL_ARB)(const char*, const char*);
typedef int(TESSERA_CDECL* PFN_TESSERA_PULL_OPT)(const char*, int, const char*);

#endif /* TESSERA_BACKEND_H */
