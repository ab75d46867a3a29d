#include "recording/SessionStream.h"

#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <cerrno>

#ifndef _WIN32
#include "platform/linux/RegularFile.h"
#endif

namespace tessera::recording::io {
namespace {

bool IsSpecialFile(const std::string& path) {
#ifdef _WIN32
  struct _stat64 st;
  return _stat64(path.c_str(), &st) == 0 && !(st.st_mode & _S_IFREG);
#else
  struct stat st;
  return stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
#endif
}

}  // namespace

bool IsCompressed(FILE* f) {
  unsigned char magic[2] = {0, 0};
  const size_t n = std::fread(magic, 1, sizeof magic, f);
  std::rewind(f);
  return n == 2 && magic[0] == 0x1f && magic[1] == 0x8b;
}

gzFile OpenGzip(FILE* f, const char* mode) {
  const int fd = dup(fileno(f));
  if (fd < 0) return nullptr;
  gzFile g = gzdopen(fd, mode);
  if (!g) close(fd);
  return g;
}

// A version 1 document from `input` for the event reader: at most `limit`
// bytes of it, in memory, as that layout is read whole anyway.
bool ReadAllText(FileInput& input, uint64_t limit, std::string* text, std::string* error) {
  input.Limit(limit);
  char buffer[65536];
  size_t n;
  while ((n = input.Read(buffer, sizeof buffer)) > 0) text->append(buffer, n);
  if (input.Failed()) {
    *error = input.Why().empty() ? "cannot be read" : input.Why();
    return false;
  }
  return true;
}

// Only a regular file is a recording: a FIFO would hold the open until a
// writer comes, and a device such as /dev/zero never ends.
FILE* OpenRegular(const std::string& path, uint64_t* size, std::string* error) {
#ifdef _WIN32
  struct _stat64 st;
  if (_stat64(path.c_str(), &st) != 0) {
    *error = std::strerror(errno);
    return nullptr;
  }
  if (!(st.st_mode & _S_IFREG)) {
    *error = "is not a regular file";
    return nullptr;
  }
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) *error = std::strerror(errno);
  *size = static_cast<uint64_t>(st.st_size);
  return f;
#else
  int err = 0;
  FILE* f = tessera::platform::OpenRegularStream(path.c_str(), "rb", &err, size);
  if (!f) *error = err ? std::strerror(err) : "is not a regular file";
  return f;
#endif
}

bool ReplaceWhole(const std::string& path, const std::function<bool(Output&)>& write, std::string* error) {
  auto fail = [&](const std::string& why) {
    *error = "cannot write the recording " + path + ": " + why;
    return false;
  };
  if (IsSpecialFile(path)) return fail("it is not a regular file");
  // Beside the file, so that the rename stays on its file system.
  const std::string fresh = path + ".tessera-new";
  errno = 0;
  FILE* f = std::fopen(fresh.c_str(), "wb");
  if (!f) return fail(std::strerror(errno));
  const bool compress = path.size() > 3 && path.compare(path.size() - 3, 3, ".gz") == 0;
  // Level 6, zlib's own default: a push's recording, mostly alike lines,
  // comes to about a tenth.
  gzFile g = compress ? OpenGzip(f, "wb6") : nullptr;
  bool ok = !compress || g;
  if (ok) {
    Output out(f, g);
    ok = write(out);
  }
  if (g) ok = gzclose(g) == Z_OK && ok;
  ok = std::fflush(f) == 0 && ok;
  int err = errno;
  ok = std::fclose(f) == 0 && ok;
  if (!ok) {
    std::remove(fresh.c_str());
    return fail(std::strerror(err ? err : errno));
  }
#ifdef _WIN32
  if (!MoveFileExA(fresh.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    std::remove(fresh.c_str());
    return fail("cannot replace it (error " + std::to_string(GetLastError()) + ")");
  }
#else
  if (std::rename(fresh.c_str(), path.c_str()) != 0) {
    err = errno;
    std::remove(fresh.c_str());
    return fail(std::strerror(err));
  }
#endif
  return true;
}

}  // namespace tessera::recording::io
