// Text conversion on Linux. The ANSI code page here is UTF-8; invalid input
// converts as Windows converts UTF-8 with flags 0: each maximal ill-formed
// subsequence, and each unpaired surrogate, becomes U+FFFD.
#include <cstring>
#include <string>

#include "Internal.h"
#include "camera/Utf8.h"

using namespace tessera::platform::detail;

namespace {

using tessera::utf8::DecodeUtf16;
using tessera::utf8::Encode;

char32_t DecodeUtf8(const unsigned char* s, size_t n, size_t& i) { return tessera::utf8::Decode(s, n, i); }
int EncodeUtf8(char32_t cp, char out[4]) { return Encode(cp, out); }

bool KnownCodePage(UINT cp) { return cp == CP_ACP || cp == CP_UTF8; }

}  // namespace

namespace tessera::platform::detail {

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
  size_t n = cbMultiByte < 0 ? std::strlen(lpMultiByteStr) + 1 : static_cast<size_t>(cbMultiByte);
  const auto* s = reinterpret_cast<const unsigned char*>(lpMultiByteStr);
  size_t count = 0;
  for (size_t i = 0; i < n;) {
    char32_t cp = DecodeUtf8(s, n, i);
    WCHAR units[2];
    int k = 1;
    if (cp >= 0x10000) {
      units[0] = static_cast<WCHAR>(0xD800 + ((cp - 0x10000) >> 10));
      units[1] = static_cast<WCHAR>(0xDC00 + ((cp - 0x10000) & 0x3FF));
      k = 2;
    } else {
      units[0] = static_cast<WCHAR>(cp);
    }
    if (cchWideChar > 0) {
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
