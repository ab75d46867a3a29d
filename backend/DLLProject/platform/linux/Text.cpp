// The port's text conversions on Linux. The code page here is UTF-8; invalid
// input converts as Windows converts UTF-8 with flags 0: each maximal
// ill-formed subsequence, and each unpaired surrogate, becomes U+FFFD.
#include <cstring>
#include <string>

#include "camera/Utf8.h"
#include "platform/Port.h"
#include "platform/linux/Internal.h"

namespace {

using tessera::utf8::DecodeUtf16;
using tessera::utf8::Encode;

size_t WideLength(const WCHAR* s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

// Converts n bytes into at most cap units at out (none written when out is
// null): the units the text takes, or -1 when they do not fit.
long Utf8Into(const unsigned char* s, size_t n, WCHAR* out, size_t cap) {
  size_t count = 0;
  for (size_t i = 0; i < n;) {
    const char32_t cp = tessera::utf8::Decode(s, n, i);
    WCHAR units[2];
    size_t k = 1;
    if (cp >= 0x10000) {
      units[0] = static_cast<WCHAR>(0xD800 + ((cp - 0x10000) >> 10));
      units[1] = static_cast<WCHAR>(0xDC00 + ((cp - 0x10000) & 0x3FF));
      k = 2;
    } else {
      units[0] = static_cast<WCHAR>(cp);
    }
    if (out) {
      if (count + k > cap) return -1;
      for (size_t j = 0; j < k; ++j) out[count + j] = units[j];
    }
    count += k;
  }
  return static_cast<long>(count);
}

}  // namespace

namespace tessera::platform::detail {

std::string Utf16ToUtf8(const WCHAR* s) {
  std::string out;
  const size_t n = WideLength(s);
  for (size_t i = 0; i < n;) {
    char buf[4];
    out.append(buf, Encode(DecodeUtf16(s, n, i), buf));
  }
  return out;
}

std::u16string Utf8ToUtf16(const std::string& text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  std::u16string out(static_cast<size_t>(Utf8Into(s, text.size(), nullptr, 0)), u'\0');
  Utf8Into(s, text.size(), &out[0], out.size());
  return out;
}

}  // namespace tessera::platform::detail

namespace tessera::port {

int AnsiToWide(const char* szText, WCHAR* pwszOut, int cchOut) {
  if (!szText || cchOut < 0 || (cchOut > 0 && !pwszOut)) {
    SetError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const auto* s = reinterpret_cast<const unsigned char*>(szText);
  const long count = Utf8Into(s, std::strlen(szText) + 1, cchOut > 0 ? pwszOut : nullptr,
                              static_cast<size_t>(cchOut));
  if (count < 0) {
    SetError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  return static_cast<int>(count);
}

int WideToAnsi(const WCHAR* pwszText, char* szOut, int cbOut) {
  if (!pwszText || cbOut < 0 || (cbOut > 0 && !szOut)) {
    SetError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const size_t n = WideLength(pwszText) + 1;
  size_t count = 0;
  for (size_t i = 0; i < n;) {
    char buf[4];
    const int k = Encode(DecodeUtf16(pwszText, n, i), buf);
    if (cbOut > 0) {
      if (count + k > static_cast<size_t>(cbOut)) {
        SetError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
      }
      std::memcpy(szOut + count, buf, k);
    }
    count += k;
  }
  return static_cast<int>(count);
}

}  // namespace tessera::port
