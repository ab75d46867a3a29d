#include "platform/linux/Hooks.h"

namespace tessera::platform::detail {

const TestHooks* g_testHooks = nullptr;

void SetTestHooks(const TestHooks* hooks) { g_testHooks = hooks; }

}  // namespace tessera::platform::detail
