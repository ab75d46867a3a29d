// Windows: the SDK headers, plus what MinGW-w64 does not declare.
#pragma once

#ifndef _WIN32
#error "platform/win32 builds only for Windows"
#endif

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <objbase.h>
#include <strmif.h>
#include <uuids.h>
#include <ks.h>
#include <ksproxy.h>
#include <ksmedia.h>

#include "platform/win32/KsTopologyInfo.h"

#include <cstring>

// Ours, not a Windows call: the bytes of a whole-file view, from dwOffset on.
// The Linux layer reads its views in windows; here the view is the file in
// memory, and it stays whole: Windows refuses to shorten a file while a view
// of it is mapped, and the push opens it without write sharing.
inline BOOL CopyFromFileView(LPCVOID lpView, DWORD dwOffset, LPVOID lpBuffer, DWORD dwCount) {
  std::memcpy(lpBuffer, static_cast<const BYTE*>(lpView) + dwOffset, dwCount);
  return TRUE;
}
