#include "recording/SessionStream.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <cerrno>

#include "platform/RegularFile.h"

namespace tessera::recording::io {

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
  const files::RegularFile file = files::OpenRegular(path, files::Access::Read);
  if (!file.stream) *error = file.error ? std::strerror(file.error) : "is not a regular file";
  *size = file.size;
  return file.stream;
}

bool ReplaceWhole(const std::string& path, const std::function<bool(Output&)>& write, std::string* error) {
  auto fail = [&](const std::string& why) {
    *error = "cannot write the recording " + path + ": " + why;
    return false;
  };
  const files::Kind there = files::KindAt(path);
  if (there != files::Kind::Missing && there != files::Kind::Regular) return fail("it is not a regular file");
  const bool compress = path.size() > 3 && path.compare(path.size() - 3, 3, ".gz") == 0;
  int err = 0;
  const bool written = files::WriteWhole(path, path + ".tessera-new", [&](FILE* f) {
    // Level 6, zlib's own default: a push's recording, mostly alike lines,
    // comes to about a tenth.
    gzFile g = compress ? OpenGzip(f, "wb6") : nullptr;
    bool ok = !compress || g;
    if (ok) {
      Output out(f, g);
      ok = write(out);
    }
    if (g) ok = gzclose(g) == Z_OK && ok;
    return ok;
  }, &err);
  return written || fail(std::strerror(err));
}

}  // namespace tessera::recording::io
