// The leak ledger: live objects of the Linux platform layer. A call that
// releases everything it obtained leaves the counts where they were.
#pragma once

#include "platform/linux/Hooks.h"

namespace tessera::platform {

struct LedgerCounts {
  long handles = 0;     // kernel objects, files and mappings
  long views = 0;       // mapped views
  long comObjects = 0;  // the port's device searches, bound devices and node controls
  long taskMemory = 0;  // blocks the layer handed out for the caller to free (none now)
  bool operator==(const LedgerCounts& o) const {
    return handles == o.handles && views == o.views && comObjects == o.comObjects &&
           taskMemory == o.taskMemory;
  }
  bool operator!=(const LedgerCounts& o) const { return !(*this == o); }
};
TESSERA_PLATFORM_CXX LedgerCounts Ledger();

}  // namespace tessera::platform
