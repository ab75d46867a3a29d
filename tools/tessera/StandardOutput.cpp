#include "StandardOutput.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <initializer_list>

namespace tessera::cli {

namespace {

bool IsOpen(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 || errno != EBADF;
}

#ifdef _WIN32
const char kNullDevice[] = "NUL";
#else
const char kNullDevice[] = "/dev/null";
#endif

}  // namespace

bool StandardOutputOpen() {
  // Descriptors 0 and 2 first: open() takes the lowest free one.
  for (int fd : {0, 2}) {
    if (IsOpen(fd)) continue;
    int null = open(kNullDevice, fd == 0 ? O_RDONLY : O_WRONLY);
    if (null >= 0 && null != fd) {
      dup2(null, fd);
      close(null);
    }
  }
  if (IsOpen(1)) return true;
  std::fputs("tessera: standard output is closed: the report cannot be written\n", stderr);
  return false;
}

bool ReportWritten(FILE* out) {
  errno = 0;
  if (out && std::fflush(out) == 0 && !std::ferror(out)) return true;
  const int error = errno;
  std::fprintf(stderr, "tessera: cannot write the report to standard output%s%s\n", error ? ": " : "",
               error ? std::strerror(error) : "");
  return false;
}

}  // namespace tessera::cli
