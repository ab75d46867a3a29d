// Shared inside the test-only library: what its table of hooks (Install.cpp)
// hands the layer.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/linux/Hooks.h"

namespace tessera::platform::testing {

extern std::atomic<int> g_armedFaults;
bool ArmedFaultFires(FaultPoint point, uint32_t* value);
void Count(detail::Counted what, long delta);
bool RecordSleep(DWORD ms);
void RecordYield();

}  // namespace tessera::platform::testing
