// Loading the test-only library installs its hooks in the layer, before any
// test runs, so that every object the layer makes is counted from the start.
#include "platform/linux/testing/Internal.h"
#include "platform/linux/testing/Testing.h"

namespace tessera::platform::testing {
namespace {

const detail::TestHooks kHooks{&g_armedFaults, &ArmedFaultFires, &Count, &RecordSleep, &RecordYield};

// Left in place at exit: nothing the hooks reach is torn down before the
// layer's last call.
struct Installer {
  Installer() { detail::SetTestHooks(&kHooks); }
} g_installer;

}  // namespace
}  // namespace tessera::platform::testing

namespace tessera::platform {
void SetHooksInstalled(bool installed) { detail::SetTestHooks(installed ? &testing::kHooks : nullptr); }
}  // namespace tessera::platform
