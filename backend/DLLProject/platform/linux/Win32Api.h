// The Linux layer's rooms under the Windows calls' names: kernel objects,
// files and their views, text and the last error, which the port
// (platform/Port.h, Port.cpp) is made of; the behaviour follows the
// documented Windows behaviour. The library's own code never includes this.
#pragma once

#ifdef _WIN32
#error "platform/linux is the Linux layer; Windows builds use the SDK"
#endif

#ifdef TESSERA_LIBRARY_CODE
#error "the library's own code asks the system through platform/Port.h, not through Windows calls"
#endif

#include <cstring>

#include "platform/linux/Vocabulary.h"

typedef struct _SECURITY_ATTRIBUTES SECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;

// Contracts where Linux differs from Windows. Every call below returns at once
// unless it says it blocks; failures leave a Windows error number in the
// thread's last error, mapped from errno where the layer meets the kernel:
// Errors.cpp for files, V4l2Errors.cpp for camera nodes (whose errno means
// something else).
//
// Per thread, as on Windows.
TESSERA_PLATFORM_API DWORD GetLastError(void);
TESSERA_PLATFORM_API void SetLastError(DWORD dwErrCode);
// Unnamed only (a name: ERROR_INVALID_PARAMETER). Recursive, owned per thread,
// abandoned when its owner ends: a robust pthread mutex.
TESSERA_PLATFORM_API HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES lpAttributes, BOOL bInitialOwner,
                                         LPCWSTR lpName);
// Not the owner: FALSE with ERROR_NOT_OWNER.
TESSERA_PLATFORM_API BOOL ReleaseMutex(HANDLE hMutex);
// Unnamed only, manual or auto reset.
TESSERA_PLATFORM_API HANDLE CreateEventW(LPSECURITY_ATTRIBUTES lpAttributes, BOOL bManualReset,
                                         BOOL bInitialState, LPCWSTR lpName);
TESSERA_PLATFORM_API BOOL SetEvent(HANDLE hEvent);
// Blocks up to the bound on a mutex or an event; any other handle: WAIT_FAILED
// with ERROR_INVALID_HANDLE. A mutex left by a thread that ended: WAIT_ABANDONED.
TESSERA_PLATFORM_API DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);
// Any handle; the object lives on while a wait still holds it.
TESSERA_PLATFORM_API BOOL CloseHandle(HANDLE hObject);
// Blocks; counted in the sleep log, and tests may turn the waiting off. Sleep(0) yields.
TESSERA_PLATFORM_API void Sleep(DWORD dwMilliseconds);

// ---- files and mappings ----------------------------------------------------------
#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define FILE_SHARE_READ 0x00000001u
#define FILE_SHARE_WRITE 0x00000002u
#define CREATE_NEW 1
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
#define OPEN_ALWAYS 4
#define TRUNCATE_EXISTING 5
#define FILE_ATTRIBUTE_NORMAL 0x00000080u
#define PAGE_READONLY 0x02u
#define FILE_MAP_READ 0x0004u

typedef struct _OVERLAPPED OVERLAPPED, *LPOVERLAPPED;

// UTF-16 path as UTF-8; no sharing is enforced. A folder: ERROR_ACCESS_DENIED;
// a missing folder: ERROR_PATH_NOT_FOUND, a missing file: ERROR_FILE_NOT_FOUND.
TESSERA_PLATFORM_API HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                                        LPSECURITY_ATTRIBUTES lpSecurityAttributes,
                                        DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes,
                                        HANDLE hTemplateFile);
// Also remembers the largest size reported, which a later mapping must cover.
TESSERA_PLATFORM_API DWORD GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh);
// Whole-file and read-only only (else ERROR_INVALID_PARAMETER). An empty file:
// ERROR_FILE_INVALID; a file shortened since its size was asked: ERROR_HANDLE_EOF.
TESSERA_PLATFORM_API HANDLE CreateFileMappingW(HANDLE hFile, LPSECURITY_ATTRIBUTES lpAttributes,
                                               DWORD flProtect, DWORD dwMaximumSizeHigh,
                                               DWORD dwMaximumSizeLow, LPCWSTR lpName);
// The view is a window of 64 KiB that slides along the file, not memory the
// size of the file: its bytes are reached only through CopyFromFileView. The
// first window is read here; a file shortened or written since the mapping
// was made: ERROR_HANDLE_EOF.
TESSERA_PLATFORM_API LPVOID MapViewOfFile(HANDLE hFileMappingObject, DWORD dwDesiredAccess,
                                          DWORD dwFileOffsetHigh, DWORD dwFileOffsetLow,
                                          SIZE_T dwNumberOfBytesToMap);
// Ours, not a Windows call: copies dwCount bytes of the file from dwOffset out
// of a view, reading the next window when they are not in this one. The file
// ended before the size the mapping saw, or was written to since:
// ERROR_HANDLE_EOF; past the mapping's end: ERROR_INVALID_PARAMETER.
TESSERA_PLATFORM_API BOOL CopyFromFileView(LPCVOID lpView, DWORD dwOffset, LPVOID lpBuffer, DWORD dwCount);
// Not a view of this layer: ERROR_INVALID_ADDRESS.
TESSERA_PLATFORM_API BOOL UnmapViewOfFile(LPCVOID lpBaseAddress);
// Ours, as on Windows: the view a push reads through CopyFromFileView. Here
// every view is already a window that slides along the file, and the mapping
// knows its size, so these are the whole-file view and its unmapping.
inline LPCVOID OpenFileView(HANDLE hMapping, DWORD) { return MapViewOfFile(hMapping, FILE_MAP_READ, 0, 0, 0); }
inline BOOL CloseFileView(LPCVOID lpView) { return UnmapViewOfFile(lpView); }
// Blocks until everything is written or a write fails; no overlapped I/O.
TESSERA_PLATFORM_API BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
                                    LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped);

// ---- text ----------------------------------------------------------------------------
// The ANSI code page of this platform is UTF-8.
#define CP_ACP 0
#define CP_UTF8 65001

// CP_ACP is UTF-8 here; flags must be 0. Ill-formed input becomes U+FFFD, as
// Windows converts UTF-8.
TESSERA_PLATFORM_API int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr,
                                             int cbMultiByte, LPWSTR lpWideCharStr, int cchWideChar);
// No default character may be given, as for UTF-8 on Windows.
TESSERA_PLATFORM_API int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr,
                                             int cchWideChar, LPSTR lpMultiByteStr, int cbMultiByte,
                                             LPCSTR lpDefaultChar, LPBOOL lpUsedDefaultChar);

// Wide-string helpers for the 16-bit WCHAR of this platform.
inline size_t wcslen(const WCHAR* s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}
inline const WCHAR* wcsstr(const WCHAR* haystack, const WCHAR* needle) {
  if (!*needle) return haystack;
  for (; *haystack; ++haystack) {
    const WCHAR* h = haystack;
    const WCHAR* n = needle;
    while (*h && *n && *h == *n) ++h, ++n;
    if (!*n) return haystack;
  }
  return nullptr;
}

// ---- COM -------------------------------------------------------------------------------
struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};
static_assert(sizeof(GUID) == 16, "GUID is 16 bytes");
typedef GUID IID;
typedef GUID CLSID;
typedef const GUID& REFGUID;
typedef const GUID& REFIID;
typedef const GUID& REFCLSID;

// GUIDs compare as 16 raw bytes.
inline bool operator==(REFGUID a, REFGUID b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }
inline bool operator!=(REFGUID a, REFGUID b) { return !(a == b); }

enum PIN_DIRECTION { PINDIR_INPUT = 0, PINDIR_OUTPUT = 1 };

