// What both systems' handlers share: the file to remove on interruption,
// kept in fixed storage that a signal handler or console handler may read.
#include "Interrupt.h"

#include <atomic>
#include <cstring>

namespace tessera::cli {
namespace {

char g_removePath[4096];
std::atomic<bool> g_remove{false};

}  // namespace

void RemoveOnInterrupt(const char* path) {
  g_remove = false;
  if (!path || std::strlen(path) >= sizeof g_removePath) return;
  std::strcpy(g_removePath, path);
  g_remove = true;
}

namespace detail {
const char* PathToRemove() { return g_remove.load() ? g_removePath : nullptr; }
}  // namespace detail

}  // namespace tessera::cli
