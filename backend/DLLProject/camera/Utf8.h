// The project's one UTF-8 codec, portable and header-only: the Linux layer's
// text conversions and tessera's checks of what a user types both use it.
// (It lives on this floor because every side links it.)
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tessera::utf8 {

constexpr char32_t kReplacement = 0xFFFD;

struct Decoded {
  char32_t codePoint;  // valid only when `valid`
  size_t length;       // bytes consumed: the sequence, or its maximal ill-formed start
  bool valid;
};

// The sequence at s[i] (i < n). Well-formed means no overlong form, no
// surrogate and nothing past U+10FFFF; an ill-formed one consumes its
// maximal subpart, as Windows converts it (one U+FFFD each).
constexpr Decoded DecodeAt(const unsigned char* s, size_t n, size_t i) {
  const unsigned char b = s[i];
  if (b < 0x80) return {b, 1, true};
  size_t len = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
  char32_t cp = 0;
  if (b >= 0xC2 && b <= 0xDF) {
    len = 2, cp = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3, cp = b & 0x0F;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4, cp = b & 0x07;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    return {0, 1, false};
  }
  size_t k = 1;
  for (; k < len; ++k) {
    if (i + k >= n) break;
    const unsigned char c = s[i + k];
    if (c < (k == 1 ? lo : 0x80) || c > (k == 1 ? hi : 0xBF)) break;
    cp = (cp << 6) | (c & 0x3F);
  }
  return k == len ? Decoded{cp, len, true} : Decoded{0, k, false};
}

// One code point, U+FFFD for an ill-formed sequence; advances i.
constexpr char32_t Decode(const unsigned char* s, size_t n, size_t& i) {
  const Decoded d = DecodeAt(s, n, i);
  i += d.length;
  return d.valid ? d.codePoint : kReplacement;
}

// The text with each byte of an ill-formed sequence written as \xNN: for a
// message that quotes bytes from a file, which may not be text.
inline std::string EscapeIllFormed(const std::string& text) {
  static const char kHex[] = "0123456789abcdef";
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const Decoded d = DecodeAt(s, text.size(), i);
    if (d.valid) {
      out.append(text, i, d.length);
    } else {
      for (size_t k = 0; k < d.length; ++k) out += {'\\', 'x', kHex[s[i + k] >> 4], kHex[s[i + k] & 15]};
    }
    i += d.length;
  }
  return out;
}

// Up to four bytes into `out`; returns their number.
inline int Encode(char32_t cp, char out[4]) {
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (cp >> 18));
  out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

// One code point of UTF-16 at s[i], U+FFFD for an unpaired surrogate; advances i.
template <typename Unit>
char32_t DecodeUtf16(const Unit* s, size_t n, size_t& i) {
  const char32_t u = static_cast<char32_t>(s[i++]);
  if (u >= 0xD800 && u <= 0xDBFF) {
    if (i < n && s[i] >= 0xDC00 && s[i] <= 0xDFFF) {
      return 0x10000 + ((u - 0xD800) << 10) + (static_cast<char32_t>(s[i++]) - 0xDC00);
    }
    return kReplacement;
  }
  if (u >= 0xDC00 && u <= 0xDFFF) return kReplacement;
  return u;
}

}  // namespace tessera::utf8
