#include "platform/linux/RegularFile.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessera::platform {

RegularFile OpenRegularFile(const char* path, int flags, mode_t mode) {
  RegularFile file;
  int fd = open(path, flags | O_NONBLOCK | O_CLOEXEC, mode);
  if (fd < 0) {
    file.error = errno;
    return file;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    file.error = S_ISREG(st.st_mode) ? errno : 0;
    close(fd);
    return file;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);  // reads wait as usual
  file.fd = fd;
  file.size = static_cast<uint64_t>(st.st_size);
  return file;
}

FILE* OpenRegularStream(const char* path, const char* mode, int* error, uint64_t* size) {
  RegularFile file = OpenRegularFile(path, O_RDONLY);
  if (error) *error = file.error;
  if (size) *size = file.size;
  if (file.fd < 0) return nullptr;
  FILE* f = fdopen(file.fd, mode);
  if (!f) {
    if (error) *error = errno;
    close(file.fd);
  }
  return f;
}

}  // namespace tessera::platform
