// Shared inside the Linux platform layer only.
#pragma once

#ifdef TESSERA_LIBRARY_CODE
#error "the library's own code asks the system through platform/Port.h, not through the Linux layer's rooms"
#endif

#include <string>

#include "platform/linux/Vocabulary.h"

namespace tessera::platform::detail {

// ---- text (Text.cpp) ---------------------------------------------------------
// UTF-8 and UTF-16 conversions, shared by the port's text, the file paths and
// the recordings' device names.
std::string Utf16ToUtf8(const WCHAR* s);
std::u16string Utf8ToUtf16(const std::string& text);

}  // namespace tessera::platform::detail
