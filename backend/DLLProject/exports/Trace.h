// The failure trace line and the text conversions every layer leans on.
#pragma once

#include "../platform/Platform.h"

// "Function[context]:message with HRESULT code" on standard output.
void TraceLog(const char* message, const char* context, HRESULT code);

// ANSI code page -> UTF-16, into a new[] array the caller releases with delete[].
WCHAR* ToWChar(const char* text);
// UTF-16 -> ANSI code page, into a new[] array the caller releases with delete[].
char* ToChar(const WCHAR* text);

namespace tessera::testing {
// Makes the next conversion's array allocation fail, as memory exhaustion would.
void FailNextConversionAllocation();
}  // namespace tessera::testing
