// The test-only library of the Linux platform layer (tessera_platform_testing,
// never installed): the leak ledger, the fault points and the sleep log.
// Nothing here exists in the Windows system DLLs; tests, the benchmark and the
// fuzz targets link it to observe and steer the layer, which it reaches
// through the layer's hooks (platform/linux/Hooks.h) as soon as it is loaded.
#pragma once

#include "platform/linux/testing/Faults.h"
#include "platform/linux/testing/Ledger.h"
#include "platform/linux/testing/Sleeps.h"

namespace tessera::platform {
// Takes the hooks out of the layer (false) and puts them back (true): the
// layer then runs as in an installed program, with no fault, nothing counted
// and real pauses. For a benchmark that weighs the library as it ships.
TESSERA_PLATFORM_CXX void SetHooksInstalled(bool installed);
}  // namespace tessera::platform
