// The failure trace line every layer prints.
#pragma once

#include "platform/Platform.h"

// "Function[context]:message with HRESULT code" on standard output.
void TraceLog(const char* message, const char* context, HRESULT code);
