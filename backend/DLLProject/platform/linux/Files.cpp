// Files and read-only mappings on Linux, with errno turned into the Windows
// error numbers where the layer meets the library.
#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <new>
#include <set>
#include <mutex>
#include <string>

#include "camera/PacketPath.h"
#include "platform/Port.h"
#include "platform/linux/Errors.h"
#include "platform/linux/Internal.h"
#include "platform/linux/testing/Faults.h"
#include "platform/linux/testing/Ledger.h"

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
  timespec modified;  // the file's last change when the mapping was made
  MappingObject(int f, size_t s, timespec m) : KernelObject(kKind), fd(f), size(s), modified(m) {}
  ~MappingObject() override { close(fd); }
};

// A view is a window of the file that slides along as CopyFromFileView asks
// for bytes, not the file in memory: another process may shorten a file that
// is open here, and a shared mapping would then raise SIGBUS on the next read
// of a lost page, while a private copy costs the file's size. The window is
// refilled with plain reads; each refill checks that the file is still the
// one the mapping saw, so that the bytes handed out are one version of it.
constexpr size_t kViewWindow = 64 * 1024;
constexpr uint32_t kViewMagic = 0x57454956;  // "VIEW"

struct StreamedView {
  uint32_t magic = kViewMagic;
  int fd = -1;  // its own: a view outlives the handles of its mapping and file
  uint64_t size = 0;
  timespec modified{};
  uint64_t start = 0;   // file offset of window[0]
  size_t length = 0;    // bytes of the file in the window
  BYTE window[kViewWindow];
  ~StreamedView() {
    if (fd >= 0) close(fd);
  }
};

std::mutex g_viewLock;
std::set<const void*> g_viewsMade;

bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// Fills the window from `offset`; ERROR_HANDLE_EOF when the file ends before
// the size the mapping saw or was written to since.
DWORD Refill(StreamedView& v, uint64_t offset) {
  const size_t want = static_cast<size_t>(std::min<uint64_t>(kViewWindow, v.size - offset));
  size_t done = 0;
  v.length = 0;
  while (done < want) {
    ssize_t n = pread(v.fd, v.window + done, want - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno == EIO ? ERROR_READ_FAULT : Win32ErrorFromErrno(errno);
    if (n == 0) return ERROR_HANDLE_EOF;  // shortened since the mapping was made
    done += static_cast<size_t>(n);       // a short read is taken up by the next
  }
  struct stat st;
  if (fstat(v.fd, &st) != 0) return Win32ErrorFromErrno(errno);
  // Checked after the read, so that these bytes belong to the file as mapped:
  // the size catches a file shortened or grown whatever the clock of file
  // times, the time a file written in place.
  if (static_cast<uint64_t>(st.st_size) != v.size || !SameTime(st.st_mtim, v.modified)) return ERROR_HANDLE_EOF;
  v.start = offset;
  v.length = want;
  return NO_ERROR;
}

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
  // Never blocks in open: a FIFO without a writer, or a device, would hold
  // the caller (and the connection arbiter it holds) for ever.
  // A FIFO to be written is opened as its write end alone, and only that:
  // opened for reading and writing it would open at once and fill with no
  // one to read it, and even a trial open of that kind wakes a reader waiting
  // in its open, which then reads the end of the file when it is closed.
  // Without a reader the write end is refused.
  struct stat before;
  int fd;
  if (write && !(flags & O_EXCL) && stat(path.c_str(), &before) == 0 && S_ISFIFO(before.st_mode)) {
    fd = open(path.c_str(), (flags & ~(O_RDWR | O_CREAT | O_TRUNC)) | O_WRONLY | O_NONBLOCK);
    if (fd < 0 && errno == ENXIO) {
      SetLastError(ERROR_PIPE_NOT_CONNECTED);
      return INVALID_HANDLE_VALUE;
    }
  } else {
    fd = open(path.c_str(), flags | O_NONBLOCK, 0666);
  }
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
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);  // reads and writes wait as usual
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
  return InsertHandle(std::make_shared<MappingObject>(fd, static_cast<size_t>(st.st_size), st.st_mtim));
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
  auto* view = new (std::nothrow) StreamedView;
  if (!view) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  view->fd = fcntl(m->fd, F_DUPFD_CLOEXEC, 0);
  if (view->fd < 0) {
    DWORD error = Win32ErrorFromErrno(errno);
    delete view;
    SetLastError(error);
    return nullptr;
  }
  view->size = m->size;
  view->modified = m->modified;
  // The first window now: a file shortened or written since the mapping was
  // made is refused here, before anything is sent.
  DWORD error = Refill(*view, 0);
  if (error != NO_ERROR) {
    delete view;
    SetLastError(error);
    return nullptr;
  }
  {
    std::lock_guard<std::mutex> lock(g_viewLock);
    g_viewsMade.insert(view);
  }
  ++g_views;
  SetLastError(0);
  return view;
}

namespace {

// Bytes that are not all in the window: the window slides, as often as it must.
__attribute__((noinline)) BOOL CopyAcrossWindows(StreamedView& v, uint64_t offset, BYTE* out, DWORD dwCount) {
  while (dwCount > 0) {
    if (offset < v.start || offset >= v.start + v.length) {
      if (FailsWithLastError(FaultPoint::ReadView)) return FALSE;
      DWORD error = Refill(v, offset);
      if (error != NO_ERROR) {
        SetLastError(error);
        return FALSE;
      }
    }
    const size_t at = static_cast<size_t>(offset - v.start);
    const DWORD n = static_cast<DWORD>(std::min<uint64_t>(dwCount, v.length - at));
    std::memcpy(out, v.window + at, n);
    out += n;
    offset += n;
    dwCount -= n;
  }
  return TRUE;
}

}  // namespace

namespace {

// Once per pushed packet, for the port's read and for CopyFromFileView alike.
inline BOOL CopyFromView(LPCVOID lpView, DWORD dwOffset, LPVOID lpBuffer, DWORD dwCount) {
  // Once per pushed packet: no lock and no allocation while the bytes are in
  // the window; the view is known by its mark, as a pointer into a Windows
  // view is known by its address.
  auto* v = static_cast<StreamedView*>(const_cast<void*>(lpView));
  if (!v || v->magic != kViewMagic) {
    SetLastError(ERROR_INVALID_ADDRESS);
    return FALSE;
  }
  const uint64_t offset = dwOffset;
  if (offset + dwCount > v->size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Nearly every packet lies within the window: one test and the copy.
  if (offset >= v->start && offset + dwCount <= v->start + v->length) {
    std::memcpy(lpBuffer, v->window + (offset - v->start), dwCount);
    return TRUE;
  }
  return CopyAcrossWindows(*v, offset, static_cast<BYTE*>(lpBuffer), dwCount);
}

}  // namespace

TESSERA_PLATFORM_API TESSERA_PACKET_PATH BOOL CopyFromFileView(LPCVOID lpView, DWORD dwOffset, LPVOID lpBuffer,
                                                          DWORD dwCount) {
  return CopyFromView(lpView, dwOffset, lpBuffer, dwCount);
}

TESSERA_PACKET_PATH bool tessera::port::CLocalFile::Read(DWORD dwOffset, BYTE* pDest, DWORD dwCount) {
  return CopyFromView(m_view, dwOffset, pDest, dwCount) != FALSE;
}

TESSERA_PLATFORM_API BOOL UnmapViewOfFile(LPCVOID lpBaseAddress) {
  {
    std::lock_guard<std::mutex> lock(g_viewLock);
    if (g_viewsMade.erase(lpBaseAddress) == 0) {
      SetLastError(ERROR_INVALID_ADDRESS);
      return FALSE;
    }
  }
  auto* v = static_cast<StreamedView*>(const_cast<void*>(lpBaseAddress));
  v->magic = 0;
  delete v;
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
