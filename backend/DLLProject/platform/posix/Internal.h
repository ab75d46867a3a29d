// Shared inside the Linux platform layer only.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "Testing.h"

namespace tessera::platform::detail {

extern std::atomic<long> g_handles;
extern std::atomic<long> g_views;
extern std::atomic<long> g_comObjects;
extern std::atomic<long> g_taskMemory;

// True (and the armed value in *value) when the fault armed for this point fires now.
bool FaultFires(FaultPoint point, uint32_t* value);

struct KernelObject {
  virtual ~KernelObject() = default;
};

HANDLE InsertHandle(std::shared_ptr<KernelObject> object);
std::shared_ptr<KernelObject> LookupHandle(HANDLE h);

template <typename T>
std::shared_ptr<T> LookupAs(HANDLE h) {
  return std::dynamic_pointer_cast<T>(LookupHandle(h));
}

// Windows error number for an errno, as the file calls report it.
DWORD Win32ErrorFromErrno(int err);

// UTF-8 and UTF-16 conversions, shared by the text calls and the file paths.
std::string Utf16ToUtf8(const WCHAR* s);

}  // namespace tessera::platform::detail
