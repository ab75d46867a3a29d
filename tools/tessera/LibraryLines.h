// Takes the library's lines off fd 1 (where the library writes them) and
// hands them to the progress display, or to standard error with --verbose.
// On Windows fd 1 is a temporary file that a thread follows; elsewhere a pipe.
#pragma once

#include <cstdint>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "Context.h"
#include "Progress.h"

namespace tessera::cli {

class LibraryLines {
 public:
  // Moves the real standard output to ctx.out.
  explicit LibraryLines(Context& ctx);
  ~LibraryLines();
  LibraryLines(const LibraryLines&) = delete;
  LibraryLines& operator=(const LibraryLines&) = delete;

  void Begin(const std::string& what, uint64_t totalBytes, uint32_t bytesPerPacket);
  void End();
  // The figures of each transfer's progress, from the reader's thread (see Progress::Watch).
  void Watch(std::function<void(const ProgressFigures&)> watch);

 private:
  void Run();
  // Reads what is there and hands on its whole lines; what read returned.
  long Take(std::vector<char>& buf, std::string& partial);
  void Rewind(std::vector<char>& buf, std::string& partial);
  void Line(std::string_view line);
  static void LockOutput();
  static void UnlockOutput();

  Context& m_ctx;
  int m_read = -1;
  bool m_following = false;  // fd 1 is a file the reader follows
  int m_write = -1;          // that file, as the library writes it
  std::thread m_thread;
  std::mutex m_lock;  // the members below, and the progress
  std::condition_variable m_wake, m_caughtUp;
  bool m_closing = false, m_ended = false;
  bool m_kicked = false;  // End() is waiting: look again at once
  int64_t m_taken = 0;    // bytes read from the file since the start
  int64_t m_rewound = 0;  // of those, the ones before the file last started over
  int m_waiting = 0;      // calls of End() waiting for the reader
  uint64_t m_marksSent = 0, m_marksSeen = 0;  // End()'s marks in the pipe, written and read
  std::unique_ptr<Progress> m_progress;
};

}  // namespace tessera::cli
