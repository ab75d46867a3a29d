/*
 * Keeps one slot per fault point behind one lock: ArmFault fills a slot, FaultFires uses it up and
 * ClearFaults empties them all.
 */
#include "platform/posix/testing/Faults.h"

#include <mutex>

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

bool detail::FaultFires(FaultPoint point, uint32_t* value) {
  std::lock_guard<std::mutex> lock(g_faultLock);
  Fault& f = g_faults[static_cast<int>(point)];
  if (!f.armed) return false;
  // With skip at 2, two calls pass and the third fires.
  if (f.skip > 0) {
    --f.skip;
    return false;
  }
  // Disarmed on firing, so later calls pass until ArmFault runs again.
  f.armed = false;
  *value = f.value;
  return true;
}

void ArmFault(FaultPoint point, uint32_t value, unsigned skip) {
  std::lock_guard<std::mutex> lock(g_faultLock);
  Fault& f = g_faults[static_cast<int>(point)];
  f.armed = true;
  f.value = value;
  f.skip = skip;
}

void ClearFaults() {
  std::lock_guard<std::mutex> lock(g_faultLock);
  for (Fault& f : g_faults) f = Fault{};
}

}  // namespace tessera::platform
