// Checks on the texts a user hands to tessera.
#pragma once

#include <string>

namespace tessera::cli {

bool IsValidUtf8(const std::string& text);
// A C0 or C1 control character, DEL or NUL anywhere in valid UTF-8 text.
bool HasControlCharacter(const std::string& text);

}  // namespace tessera::cli
