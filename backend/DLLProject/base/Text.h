// Text conversions between the ANSI code page and UTF-16.
#pragma once

#include "platform/Platform.h"

// ANSI code page -> UTF-16, into a new[] array the caller releases with delete[].
WCHAR* ToWChar(const char* text);
// UTF-16 -> ANSI code page, into a new[] array the caller releases with delete[].
char* ToChar(const WCHAR* text);

namespace tessera::testing {
// Makes the next conversion's array allocation fail, as memory exhaustion would.
void FailNextConversionAllocation();
}  // namespace tessera::testing
