// The one place that knows the operating system.
//
// The library is written against the Windows operations by their Windows
// names. On Windows they come from the SDK; on Linux from our own layer in
// platform/posix, which stands in for the Windows system DLLs.
#pragma once

#ifdef _WIN32
#include "platform/win32/Win32Platform.h"
#else
#include "platform/posix/Win32Api.h"
#endif

// Wide literals: WCHAR is wchar_t on Windows and char16_t on Linux.
#ifdef _WIN32
#define TESSERA_W(s) L##s
#else
#define TESSERA_W(s) u##s
#endif

// A GUID from the flat list of its parts, as the STATIC_ initialisers of the
// kernel-streaming names give it: GuidFromParts(STATIC_KSNODETYPE_VIDEO_STREAMING).
constexpr GUID GuidFromParts(unsigned long d1, unsigned short d2, unsigned short d3, unsigned char b0,
                             unsigned char b1, unsigned char b2, unsigned char b3, unsigned char b4,
                             unsigned char b5, unsigned char b6, unsigned char b7) {
  return GUID{static_cast<decltype(GUID::Data1)>(d1), d2, d3, {b0, b1, b2, b3, b4, b5, b6, b7}};
}

// The thread's last error as a result. An error the platform failed to set
// must not turn a failure into success, so none reads as E_FAIL.
inline HRESULT LastErrorResult() {
  DWORD dwError = GetLastError();
  return dwError == 0 ? E_FAIL : HRESULT_FROM_WIN32(dwError);
}
