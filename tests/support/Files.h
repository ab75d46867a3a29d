// Scratch files for tests, on both platforms.
#pragma once

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "platform/Platform.h"
#ifdef _WIN32
#include "platform/win32/WideText.h"
#endif

namespace testfiles {

inline std::string TempDir() {
#ifdef _WIN32
  char buf[MAX_PATH];
  DWORD n = GetTempPathA(MAX_PATH, buf);
  return std::string(buf, n);
#else
  const char* t = getenv("TMPDIR");
  return std::string(t && *t ? t : "/tmp") + "/";
#endif
}

// A name no other test process uses: the process id alone is not enough under
// Wine, where prefixes of their own give out the same ids, and a file a
// process just deleted may still be pending deletion for the next one.
inline std::string UniquePath(const std::string& stem) {
  static int counter = 0;
  static const unsigned long token = std::random_device{}();
#ifdef _WIN32
  unsigned long pid = GetCurrentProcessId();
#else
  unsigned long pid = static_cast<unsigned long>(getpid());
#endif
  return TempDir() + "tessera_" + stem + "_" + std::to_string(pid) + "_" + std::to_string(token) + "_" +
         std::to_string(++counter);
}

inline void Write(const std::string& path, const std::vector<unsigned char>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<unsigned char> Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

inline bool Exists(const std::string& path) { return std::ifstream(path).good(); }

// Bytes 0, 1, 2, ... of a given length, with a seed so that files differ.
inline std::vector<unsigned char> Pattern(size_t n, unsigned seed = 7) {
  std::vector<unsigned char> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<unsigned char>((i * 31 + seed) & 0xFF);
  return v;
}

// Empty when the two are equal, else where they first differ: a failure
// names the place instead of printing two long files.
inline std::string Difference(const std::vector<unsigned char>& got, const std::vector<unsigned char>& want) {
  size_t n = got.size() < want.size() ? got.size() : want.size();
  for (size_t i = 0; i < n; ++i) {
    if (got[i] != want[i]) {
      return "byte " + std::to_string(i) + " is " + std::to_string(got[i]) + ", not " + std::to_string(want[i]);
    }
  }
  if (got.size() != want.size()) {
    return std::to_string(got.size()) + " bytes, not " + std::to_string(want.size());
  }
  return "";
}

// Programs here spell a path in the process's code page on Windows and in
// UTF-8 on Linux: a text given in UTF-8 so spelt, and such a path for
// std::filesystem (whose narrow paths on Windows are in neither).
inline std::string Native(const std::string& utf8) {
#ifdef _WIN32
  return tessera::wintext::AnsiFromWide(tessera::wintext::WideFromUtf8(utf8));
#else
  return utf8;
#endif
}
inline std::filesystem::path FsPath(const std::string& path) {
#ifdef _WIN32
  return std::filesystem::path(tessera::wintext::WideFromAnsi(path));
#else
  return std::filesystem::path(path);
#endif
}

// A path spelt in UTF-8 on both systems, for std::filesystem.
inline std::filesystem::path Utf8Path(const std::string& utf8) {
#ifdef _WIN32
  return std::filesystem::path(tessera::wintext::WideFromUtf8(utf8));
#else
  return std::filesystem::path(utf8);
#endif
}

inline std::basic_string<WCHAR> Wide(const std::string& ascii) {
  return std::basic_string<WCHAR>(ascii.begin(), ascii.end());
}

}  // namespace testfiles
