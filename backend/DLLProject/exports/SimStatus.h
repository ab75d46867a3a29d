#pragma once

namespace tessera::testing {
// Closes and forgets the simulated-status stream, as at load.
void ResetSimulatedStatus();
}  // namespace tessera::testing
