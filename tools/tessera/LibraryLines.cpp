#include "LibraryLines.h"

#include <unistd.h>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#endif

#include <cerrno>
#include <chrono>

namespace tessera::cli {
namespace {

#ifdef _WIN32
// Under Wine each write to a pipe, and each read of one, is a request to the
// Wine server, and its C library writes every printf at once: a push's line
// per packet through a pipe cost many times the packet itself. So the
// library's lines go to a temporary file, which the reader follows from a
// handle of its own as it grows. fds[1] writes, fds[0] reads; the file goes
// when the writer's handles are closed.
bool OpenChannel(int fds[2]) {
  char dir[MAX_PATH], path[MAX_PATH];
  if (!GetTempPathA(MAX_PATH, dir) || !GetTempFileNameA(dir, "tsl", 0, path)) return false;
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  HANDLE w = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, share, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (w == INVALID_HANDLE_VALUE) {
    DeleteFileA(path);
    return false;
  }
  HANDLE r = CreateFileA(path, GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  fds[1] = _open_osfhandle(reinterpret_cast<intptr_t>(w), _O_BINARY);
  fds[0] = r == INVALID_HANDLE_VALUE ? -1 : _open_osfhandle(reinterpret_cast<intptr_t>(r), _O_BINARY | _O_RDONLY);
  if (fds[0] < 0 || fds[1] < 0) {
    if (fds[0] >= 0) close(fds[0]); else if (r != INVALID_HANDLE_VALUE) CloseHandle(r);
    if (fds[1] >= 0) close(fds[1]); else CloseHandle(w);
    return false;
  }
  return true;
}
#endif

int64_t Position(int fd) {
#ifdef _WIN32
  return _lseeki64(fd, 0, SEEK_CUR);
#else
  return lseek(fd, 0, SEEK_CUR);
#endif
}

// What read gives; at the end of a file followed, what was written since, so
// not through the C library's read, which keeps answering 0 once it saw the end.
long ReadSome(int fd, [[maybe_unused]] bool following, std::vector<char>& buf) {
#ifdef _WIN32
  if (following) {
    DWORD n = 0;
    if (!ReadFile(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), buf.data(), static_cast<DWORD>(buf.size()), &n,
                  nullptr)) {
      return -1;
    }
    return static_cast<long>(n);
  }
#endif
  return read(fd, buf.data(), static_cast<unsigned>(buf.size()));
}

// The reader waits this long for more lines at the end of the file.
constexpr std::chrono::milliseconds kFollowPause{4};
// End() waits this long for the reader to take more, each time it took some.
constexpr std::chrono::seconds kCatchUp{2};
// The file starts over once this much of it was read and nothing is left.
constexpr int64_t kRewindBytes = 4 << 20;
// What End() writes into the pipe after the library's last line: no line of the library's.
constexpr std::string_view kEndMark = "\x1etessera: the call's lines end here\x1e";

}  // namespace

LibraryLines::LibraryLines(Context& ctx) : m_ctx(ctx) {
  int fds[2];
#ifdef _WIN32
  m_following = OpenChannel(fds);
  const int piped = m_following ? 0 : _pipe(fds, 65536, _O_BINARY);
#else
  const int piped = pipe(fds);
#endif
  // The report keeps a stream on the real output; without one the lines are
  // not taken over, and the report stays on stdout.
  FILE* out = nullptr;
  if (piped == 0) {
    int saved = dup(1);
    if (saved >= 0) out = fdopen(saved, "w");
    if (!out) {
      if (saved >= 0) close(saved);
      close(fds[0]);
      close(fds[1]);
    }
  }
  if (out) {
    m_ctx.out = out;
    dup2(fds[1], 1);
#ifdef _WIN32
    _setmode(1, _O_BINARY);  // the library's lines arrive with plain line ends
#endif
    if (m_following) {
      m_write = fds[1];  // kept, to start the file over and to know its end
    } else {
      close(fds[1]);
    }
    m_read = fds[0];
  }
  // Progress goes to standard error, so that the report alone is on standard output.
  m_progress = std::make_unique<Progress>(stderr, isatty(2) != 0, m_ctx.options.json);
  if (m_read >= 0) m_thread = std::thread([this] { Run(); });
}

LibraryLines::~LibraryLines() {
  std::fflush(stdout);
  if (m_read < 0) return;
  if (m_following) {
    // Fd 1 back on the real output, and the reader told, with no line in
    // flight: the reader then takes what is left in the file and ends.
    LockOutput();
    dup2(fileno(m_ctx.out), 1);
    UnlockOutput();
    {
      std::lock_guard<std::mutex> lock(m_lock);
      m_closing = true;
    }
    m_wake.notify_all();
    m_thread.join();
    close(m_write);
  } else {
    // Fd 1 back on the real output closes the pipe's write end, which ends the reader.
    dup2(fileno(m_ctx.out), 1);
    m_thread.join();
  }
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
  if (m_following) {
    // Every line written so far is in the file: wait for the reader to have
    // taken them all, no longer.
    // The output's lock alone, never with the reader's: the reader holds its
    // own lock while it writes progress through the C library, whose stream
    // locks the output's may be (a run hung with each thread holding one).
    // m_rewound changes only under the output's lock too.
    LockOutput();
    std::fflush(stdout);
    const int64_t written = m_rewound + Position(m_write);
    UnlockOutput();
    std::unique_lock<std::mutex> lock(m_lock);
    ++m_waiting;
    m_kicked = true;
    m_wake.notify_all();
    // Bounded all the same: should the reader stop taking lines (a failed
    // read), the run goes on without the rest of them.
    for (int64_t seen = -1; m_taken < written && !m_ended && m_taken != seen;) {
      seen = m_taken;
      m_caughtUp.wait_for(lock, kCatchUp, [&] { return m_taken >= written || m_ended; });
    }
    --m_waiting;
    m_progress->End();
    return;
  }
#ifndef _WIN32
  // The pipe keeps the order of what is written into it: once the reader has
  // reached a mark written after the library's last line, it has taken every
  // line before it, however busy the machine. Bounded as above.
  if (m_read >= 0) {
    std::unique_lock<std::mutex> lock(m_lock);
    if (!m_ended) {
      const uint64_t mark = ++m_marksSent;
      lock.unlock();
      std::string line(kEndMark);
      line += '\n';
      bool written = true;
      for (size_t at = 0; written && at < line.size();) {
        const ssize_t n = write(1, line.data() + at, line.size() - at);
        if (n > 0) at += static_cast<size_t>(n);
        else written = n < 0 && errno == EINTR;
      }
      lock.lock();
      ++m_waiting;
      for (int64_t seen = -1; written && m_marksSeen < mark && !m_ended && m_taken != seen;) {
        seen = m_taken;
        m_caughtUp.wait_for(lock, kCatchUp, [&] { return m_marksSeen >= mark || m_ended; });
      }
      --m_waiting;
    }
    m_progress->End();
    return;
  }
#endif
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::lock_guard<std::mutex> lock(m_lock);
  m_progress->End();
}

void LibraryLines::LockOutput() {
#ifdef _WIN32
  _lock_file(stdout);  // the C library's own lock, which the library's printf takes too
#endif
}

void LibraryLines::UnlockOutput() {
#ifdef _WIN32
  _unlock_file(stdout);
#endif
}

void LibraryLines::Run() {
  // A push prints a line per packet: the lines are taken straight from the
  // read buffer, and the progress is locked once per read, not per line.
  std::string partial;  // a line cut by the end of a read
  partial.reserve(256);
  std::vector<char> buf(65536);
  for (;;) {
    bool closing;
    {
      std::lock_guard<std::mutex> lock(m_lock);
      closing = m_closing;
    }
    const long n = Take(buf, partial);
    if (n > 0) continue;
    if (n < 0 || !m_following || closing) break;
    // At the end of the file for now.
    std::unique_lock<std::mutex> lock(m_lock);
    if (m_taken - m_rewound >= kRewindBytes && !m_closing) {
      lock.unlock();
      Rewind(buf, partial);
      continue;
    }
    m_wake.wait_for(lock, kFollowPause, [&] { return m_closing || m_kicked; });
    m_kicked = false;
  }
  std::lock_guard<std::mutex> lock(m_lock);
  if (!partial.empty()) Line(partial);
  m_ended = true;
  m_caughtUp.notify_all();
}

long LibraryLines::Take(std::vector<char>& buf, std::string& partial) {
  const long n = ReadSome(m_read, m_following, buf);
  if (n <= 0) return n;
  std::lock_guard<std::mutex> lock(m_lock);
  std::string_view chunk(buf.data(), static_cast<size_t>(n));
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
  m_taken += n;
  if (m_waiting) m_caughtUp.notify_all();
  return n;
}

// The file back to empty, so that a long transfer's lines cost no disk for
// their number: done while no line is being written, once what was written
// before is taken.
void LibraryLines::Rewind(std::vector<char>& buf, std::string& partial) {
#ifdef _WIN32
  LockOutput();
  std::fflush(stdout);
  while (Take(buf, partial) > 0) {
  }
  bool closing;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    closing = m_closing;
  }
  if (!closing && _lseeki64(m_write, 0, SEEK_SET) == 0 && _chsize(m_write, 0) == 0 &&
      _lseeki64(m_read, 0, SEEK_SET) == 0) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_rewound = m_taken;
  }
  UnlockOutput();
#else
  (void)buf;
  (void)partial;
#endif
}

// Called with m_lock held.
void LibraryLines::Line(std::string_view line) {
  if (line == kEndMark) {
    ++m_marksSeen;
    return;
  }
  if (m_ctx.options.verbose) std::fprintf(stderr, "  | %.*s\n", static_cast<int>(line.size()), line.data());
  m_progress->Line(line);
}

}  // namespace tessera::cli
