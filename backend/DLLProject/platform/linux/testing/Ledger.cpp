#include "platform/linux/testing/Ledger.h"

namespace tessera::platform {

namespace detail {
std::atomic<long> g_handles{0};
std::atomic<long> g_views{0};
std::atomic<long> g_comObjects{0};
std::atomic<long> g_taskMemory{0};
}  // namespace detail

LedgerCounts Ledger() {
  LedgerCounts c;
  c.handles = detail::g_handles;
  c.views = detail::g_views;
  c.comObjects = detail::g_comObjects;
  c.taskMemory = detail::g_taskMemory;
  return c;
}

}  // namespace tessera::platform
