#include "StateLock.h"

#include <fcntl.h>
#ifdef _WIN32
#include <windows.h>

#include "platform/win32/WideText.h"
#else
#include <sys/file.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

namespace tessera::emulator {

// The folder taken for this process: an advisory lock that another process
// waits for, released when the last store of the process lets go of it (or
// the process ends, however it ends).
class FolderLock {
 public:
#ifdef _WIN32
  explicit FolderLock(HANDLE file) : m_file(file) {}
  ~FolderLock() { CloseHandle(m_file); }

 private:
  HANDLE m_file;
#else
  explicit FolderLock(int fd) : m_fd(fd) {}
  ~FolderLock() { close(m_fd); }

 private:
  int m_fd;
#endif
};

namespace {

// One lock per folder and process, shared by the stores that use it.
std::mutex g_locksLock;
std::map<std::string, std::weak_ptr<FolderLock>> g_locks;

std::string Canonical(const std::string& folder) {
#ifdef _WIN32
  wchar_t buf[MAX_PATH * 2];
  if (!_wfullpath(buf, wintext::WideFromUtf8(folder).c_str(), MAX_PATH * 2)) return folder;
  std::string s = wintext::Utf8FromWide(buf);
  for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c == '/' ? '\\' : c);
  return s;
#else
  char* real = realpath(folder.c_str(), nullptr);
  if (!real) return folder;
  std::string s = real;
  std::free(real);
  return s;
#endif
}

}  // namespace

// The process-wide table is held only to look a lock up or to enter one, never
// while this store waits for another process: every other store of the
// process (of a free folder too) would wait with it. Two stores of this
// process that want one folder both poll; the one whose lock the system
// grants enters it, and the other, whose own attempt that lock refuses,
// finds it in the table and shares it.
std::shared_ptr<FolderLock> TakeFolder(const std::string& folder, std::chrono::milliseconds lockWait,
                                       std::string* error) {
  std::shared_ptr<FolderLock> lock;
  const std::string key = Canonical(folder);
  auto shared = [&] {
    std::lock_guard<std::mutex> guard(g_locksLock);
    lock = g_locks[key].lock();
    return lock;
  };
  if (shared()) return lock;
  const auto deadline = std::chrono::steady_clock::now() + lockWait;
  const std::string inUse = "state folder " + folder + " is in use by another process";
  // Said once, so that a wait of up to lockWait is not taken for a hang.
  bool said = false;
  auto SayWaiting = [&] {
    if (said) return;
    said = true;
    std::fprintf(stderr, "emulator: waiting for the state folder %s: another process is using it\n",
                 folder.c_str());
    std::fflush(stderr);
  };
#ifdef _WIN32
  // A folder handle takes no byte-range lock; a hidden file in it does.
  HANDLE file = CreateFileW(wintext::WideFromUtf8(folder + "\\.lock").c_str(), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_HIDDEN, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    *error = "cannot lock the state folder " + folder + " (error " + std::to_string(GetLastError()) + ")";
    return nullptr;
  }
  OVERLAPPED at{};
  while (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    if (shared() || std::chrono::steady_clock::now() > deadline) {
      CloseHandle(file);
      if (!lock) *error = inUse;
      return lock;
    }
    SayWaiting();
    Sleep(10);
  }
  auto taken = std::make_shared<FolderLock>(file);
#else
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    *error = "cannot lock the state folder " + folder + ": " + std::strerror(errno);
    return nullptr;
  }
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    if (err != EWOULDBLOCK && err != EINTR) {
      close(fd);
      *error = "cannot lock the state folder " + folder + ": " + std::strerror(err);
      return nullptr;
    }
    if (shared() || std::chrono::steady_clock::now() > deadline) {
      close(fd);
      if (!lock) *error = inUse;
      return lock;
    }
    SayWaiting();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  auto taken = std::make_shared<FolderLock>(fd);
#endif
  std::lock_guard<std::mutex> guard(g_locksLock);
  g_locks[key] = taken;
  return taken;
}

}  // namespace tessera::emulator
