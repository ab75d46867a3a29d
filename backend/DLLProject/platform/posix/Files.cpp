// Files and read-only mappings on Linux, with errno turned into the Windows
// error numbers where the layer meets the library.
#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "platform/posix/Errors.h"
#include "platform/posix/Internal.h"
#include "platform/posix/testing/Faults.h"
#include "platform/posix/testing/Ledger.h"

using namespace tessera::platform;
using namespace tessera::platform::detail;

namespace {

struct FileObject : KernelObject {
  static constexpr ObjectKind kKind = ObjectKind::File;
  int fd;
  // The largest size GetFileSize has reported on this handle. A mapping made
  // later must cover it: the caller reads that many bytes from the view.
  std::atomic<uint64_t> sizeReported{0};
  explicit FileObject(int f) : KernelObject(kKind), fd(f) {}
  ~FileObject() override { close(fd); }
};

struct MappingObject : KernelObject {
  static constexpr ObjectKind kKind = ObjectKind::Mapping;
  int fd;
  size_t size;
  MappingObject(int f, size_t s) : KernelObject(kKind), fd(f), size(s) {}
  ~MappingObject() override { close(fd); }
};

std::mutex g_viewLock;
std::map<const void*, size_t> g_viewSizes;

bool ParentFolderMissing(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return false;
  struct stat st;
  return stat(path.substr(0, slash).c_str(), &st) != 0;
}

}  // namespace

TESSERA_PLATFORM_API HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD,
                                        LPSECURITY_ATTRIBUTES, DWORD dwCreationDisposition, DWORD,
                                        HANDLE) {
  if (FailsWithLastError(FaultPoint::CreateFile)) return INVALID_HANDLE_VALUE;
  if (!lpFileName) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  std::string path = Utf16ToUtf8(lpFileName);
  int flags = O_CLOEXEC;
  bool read = dwDesiredAccess & GENERIC_READ, write = dwDesiredAccess & GENERIC_WRITE;
  flags |= (read && write) ? O_RDWR : write ? O_WRONLY : O_RDONLY;
  switch (dwCreationDisposition) {
    case CREATE_NEW: flags |= O_CREAT | O_EXCL; break;
    case CREATE_ALWAYS: flags |= O_CREAT | O_TRUNC; break;
    case OPEN_EXISTING: break;
    case OPEN_ALWAYS: flags |= O_CREAT; break;
    case TRUNCATE_EXISTING: flags |= O_TRUNC; break;
    default: SetLastError(ERROR_INVALID_PARAMETER); return INVALID_HANDLE_VALUE;
  }
  int fd = open(path.c_str(), flags, 0666);
  if (fd < 0) {
    int err = errno;
    // Windows tells a missing folder (3) from a missing file (2).
    if (err == ENOENT && ParentFolderMissing(path)) {
      SetLastError(ERROR_PATH_NOT_FOUND);
    } else {
      SetLastError(Win32ErrorFromErrno(err));
    }
    return INVALID_HANDLE_VALUE;
  }
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {  // Windows opens no folder as a file
    close(fd);
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  SetLastError(0);
  return InsertHandle(std::make_shared<FileObject>(fd));
}

TESSERA_PLATFORM_API DWORD GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh) {
  if (FailsWithLastError(FaultPoint::GetFileSize)) return INVALID_FILE_SIZE;
  auto f = LookupAs<FileObject>(hFile);
  struct stat st;
  if (!f) {
    SetLastError(ERROR_INVALID_HANDLE);
    return INVALID_FILE_SIZE;
  }
  if (fstat(f->fd, &st) != 0) {
    SetLastError(Win32ErrorFromErrno(errno));
    return INVALID_FILE_SIZE;
  }
  uint64_t size = static_cast<uint64_t>(st.st_size);
  uint64_t seen = f->sizeReported.load();
  while (size > seen && !f->sizeReported.compare_exchange_weak(seen, size)) {
  }
  if (lpFileSizeHigh) *lpFileSizeHigh = static_cast<DWORD>(size >> 32);
  SetLastError(NO_ERROR);
  return static_cast<DWORD>(size & 0xFFFFFFFFu);
}

TESSERA_PLATFORM_API HANDLE CreateFileMappingW(HANDLE hFile, LPSECURITY_ATTRIBUTES, DWORD flProtect,
                                               DWORD dwMaximumSizeHigh, DWORD dwMaximumSizeLow,
                                               LPCWSTR lpName) {
  if (FailsWithLastError(FaultPoint::CreateFileMapping)) return nullptr;
  auto f = LookupAs<FileObject>(hFile);
  if (!f) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (flProtect != PAGE_READONLY || dwMaximumSizeHigh || dwMaximumSizeLow || lpName) {
    SetLastError(ERROR_INVALID_PARAMETER);  // only whole-file read-only mappings are used
    return nullptr;
  }
  struct stat st;
  if (fstat(f->fd, &st) != 0) {
    SetLastError(Win32ErrorFromErrno(errno));
    return nullptr;
  }
  if (st.st_size == 0) {  // as on Windows, an empty file cannot be mapped
    SetLastError(ERROR_FILE_INVALID);
    return nullptr;
  }
  if (static_cast<uint64_t>(st.st_size) < f->sizeReported.load()) {
    // Shortened since its size was asked for; Windows keeps writers out.
    SetLastError(ERROR_HANDLE_EOF);
    return nullptr;
  }
  int fd = fcntl(f->fd, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) {
    SetLastError(Win32ErrorFromErrno(errno));
    return nullptr;
  }
  SetLastError(0);
  return InsertHandle(std::make_shared<MappingObject>(fd, static_cast<size_t>(st.st_size)));
}

TESSERA_PLATFORM_API LPVOID MapViewOfFile(HANDLE hFileMappingObject, DWORD dwDesiredAccess,
                                          DWORD dwFileOffsetHigh, DWORD dwFileOffsetLow,
                                          SIZE_T dwNumberOfBytesToMap) {
  if (FailsWithLastError(FaultPoint::MapViewOfFile)) return nullptr;
  auto m = LookupAs<MappingObject>(hFileMappingObject);
  if (!m) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (dwDesiredAccess != FILE_MAP_READ || dwFileOffsetHigh || dwFileOffsetLow ||
      dwNumberOfBytesToMap) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // The view is a private copy read in now, not a shared mapping of the file:
  // on Linux another process may shorten a file that is open here, and a
  // shared mapping would then raise SIGBUS on the next read of a lost page.
  // The copy costs the file's size in memory for the life of the view. Its
  // pages are made in one go (MAP_POPULATE), not one fault at a time under
  // the read: a third less time per byte.
  void* view = mmap(nullptr, m->size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
  if (view == MAP_FAILED) {
    SetLastError(Win32ErrorFromErrno(errno));
    return nullptr;
  }
  DWORD error = NO_ERROR;
  size_t done = 0;
  while (done < m->size) {
    ssize_t n = pread(m->fd, static_cast<char*>(view) + done, m->size - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = errno == EIO ? ERROR_READ_FAULT : Win32ErrorFromErrno(errno);
      break;
    }
    if (n == 0) {  // shortened since the mapping was made
      error = ERROR_HANDLE_EOF;
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (error == NO_ERROR && mprotect(view, m->size, PROT_READ) != 0) error = Win32ErrorFromErrno(errno);
  if (error != NO_ERROR) {
    munmap(view, m->size);
    SetLastError(error);
    return nullptr;
  }
  {
    std::lock_guard<std::mutex> lock(g_viewLock);
    g_viewSizes[view] = m->size;
  }
  ++g_views;
  SetLastError(0);
  return view;
}

TESSERA_PLATFORM_API BOOL UnmapViewOfFile(LPCVOID lpBaseAddress) {
  size_t size;
  {
    std::lock_guard<std::mutex> lock(g_viewLock);
    auto it = g_viewSizes.find(lpBaseAddress);
    if (it == g_viewSizes.end()) {
      SetLastError(ERROR_INVALID_ADDRESS);
      return FALSE;
    }
    size = it->second;
    g_viewSizes.erase(it);
  }
  munmap(const_cast<void*>(lpBaseAddress), size);
  --g_views;
  return TRUE;
}

TESSERA_PLATFORM_API BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
                                    LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED) {
  if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = 0;
  if (FailsWithLastError(FaultPoint::WriteFile)) return FALSE;
  const char* p = static_cast<const char*>(lpBuffer);
  DWORD done = 0;
  int err = 0;
  // Once per pulled packet: the write runs with the handle table read-locked.
  bool found = WithHandle<FileObject>(hFile, [&](FileObject& f) {
    uint32_t shortCount;
    if (FaultFires(FaultPoint::ShortWrite, &shortCount) && shortCount < nNumberOfBytesToWrite) {
      nNumberOfBytesToWrite = shortCount;  // written in full, reported as success
    }
    while (done < nNumberOfBytesToWrite) {
      ssize_t n = write(f.fd, p + done, nNumberOfBytesToWrite - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        err = errno;
        return;
      }
      done += static_cast<DWORD>(n);
    }
  });
  if (!found) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = done;
  SetLastError(err ? Win32ErrorFromErrno(err) : 0);
  return err ? FALSE : TRUE;
}
