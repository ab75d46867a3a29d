// platform/RegularFile.h on Linux: open(2) with O_NONBLOCK, then fstat(2) of
// what was opened.
#include "platform/RegularFile.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace tessera::files {
namespace {

Kind KindOf(mode_t mode) {
  if (S_ISREG(mode)) return Kind::Regular;
  if (S_ISDIR(mode)) return Kind::Folder;
  if (S_ISFIFO(mode)) return Kind::Fifo;
  if (S_ISSOCK(mode)) return Kind::Socket;
  if (S_ISCHR(mode) || S_ISBLK(mode)) return Kind::Device;
  return Kind::Other;
}

// The folder that holds `path`'s name.
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

RegularFile OpenRegular(const std::string& path, Access access) {
  RegularFile file;
  const int flags = access == Access::Read ? O_RDONLY : O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW;
  const int fd = open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) {
    file.error = errno;
    // A socket cannot be opened at all; what it is is told for the message.
    struct stat st;
    if (file.error == ENXIO && stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
      file.kind = Kind::Socket;
      file.error = 0;
    }
    return file;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    file.error = errno;
    close(fd);
    return file;
  }
  file.kind = KindOf(st.st_mode);
  if (file.kind != Kind::Regular) {
    close(fd);
    return file;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);  // reads and writes wait as usual
  file.stream = fdopen(fd, access == Access::Read ? "rb" : "w+b");
  if (!file.stream) {
    file.error = errno;
    close(fd);
    return file;
  }
  file.size = static_cast<uint64_t>(st.st_size);
  return file;
}

Kind KindAt(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? KindOf(st.st_mode) : Kind::Missing;
}

bool IsFolder(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool Remove(const std::string& path) { return unlink(path.c_str()) == 0; }

bool Sync(FILE* stream) { return std::fflush(stream) == 0 && fsync(fileno(stream)) == 0; }

bool SyncFile(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  const bool ok = fsync(fd) == 0;
  close(fd);
  return ok;
}

bool Replace(const std::string& from, const std::string& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0) return false;
  // The folder's new entry reaches the disk too: a crash keeps the rename.
  const int fd = open(FolderOf(to).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    fsync(fd);
    close(fd);
  }
  return true;
}

}  // namespace tessera::files
