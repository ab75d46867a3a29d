// Bytes written out as they travel: Hex("34 05 01 00 | 00 00 00 00 | 02 ...").
// Pairs of hex digits, one byte each; spaces and '|' only separate. A final
// "..." fills the message with zeros up to its 52 bytes. Rows written this
// way do not repeat the code's packet arithmetic, so they catch a mistake
// that a generated row would make alike.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

inline std::vector<uint8_t> Hex(const char* text, size_t fill = 52) {
  std::vector<uint8_t> out;
  auto digit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10; };
  for (const char* p = text; *p;) {
    if (*p == ' ' || *p == '|') {
      ++p;
    } else if (std::strncmp(p, "...", 3) == 0) {
      if (out.size() > fill) ADD_FAILURE() << "more than " << fill << " bytes in " << text;
      out.resize(fill, 0);
      p += 3;
    } else if (std::isxdigit(static_cast<unsigned char>(p[0])) && std::isxdigit(static_cast<unsigned char>(p[1]))) {
      out.push_back(static_cast<uint8_t>(digit(p[0]) * 16 + digit(p[1])));
      p += 2;
    } else {
      ADD_FAILURE() << "not a hex row at '" << p << "' in " << text;
      break;
    }
  }
  return out;
}
