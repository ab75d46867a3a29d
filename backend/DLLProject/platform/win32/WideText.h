// The Windows programs' conversions between narrow and wide text, one pair
// per encoding, each named by the encoding its narrow side is in:
// - Ansi: the process's code page, the one its arguments arrive in and in
//   which fopen and the -A functions take a path (UTF-8 in tessera.exe,
//   whose manifest asks for it);
// - Utf8: what a recording holds, whatever the process's code page.
// Widening a narrow text byte by byte is right for neither: it sign-extends
// every byte past 0x7F into a character that no code page maps back.
#pragma once

#ifndef _WIN32
#error "platform/win32 builds only for Windows"
#endif

#include <windows.h>

#include <string>

namespace tessera::wintext {

namespace detail {

inline std::wstring Widen(UINT codePage, const std::string& text) {
  if (text.empty()) return std::wstring();
  const int size = static_cast<int>(text.size());
  const int n = MultiByteToWideChar(codePage, 0, text.data(), size, nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(codePage, 0, text.data(), size, &out[0], n);
  return out;
}

inline std::string Narrow(UINT codePage, const wchar_t* text) {
  if (!text || !*text) return std::string();
  const int n = WideCharToMultiByte(codePage, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return std::string();
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(codePage, 0, text, -1, &out[0], n, nullptr, nullptr);
  out.resize(static_cast<size_t>(n - 1));  // without the terminator
  return out;
}

}  // namespace detail

inline std::wstring WideFromAnsi(const std::string& text) { return detail::Widen(CP_ACP, text); }
inline std::string AnsiFromWide(const wchar_t* text) { return detail::Narrow(CP_ACP, text); }
inline std::string AnsiFromWide(const std::wstring& text) { return AnsiFromWide(text.c_str()); }

inline std::wstring WideFromUtf8(const std::string& text) { return detail::Widen(CP_UTF8, text); }
inline std::string Utf8FromWide(const wchar_t* text) { return detail::Narrow(CP_UTF8, text); }
inline std::string Utf8FromWide(const std::wstring& text) { return Utf8FromWide(text.c_str()); }

}  // namespace tessera::wintext
