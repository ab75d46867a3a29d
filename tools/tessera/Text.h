// Checks on the texts a user hands to tessera.
#pragma once

#include <string>

namespace tessera::cli {

bool IsValidUtf8(const std::string& text);
// A C0 or C1 control character, DEL or NUL anywhere in valid UTF-8 text.
bool HasControlCharacter(const std::string& text);
// The text with each byte that is not part of valid UTF-8 written as \xNN,
// for a message that quotes bytes from a file.
std::string EscapeInvalidUtf8(const std::string& text);

}  // namespace tessera::cli
