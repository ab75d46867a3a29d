/*
 * Keeps one atomic counter per counted kind, shared by all threads and moved by signed deltas; a
 * snapshot loads three counters one after another, so it is exact only while nothing else counts.
 */
#include "platform/linux/testing/Ledger.h"

#include "platform/linux/testing/Internal.h"

namespace tessera::platform {
namespace {

std::atomic<long> g_counts[static_cast<int>(detail::Counted::kCount)];

long CountOf(detail::Counted what) { return g_counts[static_cast<int>(what)]; }

}  // namespace

void testing::Count(detail::Counted what, long delta) { g_counts[static_cast<int>(what)] += delta; }

LedgerCounts Ledger() {
  LedgerCounts c;
  c.handles = CountOf(detail::Counted::Handles);
  c.views = CountOf(detail::Counted::Views);
  c.comObjects = CountOf(detail::Counted::ComObjects);
  return c;
}

}  // namespace tessera::platform
