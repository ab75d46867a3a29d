// platform/RegularFile.h on Windows: CreateFileW of the path's wide form,
// then GetFileType and the handle's attributes. CreateFileW never waits for
// a pipe's other end (a busy or missing pipe fails at once).
#include "platform/RegularFile.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>

#include "platform/win32/WideText.h"

namespace tessera::files {
namespace {

// errno's kind of a Windows error, the same kinds Linux reports.
int ErrnoOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_PATHNAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
      return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_PIPE_BUSY:
      return EBUSY;
    default:
      return EIO;
  }
}

bool Failed() {
  errno = ErrnoOf(GetLastError());
  return false;
}

}  // namespace

RegularFile OpenRegular(const std::string& path, Access access) {
  RegularFile file;
  const bool read = access == Access::Read;
  const std::wstring wide = wintext::WideFromUtf8(path);
  // A folder opens only with backup semantics: opened so, it is told as one.
  HANDLE h = CreateFileW(wide.c_str(), read ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         read ? OPEN_EXISTING : CREATE_NEW,
                         read ? FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS
                              : FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    file.error = ErrnoOf(GetLastError());
    return file;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  switch (GetFileType(h)) {
    case FILE_TYPE_DISK:
      file.kind = GetFileInformationByHandle(h, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                      ? Kind::Folder
                      : Kind::Regular;
      break;
    case FILE_TYPE_CHAR: file.kind = Kind::Device; break;
    case FILE_TYPE_PIPE: file.kind = Kind::Fifo; break;
    default: file.kind = Kind::Other; break;
  }
  LARGE_INTEGER size{};
  if (file.kind != Kind::Regular || !GetFileSizeEx(h, &size)) {
    if (file.kind == Kind::Regular) file.error = ErrnoOf(GetLastError());
    CloseHandle(h);
    return file;
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), read ? _O_RDONLY | _O_BINARY : _O_RDWR | _O_BINARY);
  if (fd < 0) {
    file.error = EMFILE;
    CloseHandle(h);
    return file;
  }
  file.stream = _fdopen(fd, read ? "rb" : "w+b");
  if (!file.stream) {
    file.error = errno;
    _close(fd);
    return file;
  }
  file.size = static_cast<uint64_t>(size.QuadPart);
  return file;
}

Kind KindAt(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(wintext::WideFromUtf8(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return Kind::Missing;
  return attributes & FILE_ATTRIBUTE_DIRECTORY ? Kind::Folder : Kind::Regular;
}

bool IsFolder(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(wintext::WideFromUtf8(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool Remove(const std::string& path) { return DeleteFileW(wintext::WideFromUtf8(path).c_str()) || Failed(); }

bool Sync(FILE* stream) {
  if (std::fflush(stream) != 0) return false;
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  return FlushFileBuffers(h) || Failed();
}

bool SyncFile(const std::string& path) {
  HANDLE h = CreateFileW(wintext::WideFromUtf8(path).c_str(), GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Failed();
  const bool ok = FlushFileBuffers(h) || Failed();
  CloseHandle(h);
  return ok;
}

// Written through: the move reaches the disk before it returns.
bool Replace(const std::string& from, const std::string& to) {
  return MoveFileExW(wintext::WideFromUtf8(from).c_str(), wintext::WideFromUtf8(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) ||
         Failed();
}

}  // namespace tessera::files
