// Captures what the code under test prints on file descriptor 1.
#pragma once

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <io.h>
#define TESSERA_DUP _dup
#define TESSERA_DUP2 _dup2
#define TESSERA_CLOSE _close
#else
#include <unistd.h>
#define TESSERA_DUP dup
#define TESSERA_DUP2 dup2
#define TESSERA_CLOSE close
#endif

class StdoutCapture {
 public:
  StdoutCapture() {
    fflush(stdout);
#ifdef _WIN32
    // Unique per process and capture: tests of several programs run at once,
    // and under Wine prefixes of their own give out the same process ids.
    static int s_count = 0;
    static const unsigned long s_token = std::random_device{}();
    char dir[MAX_PATH];
    DWORD n = GetTempPathA(MAX_PATH, dir);
    m_path = std::string(dir, n) + "tessera_capture_" + std::to_string(GetCurrentProcessId()) + "_" +
             std::to_string(s_token) + "_" + std::to_string(++s_count) + ".txt";
    m_file = fopen(m_path.c_str(), "w+b");
#else
    m_file = tmpfile();
#endif
    m_saved = TESSERA_DUP(fileno(stdout));
    TESSERA_DUP2(fileno(m_file), fileno(stdout));
  }
  ~StdoutCapture() { Text(); }
  StdoutCapture(const StdoutCapture&) = delete;
  StdoutCapture& operator=(const StdoutCapture&) = delete;

  // Everything printed so far; stops the capture.
  const std::string& Text() {
    if (!m_file) return m_text;
    fflush(stdout);
    TESSERA_DUP2(m_saved, fileno(stdout));
    TESSERA_CLOSE(m_saved);
    rewind(m_file);
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, m_file)) > 0) m_text.append(buf, n);
    fclose(m_file);
    m_file = nullptr;
#ifdef _WIN32
    remove(m_path.c_str());
#endif
    return m_text;
  }

  std::vector<std::string> Lines() {
    std::vector<std::string> lines;
    std::string line;
    for (char c : Text()) {
      if (c == '\r') continue;
      if (c == '\n') {
        lines.push_back(line);
        line.clear();
      } else {
        line += c;
      }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
  }

 private:
  FILE* m_file = nullptr;
  int m_saved = -1;
  std::string m_text;
  std::string m_path;
};
