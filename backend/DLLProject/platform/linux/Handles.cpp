// The handle table of the Linux layer: every kernel object, file and mapping
// is reached through a handle value, as on Windows.
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "platform/linux/Internal.h"
#include "platform/linux/testing/Ledger.h"

namespace tessera::platform::detail {
namespace {

// Handle values are small multiples of 4, so that they fit the 32-bit handle
// fields of the kernel-streaming event records as on 32-bit Windows.
std::shared_mutex g_tableLock;
std::unordered_map<uintptr_t, std::shared_ptr<KernelObject>> g_table;
uintptr_t g_nextHandle = 4;

}  // namespace

HANDLE InsertHandle(std::shared_ptr<KernelObject> object) {
  std::unique_lock<std::shared_mutex> lock(g_tableLock);
  while (g_table.count(g_nextHandle) || g_nextHandle == 0) {
    g_nextHandle = (g_nextHandle + 4) & 0x7FFFFFFCu;
  }
  uintptr_t value = g_nextHandle;
  g_nextHandle = (g_nextHandle + 4) & 0x7FFFFFFCu;
  g_table.emplace(value, std::move(object));
  ++g_handles;
  return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<KernelObject> LookupHandle(HANDLE h) {
  std::shared_lock<std::shared_mutex> lock(g_tableLock);
  auto it = g_table.find(reinterpret_cast<uintptr_t>(h));
  return it == g_table.end() ? nullptr : it->second;
}

std::shared_mutex& HandleTableLock() { return g_tableLock; }

KernelObject* FindHandleLocked(HANDLE h) {
  auto it = g_table.find(reinterpret_cast<uintptr_t>(h));
  return it == g_table.end() ? nullptr : it->second.get();
}

}  // namespace tessera::platform::detail

using namespace tessera::platform::detail;

// Windows closes any handle the same way; the object goes when its last
// waiter lets go of it.
TESSERA_PLATFORM_API BOOL CloseHandle(HANDLE hObject) {
  std::shared_ptr<KernelObject> object;
  {
    std::unique_lock<std::shared_mutex> lock(g_tableLock);
    auto it = g_table.find(reinterpret_cast<uintptr_t>(hObject));
    if (it == g_table.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    object = std::move(it->second);
    g_table.erase(it);
    --g_handles;
  }
  return TRUE;
}
