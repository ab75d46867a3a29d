// Ours, not Windows calls: a read-only view of a file mapping that maps a
// bounded window of it at a time and moves the window along as the bytes are
// asked for, so that a push's memory does not grow with its file. The file
// and its mapping stay open for the whole push (the caller holds them, and
// the view its own handle of the mapping), so Windows still keeps writers out
// and refuses to shorten the file.
#pragma once

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace tessera::platform::win32 {

// A multiple of the allocation granularity (64 KiB), at which windows start.
constexpr SIZE_T kFileViewWindow = 1024 * 1024;

struct FileView {
  HANDLE mapping = nullptr;
  ULONGLONG size = 0;   // bytes of the mapping the view reads
  DWORD granularity = 0;
  ULONGLONG start = 0;  // file offset of base[0]
  SIZE_T length = 0;
  const BYTE* base = nullptr;
};

inline void UnmapWindow(FileView& v) {
  if (v.base) UnmapViewOfFile(v.base);
  v.base = nullptr;
  v.length = 0;
}

// Maps the window holding `offset` (< size), the one before it unmapped first.
inline bool MapWindow(FileView& v, ULONGLONG offset) {
  UnmapWindow(v);
  const ULONGLONG start = offset - offset % v.granularity;
  const SIZE_T length = static_cast<SIZE_T>(std::min<ULONGLONG>(kFileViewWindow, v.size - start));
  void* p = MapViewOfFile(v.mapping, FILE_MAP_READ, static_cast<DWORD>(start >> 32),
                          static_cast<DWORD>(start & 0xFFFFFFFFu), length);
  if (!p) return false;
  v.base = static_cast<const BYTE*>(p);
  v.start = start;
  v.length = length;
  return true;
}

}  // namespace tessera::platform::win32

// A view of the first dwSize bytes of a read-only mapping; null with the
// last error set when its first window cannot be mapped.
inline LPCVOID OpenFileView(HANDLE hMapping, DWORD dwSize) {
  using tessera::platform::win32::FileView;
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  auto* v = new (std::nothrow) FileView;
  if (!v) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  v->size = dwSize;
  v->granularity = info.dwAllocationGranularity ? info.dwAllocationGranularity : 65536;
  if (!DuplicateHandle(GetCurrentProcess(), hMapping, GetCurrentProcess(), &v->mapping, 0, FALSE,
                       DUPLICATE_SAME_ACCESS)) {
    DWORD error = GetLastError();
    delete v;
    SetLastError(error);
    return nullptr;
  }
  // The first window now, so that a mapping that cannot be viewed fails
  // before anything is sent.
  if (dwSize > 0 && !tessera::platform::win32::MapWindow(*v, 0)) {
    DWORD error = GetLastError();
    CloseHandle(v->mapping);
    delete v;
    SetLastError(error);
    return nullptr;
  }
  return v;
}

// Copies dwCount bytes from dwOffset, mapping the next window when they are
// not in this one. Past the view's end: ERROR_INVALID_PARAMETER.
inline BOOL CopyFromFileView(LPCVOID lpView, DWORD dwOffset, LPVOID lpBuffer, DWORD dwCount) {
  auto* v = static_cast<tessera::platform::win32::FileView*>(const_cast<void*>(lpView));
  if (!v) {
    SetLastError(ERROR_INVALID_ADDRESS);
    return FALSE;
  }
  ULONGLONG offset = dwOffset;
  if (offset + dwCount > v->size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  BYTE* out = static_cast<BYTE*>(lpBuffer);
  while (dwCount > 0) {
    if (!v->base || offset < v->start || offset >= v->start + v->length) {
      if (!tessera::platform::win32::MapWindow(*v, offset)) return FALSE;
    }
    const SIZE_T at = static_cast<SIZE_T>(offset - v->start);
    const DWORD n = static_cast<DWORD>(std::min<ULONGLONG>(dwCount, v->length - at));
    std::memcpy(out, v->base + at, n);
    out += n;
    offset += n;
    dwCount -= n;
  }
  return TRUE;
}

inline BOOL CloseFileView(LPCVOID lpView) {
  auto* v = static_cast<tessera::platform::win32::FileView*>(const_cast<void*>(lpView));
  if (!v) {
    SetLastError(ERROR_INVALID_ADDRESS);
    return FALSE;
  }
  tessera::platform::win32::UnmapWindow(*v);
  CloseHandle(v->mapping);
  delete v;
  return TRUE;
}
