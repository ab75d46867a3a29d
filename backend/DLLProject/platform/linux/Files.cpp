// The port's local file on Linux: a descriptor, the size its mapping saw, and
// a window of 64 KiB that slides along the file, read by pread. errno becomes
// the library's error numbers here (Errors.cpp). The file and its mapping
// count as handles in the leak ledger, the window as a view; each step has
// its fault point.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>

#include "platform/Port.h"
#include "platform/RegularFile.h"
#include "platform/linux/Errors.h"
#include "platform/linux/Hooks.h"
#include "platform/linux/Internal.h"

using namespace tessera::platform;
using namespace tessera::platform::detail;
using tessera::port::SetError;

namespace {

struct LocalFile {
  int fd;
  // The largest size Size has reported. The mapping made later must cover
  // it: the caller reads that many bytes through the windows.
  uint64_t sizeReported = 0;
  explicit LocalFile(int f) : fd(f) {}
  ~LocalFile() { close(fd); }
};

// What the mapping saw of the file: its size and its last change.
struct FileMapping {
  int fd;
  uint64_t size;
  timespec modified;
};

// The windows are not the file in memory: another process may shorten a file
// that is open here, and a shared mapping would then raise SIGBUS on the next
// read of a lost page, while a private copy costs the file's size. The window
// is refilled with plain reads; each refill checks that the file is still the
// one the mapping saw, so that the bytes handed out are one version of it.
constexpr size_t kViewWindow = 64 * 1024;

// size, start and length (PortInline.h) first, where the inline read finds them.
struct FileWindow : tessera::port::detail::WindowHead {
  FileWindow() { bytes = window; }
  int fd = -1;  // the file's, which outlives the window
  timespec modified{};
  BYTE window[kViewWindow];
};

LocalFile* File(void* p) { return static_cast<LocalFile*>(p); }
FileMapping* Mapping(void* p) { return static_cast<FileMapping*>(p); }
FileWindow* Window(const void* p) { return static_cast<FileWindow*>(const_cast<void*>(p)); }

bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// Fills the window from `offset`; ERROR_HANDLE_EOF when the file ends before
// the size the mapping saw or was written to since.
DWORD Refill(FileWindow& v, uint64_t offset) {
  const size_t want = static_cast<size_t>(std::min<uint64_t>(kViewWindow, v.size - offset));
  size_t done = 0;
  v.length = 0;
  while (done < want) {
    ssize_t n = pread(v.fd, v.window + done, want - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno == EIO ? ERROR_READ_FAULT : ErrorFromErrno(errno);
    if (n == 0) return ERROR_HANDLE_EOF;  // shortened since the mapping was made
    done += static_cast<size_t>(n);       // a short read is taken up by the next
  }
  struct stat st;
  if (fstat(v.fd, &st) != 0) return ErrorFromErrno(errno);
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

// The open of either kind; -1 with the last error set on failure. Never
// blocks in open: a FIFO without a writer, or a device, would hold the caller
// (and the connection arbiter it holds) for ever.
int OpenPath(const WCHAR* pwszPath, bool bWrite) {
  if (FailsWithLastError(FaultPoint::FileOpen)) return -1;
  if (!pwszPath) {
    SetError(ERROR_PATH_NOT_FOUND);
    return -1;
  }
  const std::string path = Utf16ToUtf8(pwszPath);
  const int flags = O_CLOEXEC | (bWrite ? O_RDWR | O_CREAT | O_TRUNC : O_RDONLY);
  // A FIFO to be written is opened as its write end alone, and only that:
  // opened for reading and writing it would open at once and fill with no
  // one to read it, and even a trial open of that kind wakes a reader waiting
  // in its open, which then reads the end of the file when it is closed.
  // Without a reader the write end is refused.
  struct stat before;
  int fd;
  if (bWrite && stat(path.c_str(), &before) == 0 && S_ISFIFO(before.st_mode)) {
    fd = open(path.c_str(), O_CLOEXEC | O_WRONLY | O_NONBLOCK);
    if (fd < 0 && errno == ENXIO) {
      SetError(ERROR_PIPE_NOT_CONNECTED);
      return -1;
    }
  } else {
    fd = open(path.c_str(), flags | O_NONBLOCK, 0666);
  }
  if (fd < 0) {
    const int err = errno;
    // A missing folder (3) is told from a missing file (2).
    SetError(err == ENOENT && ParentFolderMissing(path) ? ERROR_PATH_NOT_FOUND : ErrorFromErrno(err));
    return -1;
  }
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {  // a folder is no local file
    close(fd);
    SetError(ERROR_ACCESS_DENIED);
    return -1;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);  // reads and writes wait as usual
  return fd;
}

// Bytes that are not all in the window: the window slides, as often as it must.
__attribute__((noinline)) bool CopyAcrossWindows(FileWindow& v, uint64_t offset, BYTE* out, DWORD dwCount) {
  while (dwCount > 0) {
    if (offset < v.start || offset >= v.start + v.length) {
      if (FailsWithLastError(FaultPoint::FileWindowRead)) return false;
      DWORD error = Refill(v, offset);
      if (error != NO_ERROR) {
        SetError(error);
        return false;
      }
    }
    const size_t at = static_cast<size_t>(offset - v.start);
    const DWORD n = static_cast<DWORD>(std::min<uint64_t>(dwCount, v.length - at));
    std::memcpy(out, v.window + at, n);
    out += n;
    offset += n;
    dwCount -= n;
  }
  return true;
}

// The windows given back: on Close, and before new ones replace them.
void DropWindows(const void*& view) {
  if (!view) return;
  delete Window(view);
  view = nullptr;
  --g_views;
}

// The port's file over an open descriptor, counted in the ledger; `none`
// when the open failed (its reason is in the last error already).
void* AdoptDescriptor(int fd, void* none) {
  if (fd < 0) return none;
  void* file = new LocalFile(fd);
  ++g_handles;
  SetError(NO_ERROR);
  return file;
}

}  // namespace

namespace tessera::port {

bool CLocalFile::OpenForReading(const WCHAR* pwszPath) {
  Close();
  m_file = AdoptDescriptor(OpenPath(pwszPath, false), kNoFile());
  return IsOpen();
}

bool CLocalFile::CreateForWriting(const WCHAR* pwszPath) {
  Close();
  m_file = AdoptDescriptor(OpenPath(pwszPath, true), kNoFile());
  return IsOpen();
}

DWORD CLocalFile::Size(DWORD* pdwHigh) {
  if (FailsWithLastError(FaultPoint::FileSize)) return INVALID_FILE_SIZE;
  if (m_file == kNoFile()) {
    SetError(ERROR_INVALID_HANDLE);
    return INVALID_FILE_SIZE;
  }
  struct stat st;
  if (fstat(File(m_file)->fd, &st) != 0) {
    SetError(ErrorFromErrno(errno));
    return INVALID_FILE_SIZE;
  }
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  File(m_file)->sizeReported = std::max(File(m_file)->sizeReported, size);
  if (pdwHigh) *pdwHigh = static_cast<DWORD>(size >> 32);
  SetError(NO_ERROR);
  return static_cast<DWORD>(size & 0xFFFFFFFFu);
}

bool CLocalFile::MapForReading() {
  if (m_mapping) {
    delete Mapping(m_mapping);
    m_mapping = nullptr;
    --g_handles;
  }
  if (FailsWithLastError(FaultPoint::FileMapping)) return false;
  if (m_file == kNoFile()) {
    SetError(ERROR_INVALID_HANDLE);
    return false;
  }
  LocalFile& file = *File(m_file);
  struct stat st;
  if (fstat(file.fd, &st) != 0) {
    SetError(ErrorFromErrno(errno));
    return false;
  }
  if (st.st_size == 0) {  // an empty file has nothing to map
    SetError(ERROR_FILE_INVALID);
    return false;
  }
  if (static_cast<uint64_t>(st.st_size) < file.sizeReported) {
    // Shortened since its size was asked for: the caller would read past its end.
    SetError(ERROR_HANDLE_EOF);
    return false;
  }
  ++g_handles;
  m_mapping = new FileMapping{file.fd, static_cast<uint64_t>(st.st_size), st.st_mtim};
  SetError(NO_ERROR);
  return true;
}

bool CLocalFile::OpenWindows(DWORD) {
  DropWindows(m_view);
  if (FailsWithLastError(FaultPoint::FileWindows)) return false;
  if (!m_mapping) {
    SetError(ERROR_INVALID_HANDLE);
    return false;
  }
  auto* view = new (std::nothrow) FileWindow;
  if (!view) {
    SetError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  view->fd = Mapping(m_mapping)->fd;
  view->size = Mapping(m_mapping)->size;
  view->modified = Mapping(m_mapping)->modified;
  // The first window now: a file shortened or written since the mapping was
  // made is refused here, before anything is sent.
  const DWORD error = Refill(*view, 0);
  if (error != NO_ERROR) {
    delete view;
    SetError(error);
    return false;
  }
  m_view = view;
  ++g_views;
  SetError(NO_ERROR);
  return true;
}

// What the inline read (PortInline.h) leaves: once a window, and at the end.
bool detail::ReadBeyondWindow(const void* pView, DWORD dwOffset, BYTE* pDest, DWORD dwCount) {
  FileWindow* v = Window(pView);
  if (!v) {
    SetError(ERROR_INVALID_ADDRESS);
    return false;
  }
  const uint64_t offset = dwOffset;
  if (offset + dwCount > v->size) {
    SetError(ERROR_INVALID_PARAMETER);
    return false;
  }
  return CopyAcrossWindows(*v, offset, pDest, dwCount);
}

bool CLocalFile::Write(const BYTE* pData, DWORD dwCount, DWORD* pdwWritten) {
  if (pdwWritten) *pdwWritten = 0;
  if (FailsWithLastError(FaultPoint::FileWrite)) return false;
  if (m_file == kNoFile()) {
    SetError(ERROR_INVALID_HANDLE);
    return false;
  }
  uint32_t shortCount;
  if (FaultFires(FaultPoint::FileShortWrite, &shortCount) && shortCount < dwCount) {
    dwCount = shortCount;  // written in full, reported as success
  }
  const int fd = File(m_file)->fd;
  DWORD done = 0;
  int err = 0;
  while (done < dwCount) {
    ssize_t n = write(fd, pData + done, dwCount - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    done += static_cast<DWORD>(n);
  }
  if (pdwWritten) *pdwWritten = done;
  SetError(err ? ErrorFromErrno(err) : NO_ERROR);
  return err == 0;
}

FILE* OpenRecordStream(const char* szPath) {
  return tessera::files::OpenRegular(szPath, tessera::files::Access::Read).stream;
}

// The window goes before its mapping, the mapping before its file.
void CLocalFile::Close() {
  DropWindows(m_view);
  if (m_mapping) {
    delete Mapping(m_mapping);
    --g_handles;
  }
  m_mapping = nullptr;
  if (m_file != kNoFile()) {
    delete File(m_file);
    --g_handles;
  }
  m_file = kNoFile();
}

}  // namespace tessera::port
