/*
 * Keeps one single-shot fault per FaultPoint in a table behind a mutex, with an atomic count of
 * armed entries that the test hooks also point to.
 */
#include "platform/linux/testing/Faults.h"

#include <mutex>

#include "platform/linux/testing/Internal.h"

namespace tessera::platform {
namespace {

struct Fault {
  bool armed = false;
  uint32_t value = 0;
  unsigned skip = 0;
};
std::mutex g_faultLock;
Fault g_faults[static_cast<int>(FaultPoint::kCount)];

}  // namespace

std::atomic<int> testing::g_armedFaults{0};

bool testing::ArmedFaultFires(FaultPoint point, uint32_t* value) {
  std::lock_guard<std::mutex> lock(g_faultLock);
  Fault& f = g_faults[static_cast<int>(point)];
  if (!f.armed) return false;
  // Armed with skip 2, the first two calls pass and the third fires.
  if (f.skip > 0) {
    --f.skip;
    return false;
  }
  f.armed = false;
  g_armedFaults.fetch_sub(1);
  *value = f.value;
  return true;
}

void ArmFault(FaultPoint point, uint32_t value, unsigned skip) {
  std::lock_guard<std::mutex> lock(g_faultLock);
  Fault& f = g_faults[static_cast<int>(point)];
  // Re-arming an armed point replaces its value and skip but must not count it twice, since firing
  // subtracts just one.
  if (!f.armed) testing::g_armedFaults.fetch_add(1);
  f.armed = true;
  f.value = value;
  f.skip = skip;
}

void ClearFaults() {
  std::lock_guard<std::mutex> lock(g_faultLock);
  for (Fault& f : g_faults) f = Fault{};
  testing::g_armedFaults.store(0);
}

}  // namespace tessera::platform
