// Text conversion on Linux. The ANSI code page here is UTF-8; invalid input
// converts as Windows converts UTF-8 with flags 0: each maximal ill-formed
// subsequence, and each unpaired surrogate, becomes U+FFFD.
#include <cstring>
#include <string>

#include "Internal.h"

using namespace tessera::platform::detail;

namespace {

// Stands in for input that cannot be decoded, so bad text never makes a conversion fail.
constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at s[i], advancing i past what it consumed.
char32_t DecodeUtf8(const unsigned char* s, size_t n, size_t& i) {
  // Callers keep i below n. The lead byte gives the length and the top bits, and each later byte
  // adds six more: E2 82 AC takes cp through 0x2 and 0x82 to 0x20AC and moves i by 3. i moves by
  // at least one on every path, so the callers' loops end.
  unsigned char b = s[i];
  if (b < 0x80) {
    ++i;
    return b;
  }
  int len;
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
  char32_t cp;
  // C0 and C1 are left out because they could only start an overlong form of a one-byte character.
  if (b >= 0xC2 && b <= 0xDF) {
    len = 2, cp = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3, cp = b & 0x0F;
    // A lower second byte would be overlong: E0 9F BF would give 0x7FF, which fits in two bytes.
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;  // no surrogates
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4, cp = b & 0x07;
    if (b == 0xF0) lo = 0x90;
    // F4 90 80 80 would give 0x110000, one past the last code point.
    if (b == 0xF4) hi = 0x8F;
  } else {
    ++i;
    return kReplacement;
  }
  size_t k = 1;
  for (; k < static_cast<size_t>(len); ++k) {
    if (i + k >= n) break;
    unsigned char c = s[i + k];
    unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    // The offending byte is not consumed, as it may start the next character: E2 82 41 gives one
    // U+FFFD for the first two bytes, then the letter A.
    if (c < l || c > h) break;
    cp = (cp << 6) | (c & 0x3F);
  }
  i += k;
  return k == static_cast<size_t>(len) ? cp : kReplacement;
}

// Decodes one code point of UTF-16 at s[i], advancing i.
char32_t DecodeUtf16(const WCHAR* s, size_t n, size_t& i) {
  char32_t u = s[i++];
  if (u >= 0xD800 && u <= 0xDBFF) {
    // Without a low surrogate next, only the high one is consumed and the following unit is
    // decoded by itself.
    if (i < n && s[i] >= 0xDC00 && s[i] <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      return 0x10000 + ((u - 0xD800) << 10) + (s[i++] - 0xDC00);
    }
    return kReplacement;
  }
  if (u >= 0xDC00 && u <= 0xDFFF) return kReplacement;
  return u;
}

// Returns the number of bytes put in out, which gets no terminator. Values from DecodeUtf16 are
// never surrogates or above 0x10FFFF, so four bytes are enough.
int EncodeUtf8(char32_t cp, char out[4]) {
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

bool KnownCodePage(UINT cp) { return cp == CP_ACP || cp == CP_UTF8; }

}  // namespace

namespace tessera::platform::detail {

// Needs a terminated string; the terminator is not copied.
std::string Utf16ToUtf8(const WCHAR* s) {
  std::string out;
  size_t n = wcslen(s);
  for (size_t i = 0; i < n;) {
    char buf[4];
    out.append(buf, EncodeUtf8(DecodeUtf16(s, n, i), buf));
  }
  return out;
}

}  // namespace tessera::platform::detail

TESSERA_PLATFORM_API int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr,
                                             int cbMultiByte, LPWSTR lpWideCharStr,
                                             int cchWideChar) {
  if (!KnownCodePage(CodePage) || dwFlags != 0 || !lpMultiByteStr || cbMultiByte == 0 ||
      cchWideChar < 0 || (cchWideChar > 0 && !lpWideCharStr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // A negative length takes in the terminator, which is then converted and counted. With an
  // explicit length nothing is added, so the output ends in a null only if the input did.
  size_t n = cbMultiByte < 0 ? std::strlen(lpMultiByteStr) + 1 : static_cast<size_t>(cbMultiByte);
  const auto* s = reinterpret_cast<const unsigned char*>(lpMultiByteStr);
  size_t count = 0;
  for (size_t i = 0; i < n;) {
    char32_t cp = DecodeUtf8(s, n, i);
    WCHAR units[2];
    int k = 1;
    if (cp >= 0x10000) {
      // 0x1F600 less 0x10000 is 0xF600; its top bits 0x3D give D83D and its low ten bits 0x200
      // give DE00.
      units[0] = static_cast<WCHAR>(0xD800 + ((cp - 0x10000) >> 10));
      units[1] = static_cast<WCHAR>(0xDC00 + ((cp - 0x10000) & 0x3FF));
      k = 2;
    } else {
      units[0] = static_cast<WCHAR>(cp);
    }
    // A capacity of 0 is a size query: the loop only counts, and the output pointer may be null.
    if (cchWideChar > 0) {
      // Checked for the whole character before storing, so a surrogate pair is never split.
      // Characters stored earlier stay in the buffer after a failure.
      if (count + k > static_cast<size_t>(cchWideChar)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
      }
      for (int j = 0; j < k; ++j) lpWideCharStr[count + j] = units[j];
    }
    count += k;
  }
  return static_cast<int>(count);
}

TESSERA_PLATFORM_API int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr,
                                             int cchWideChar, LPSTR lpMultiByteStr, int cbMultiByte,
                                             LPCSTR lpDefaultChar, LPBOOL lpUsedDefaultChar) {
  // As for UTF-8 on Windows, no default character may be given.
  if (!KnownCodePage(CodePage) || dwFlags != 0 || !lpWideCharStr || cchWideChar == 0 ||
      cbMultiByte < 0 || (cbMultiByte > 0 && !lpMultiByteStr) || lpDefaultChar ||
      lpUsedDefaultChar) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  size_t n = cchWideChar < 0 ? wcslen(lpWideCharStr) + 1 : static_cast<size_t>(cchWideChar);
  size_t count = 0;
  for (size_t i = 0; i < n;) {
    char buf[4];
    int k = EncodeUtf8(DecodeUtf16(lpWideCharStr, n, i), buf);
    if (cbMultiByte > 0) {
      // k covers the whole encoded character, so a full buffer never ends in the middle of one.
      if (count + k > static_cast<size_t>(cbMultiByte)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
      }
      std::memcpy(lpMultiByteStr + count, buf, k);
    }
    count += k;
  }
  return static_cast<int>(count);
}
