#include "platform/linux/Hooks.h"

namespace tessera::platform::detail {

const TestHooks* g_testHooks = nullptr;

void SetTestHooks(const TestHooks* hooks) {
  g_testHooks = hooks;
  // A yield is counted where the packet makes it (PortInline.h).
  tessera::port::detail::g_noteYield = hooks ? hooks->recordYield : nullptr;
}

}  // namespace tessera::platform::detail
