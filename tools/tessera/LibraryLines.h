// Takes the library's lines off fd 1 (where the library writes them) and
// hands them to the progress display, or to standard error with --verbose.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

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
  void Line(std::string_view line);

  Context& m_ctx;
  int m_read = -1;
  std::thread m_thread;
  std::mutex m_lock;
  std::unique_ptr<Progress> m_progress;
};

}  // namespace tessera::cli
