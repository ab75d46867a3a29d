#include "LibraryLines.h"

#include <unistd.h>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include <chrono>

namespace tessera::cli {

LibraryLines::LibraryLines(Context& ctx) : m_ctx(ctx) {
  int fds[2];
#ifdef _WIN32
  const int piped = _pipe(fds, 65536, _O_BINARY);
#else
  const int piped = pipe(fds);
#endif
  if (piped == 0) {
    int saved = dup(1);
    m_ctx.out = fdopen(saved, "w");
    dup2(fds[1], 1);
#ifdef _WIN32
    _setmode(1, _O_BINARY);  // the library's lines arrive with plain line ends
#endif
    close(fds[1]);
    m_read = fds[0];
  }
  // Progress goes to standard error, so that the report alone is on standard output.
  m_progress = std::make_unique<Progress>(stderr, isatty(2) != 0, m_ctx.options.json);
  if (m_read >= 0) m_thread = std::thread([this] { Run(); });
}

LibraryLines::~LibraryLines() {
  std::fflush(stdout);
  if (m_read < 0) return;
  // Fd 1 back on the real output closes the pipe's write end, which ends the reader.
  dup2(fileno(m_ctx.out), 1);
  m_thread.join();
  close(m_read);
}

void LibraryLines::Begin(const std::string& what, uint64_t totalBytes, uint32_t bytesPerPacket) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_progress->Begin(what, totalBytes, bytesPerPacket);
}

void LibraryLines::Watch(std::function<void(const ProgressFigures&)> watch) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_progress->Watch(std::move(watch));
}

void LibraryLines::End() {
  std::fflush(stdout);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::lock_guard<std::mutex> lock(m_lock);
  m_progress->End();
}

void LibraryLines::Run() {
  // A push prints a line per packet: the lines are taken straight from the
  // read buffer, and the progress is locked once per read, not per line.
  std::string partial;  // a line cut by the end of a read
  partial.reserve(256);
  char buf[16384];
  ssize_t n;
  while ((n = read(m_read, buf, sizeof buf)) > 0) {
    std::lock_guard<std::mutex> lock(m_lock);
    std::string_view chunk(buf, static_cast<size_t>(n));
    size_t end;
    while ((end = chunk.find('\n')) != std::string_view::npos) {
      if (partial.empty()) {
        Line(chunk.substr(0, end));
      } else {
        partial.append(chunk.data(), end);
        Line(partial);
        partial.clear();
      }
      chunk.remove_prefix(end + 1);
    }
    partial.append(chunk.data(), chunk.size());
  }
  std::lock_guard<std::mutex> lock(m_lock);
  if (!partial.empty()) Line(partial);
}

// Called with m_lock held.
void LibraryLines::Line(std::string_view line) {
  if (m_ctx.options.verbose) std::fprintf(stderr, "  | %.*s\n", static_cast<int>(line.size()), line.data());
  m_progress->Line(line);
}

}  // namespace tessera::cli
