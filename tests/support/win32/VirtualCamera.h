// What the Windows tests share: the virtual camera's module with its
// registration and test controls (VirtualCameraClient.h), and the count of
// the handles a process holds, by which a call is seen to leave nothing behind.
#pragma once

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "VirtualCameraClient.h"

namespace support {

// The virtual camera's module, loaded as TESSERA_CAMERA names it (else by
// its name), with every export it has; false when it is not all there.
inline bool LoadVirtualCamera(tessera::camera::VirtualCameraClient* camera) {
  return camera->Load(tessera::camera::VirtualCameraClient::PathIn("")) && camera->Complete();
}

inline bool UnderWine() {
  return GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr;
}

// Wine (8) answers GetProcessHandleCount with 0 whatever the process holds,
// so there the handle table is asked for each handle value in turn; and its
// device enumerator leaves two registry keys open per enumeration, so under
// Wine keys are left out of the count (neither the DLL nor the filter opens a
// key during a call).
inline long HandleCount() {
  DWORD count = 0;
  if (!UnderWine() && GetProcessHandleCount(GetCurrentProcess(), &count)) return static_cast<long>(count);
  using QueryObject = LONG(NTAPI*)(HANDLE, int, PVOID, ULONG, PULONG);
  static const auto queryObject = reinterpret_cast<QueryObject>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQueryObject")));
  const int kObjectTypeInformation = 2;
  long n = 0;
  for (ULONG_PTR value = 4; value < 0x10000; value += 4) {
    DWORD flags;
    HANDLE h = reinterpret_cast<HANDLE>(value);
    if (!GetHandleInformation(h, &flags)) continue;
    alignas(8) unsigned char info[512];
    ULONG length = 0;
    if (queryObject && queryObject(h, kObjectTypeInformation, info, sizeof info, &length) == 0) {
      // The type's name: a counted UTF-16 string (length, maximum, then a
      // pointer at the pointer's alignment) at the start of the record.
      USHORT bytes;
      const wchar_t* name;
      std::memcpy(&bytes, info, sizeof bytes);
      std::memcpy(&name, info + sizeof(void*), sizeof name);
      if (bytes == 6 && std::wcsncmp(name, L"Key", 3) == 0) continue;
    }
    ++n;
  }
  return n;
}

}  // namespace support
