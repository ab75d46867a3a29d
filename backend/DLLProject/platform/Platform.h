// The library's vocabulary: the base types and the result values by their
// Windows names and numbers. On Windows from the SDK; on Linux our own
// (platform/linux/Vocabulary.h), with no Windows function. What the library
// asks of the system is in platform/Port.h.
#pragma once

#ifdef _WIN32
#include "platform/win32/Win32Platform.h"
#else
#include "platform/linux/Vocabulary.h"
#endif

// Wide literals: WCHAR is wchar_t on Windows and char16_t on Linux.
#ifdef _WIN32
#define TESSERA_W(s) L##s
#else
#define TESSERA_W(s) u##s
#endif
