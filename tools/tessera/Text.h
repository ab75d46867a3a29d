// Checks on the texts a user hands to tessera, and JSON strings.
#pragma once

#include <string>

namespace tessera::cli {

bool IsValidUtf8(const std::string& text);
// A C0 or C1 control character, DEL or NUL anywhere in valid UTF-8 text.
bool HasControlCharacter(const std::string& text);
// A JSON string literal: valid UTF-8 passes, control characters are escaped
// and bytes that are not UTF-8 become U+FFFD, so the output always parses.
std::string JsonString(const std::string& text);

}  // namespace tessera::cli
