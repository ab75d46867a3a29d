// The sleep log: the layer's pauses are counted; tests may turn real sleeping
// off so that a paced transfer runs at full speed while its pauses are still
// observed.
#pragma once

#include <cstdint>

#include "platform/linux/Hooks.h"

namespace tessera::platform {

struct SleepLog {
  uint64_t calls = 0;
  uint64_t zeroCalls = 0;
  uint64_t totalMs = 0;
  uint64_t callsOf15 = 0;
};
TESSERA_PLATFORM_CXX SleepLog Sleeps();
TESSERA_PLATFORM_CXX void ResetSleeps();
TESSERA_PLATFORM_CXX void SetRealSleep(bool enabled);

}  // namespace tessera::platform
