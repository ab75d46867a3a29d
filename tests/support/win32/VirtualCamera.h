// What the Windows tests share: the virtual camera's module with its
// registration and test controls, and the count of the handles a process
// holds, by which a call is seen to leave nothing behind.
#pragma once

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace support {

struct VirtualCameraModule {
  HMODULE module = nullptr;
  HRESULT(STDAPICALLTYPE* Install)(BOOL, LPCWSTR) = nullptr;
  LONG (*LiveObjects)() = nullptr;
  HRESULT (*Reset)(const char*) = nullptr;
  int (*Violations)(char, char*, int) = nullptr;
  int (*Transcript)(char, unsigned char*, int) = nullptr;
  void (*ClearTranscript)(char) = nullptr;
  int (*ReplayReport)(char*, int) = nullptr;

  // TESSERA_CAMERA names the module; else it is looked for by its name.
  bool Load() {
    const char* path = std::getenv("TESSERA_CAMERA");
    module = LoadLibraryA(path ? path : "TesseraVirtualCamera.dll");
    if (!module) return false;
    Find(Install, "DllInstall");
    Find(LiveObjects, "TesseraCameraLiveObjects");
    Find(Reset, "TesseraCameraReset");
    Find(Violations, "TesseraCameraViolations");
    Find(Transcript, "TesseraCameraTranscript");
    Find(ClearTranscript, "TesseraCameraClearTranscript");
    Find(ReplayReport, "TesseraCameraReplayReport");
    return Complete();
  }
  bool Complete() const {
    return Install && LiveObjects && Reset && Violations && Transcript && ClearTranscript && ReplayReport;
  }

 private:
  template <typename T>
  void Find(T& fn, const char* name) {
    fn = reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  }
};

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
