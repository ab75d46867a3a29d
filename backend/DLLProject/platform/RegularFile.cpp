// The parts of platform/RegularFile.h that are the same on both systems.
#include "platform/RegularFile.h"

#include <cerrno>

namespace tessera::files {

const char* KindName(Kind kind) {
  switch (kind) {
    case Kind::Missing: return "missing";
    case Kind::Regular: return "a regular file";
    case Kind::Folder: return "a folder";
    case Kind::Fifo: return "a FIFO";
    case Kind::Socket: return "a socket";
    case Kind::Device: return "a device or other special file";
    case Kind::Other: break;
  }
  return "a device or other special file";
}

RegularFile CreateFresh(const std::string& path) {
  RegularFile file = OpenRegular(path, Access::CreateNew);
  // Only one retry: if removal fails the first EEXIST stands, and if the name reappears before the
  // second open, that open's failure is returned instead of looping.
  if (!file.stream && file.error == EEXIST && Remove(path)) file = OpenRegular(path, Access::CreateNew);
  // OpenRegular leaves error at 0 when it found something that is no regular file; callers still
  // need a reason for the null stream.
  if (!file.stream && !file.error) file.error = EEXIST;
  return file;
}

bool WriteNew(const std::string& temp, const std::function<bool(FILE*)>& write, int* error) {
  RegularFile file = CreateFresh(temp);
  if (!file.stream) {
    *error = file.error ? file.error : EEXIST;
    return false;
  }
  // Cleared so that a stale errno is not taken for the callback's reason; a callback that fails
  // without setting it ends up as EIO.
  errno = 0;
  bool ok = write(file.stream);
  int err = errno;
  if (ok && !Sync(file.stream)) {
    ok = false;
    err = errno;
  }
  // The stream is closed even after a failure, but a close error counts only if nothing failed
  // earlier, so the first cause is the one reported.
  if (std::fclose(file.stream) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    Remove(temp);
    *error = err ? err : EIO;
  }
  return ok;
}

bool WriteWhole(const std::string& path, const std::string& temp, const std::function<bool(FILE*)>& write,
                int* error) {
  if (!WriteNew(temp, write, error)) return false;
  if (Replace(temp, path)) return true;
  *error = errno ? errno : EIO;
  Remove(temp);
  return false;
}

}  // namespace tessera::files
