// Fault points (platform/linux/Hooks.h names them): a test makes one of the
// layer's steps fail once, as the operating system might.
#pragma once

#include <cstdint>

#include "platform/linux/Hooks.h"

namespace tessera::platform {

// `value` is what the step fails with (Hooks.h says what for each point);
// `skip` lets that many calls pass first.
TESSERA_PLATFORM_CXX void ArmFault(FaultPoint point, uint32_t value, unsigned skip = 0);
TESSERA_PLATFORM_CXX void ClearFaults();

}  // namespace tessera::platform
