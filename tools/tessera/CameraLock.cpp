#include "CameraLock.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#endif

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tessera::cli {

namespace {
const char kWaiting[] = "tessera: waiting for the camera: another tessera run is using it\n";
}

#ifdef _WIN32

CameraLock::~CameraLock() {
  if (m_mutex) {
    ReleaseMutex(m_mutex);
    CloseHandle(m_mutex);
  }
}

bool CameraLock::Take(std::string* error) {
  // In the global namespace, so that runs in other sessions see it too; a
  // mutex of the session alone would let two sessions' runs talk at once.
  HANDLE mutex = CreateMutexA(nullptr, FALSE, "Global\\TesseraCameraLock");
  if (!mutex) {
    *error = "cannot open the camera lock, the mutex Global\\TesseraCameraLock (error " +
             std::to_string(GetLastError()) + "): another user's run may hold it; run tessera as that user "
             "or as an administrator";
    return false;
  }
  DWORD r = WaitForSingleObject(mutex, 0);
  if (r == WAIT_TIMEOUT) {
    std::fputs(kWaiting, stderr);
    std::fflush(stderr);  // seen while it waits, not only once it is through
    r = WaitForSingleObject(mutex, INFINITE);
  }
  // An abandoned mutex (a run that was killed) is ours all the same.
  if (r != WAIT_OBJECT_0 && r != WAIT_ABANDONED) {
    CloseHandle(mutex);
    *error = "cannot take the camera lock (error " + std::to_string(GetLastError()) + ")";
    return false;
  }
  m_mutex = mutex;
  return true;
}

#else

CameraLock::~CameraLock() {
  if (m_fd >= 0) close(m_fd);
}

namespace {

// Opens the lock file as every user's runs must share it: an existing one as
// it is (a lock needs no write access, so it is opened for reading), a new
// one created readable and writable by all past the umask. Nothing but the
// file this run created is ever given a mode. Gives the descriptor, or -1
// with the reason and what to do.
int OpenLockFile(const std::string& path, std::string* error) {
  const int flags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | flags, 0600);
  if (fd >= 0) {
    fchmod(fd, 0666);  // ours, just made: the umask must not keep other users out
  } else if (errno == EEXIST) {
    fd = open(path.c_str(), O_RDONLY | flags);
  }
  const std::string fix = "; every user's runs must share this one lock: have root make it a regular file "
                          "that all can read (install -m 666 /dev/null " + path +
                          "), or set TESSERA_CAMERA_LOCK to such a file for every user";
  if (fd < 0) {
    const int e = errno;
    *error = "cannot open the camera lock " + path + ": " +
             (e == ELOOP ? std::string("it is a symbolic link") : std::strerror(e)) + fix;
    return -1;
  }
  struct stat st;
  std::string why;
  if (fstat(fd, &st) != 0)
    why = std::strerror(errno);
  else if (!S_ISREG(st.st_mode))
    why = "it is not a regular file";
  else if (st.st_nlink != 1)
    why = "it has " + std::to_string(st.st_nlink) + " names (hard links)";
  if (!why.empty()) {
    close(fd);
    *error = "cannot use the camera lock " + path + ": " + why + fix;
    return -1;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// /run/lock is the machine's own folder for lock files, writable by all. A
// machine without one (a bare guest, a container) has /tmp instead: that is
// the same for every user of it. Nothing else makes a run use another file,
// since two runs on two files would not take turns.
std::string LockPath() {
  const char* env = std::getenv("TESSERA_CAMERA_LOCK");
  if (env && *env) return env;
  struct stat st;
  if (stat("/run/lock", &st) != 0 && errno == ENOENT) return "/tmp/tessera-camera.lock";
  return "/run/lock/tessera-camera.lock";
}

}  // namespace

bool CameraLock::Take(std::string* error) {
  const std::string path = LockPath();
  const int fd = OpenLockFile(path, error);
  if (fd < 0) return false;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) std::fputs(kWaiting, stderr);
    int r;
    while ((r = flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
    }
    if (r != 0) {
      *error = "cannot take the camera lock " + path + ": " + std::strerror(errno);
      close(fd);
      return false;
    }
  }
  m_fd = fd;
  return true;
}

#endif

}  // namespace tessera::cli
