#include "Text.h"

#include <cstdint>

namespace tessera::cli {

namespace {

// Length of the UTF-8 sequence at s[i], or 0 when it is not one.
size_t SequenceAt(const std::string& s, size_t i, uint32_t* codePoint) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  size_t n = s.size();
  unsigned char c = p[i];
  size_t len;
  uint32_t cp;
  if (c < 0x80) {
    *codePoint = c;
    return 1;
  } else if (c >= 0xC2 && c <= 0xDF) {
    len = 2, cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3, cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4, cp = c & 0x07;
  } else {
    return 0;
  }
  if (i + len > n) return 0;
  for (size_t k = 1; k < len; ++k) {
    if ((p[i + k] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (p[i + k] & 0x3F);
  }
  // No overlong forms, no surrogates, nothing past U+10FFFF.
  if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
      (cp >= 0xD800 && cp <= 0xDFFF))
    return 0;
  *codePoint = cp;
  return len;
}

}  // namespace

bool IsValidUtf8(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    uint32_t cp;
    size_t len = SequenceAt(text, i, &cp);
    if (!len) return false;
    i += len;
  }
  return true;
}

bool HasControlCharacter(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    uint32_t cp;
    size_t len = SequenceAt(text, i, &cp);
    if (!len) return false;
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return true;
    i += len;
  }
  return false;
}

}  // namespace tessera::cli
