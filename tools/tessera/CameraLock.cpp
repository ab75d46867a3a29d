#include "CameraLock.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/RegularFile.h"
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
  // In the global namespace, so that runs in other sessions see it too.
  HANDLE mutex = CreateMutexA(nullptr, FALSE, "Global\\TesseraCameraLock");
  if (!mutex) mutex = CreateMutexA(nullptr, FALSE, "Local\\TesseraCameraLock");
  if (!mutex) {
    *error = "cannot create the camera lock (error " + std::to_string(GetLastError()) + ")";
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

bool CameraLock::Take(std::string* error) {
  // /run/lock is the machine's own folder for lock files, writable by all.
  const char* env = std::getenv("TESSERA_CAMERA_LOCK");
  std::string path = env && *env ? env : "/run/lock/tessera-camera.lock";
  using tessera::platform::OpenRegularFile;
  auto file = OpenRegularFile(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW);
  if (file.fd < 0 && file.error && (!env || !*env)) {
    path = "/tmp/tessera-camera.lock";
    file = OpenRegularFile(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW);
  }
  if (file.fd < 0) {
    *error = file.error ? "cannot open the camera lock " + path + ": " + std::strerror(file.error)
                        : "the camera lock " + path + " is not a regular file";
    return false;
  }
  const int fd = file.fd;
  fchmod(fd, 0666);  // past the umask: every user's runs take the same lock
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
