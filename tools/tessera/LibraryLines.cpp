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

void LibraryLines::End() {
  std::fflush(stdout);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::lock_guard<std::mutex> lock(m_lock);
  m_progress->End();
}

void LibraryLines::Run() {
  std::string line;
  char buf[4096];
  ssize_t n;
  while ((n = read(m_read, buf, sizeof buf)) > 0) {
    for (ssize_t i = 0; i < n; ++i) {
      if (buf[i] != '\n') {
        line += buf[i];
        continue;
      }
      Line(line);
      line.clear();
    }
  }
  if (!line.empty()) Line(line);
}

void LibraryLines::Line(const std::string& line) {
  std::lock_guard<std::mutex> lock(m_lock);
  if (m_ctx.options.verbose) std::fprintf(stderr, "  | %s\n", line.c_str());
  m_progress->Line(line);
}

}  // namespace tessera::cli
