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
