#include "StateFiles.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/RegularFile.h"

namespace tessera::emulator::state {

Read ReadChunks(const std::string& path, uint64_t limit, std::string* error,
                const std::function<void(const uint8_t*, size_t)>& take) {
  // The same open as every other file of the state folder: never held by a FIFO.
  const files::RegularFile file = files::OpenRegular(path, files::Access::Read);
  if (!file.stream) {
    if (file.error == ENOENT) return Read::Missing;
    *error = path + ": " + (file.error ? std::strerror(file.error) : "not a file");
    return Read::Failed;
  }
  const uint64_t size = file.size;
  FILE* f = file.stream;
  if (size > limit) {
    std::fclose(f);
    *error = path + " is corrupt: " + std::to_string(size) + " bytes, more than the " + std::to_string(limit) +
             " a text file of the state folder may hold";
    return Read::Failed;
  }
  std::vector<uint8_t> chunk(kChunk);
  size_t n;
  uint64_t read = 0;
  while (read <= limit && (n = std::fread(chunk.data(), 1, chunk.size(), f)) > 0) {
    take(chunk.data(), n);
    read += n;
  }
  bool ok = !std::ferror(f);
  std::fclose(f);
  if (!ok) *error = path + ": read failed";
  if (ok && read > limit) {  // grown since it was opened
    *error = path + " is corrupt: more than the " + std::to_string(limit) + " bytes a text file of the state folder may hold";
    return Read::Failed;
  }
  return ok ? Read::Ok : Read::Failed;
}

// The text files are small by their nature (a clock, a digest, a flag); one
// that is not is refused before it costs memory.
Read ReadText(const std::string& path, uint64_t limit, std::vector<uint8_t>* out, std::string* error) {
  out->clear();
  return ReadChunks(path, limit, error,
                    [out](const uint8_t* p, size_t n) { out->insert(out->end(), p, p + n); });
}

bool WriteWhole(const std::string& path, const void* data, size_t size, std::string* error) {
  return WriteWhole(
      path, size,
      [data](size_t at, uint8_t* chunk, size_t n) {
        std::memcpy(chunk, static_cast<const uint8_t*>(data) + at, n);
        return true;
      },
      error);
}

// Made afresh, never opened through what stands at the name: a link there
// is not followed and a FIFO does not hold the write. What stands there is
// left from a process that ended mid-write, or planted; it is removed (the
// name only, a link's target untouched) and the file made once more.
bool WriteWhole(const std::string& path, size_t size, const Fill& fill, std::string* error) {
  std::vector<uint8_t> chunk(size < kChunk ? size : kChunk);
  bool filled = true;
  int err = 0;
  const bool written = files::WriteNew(path + kNew, [&](FILE* f) {
    for (size_t at = 0; at < size; at += chunk.size()) {
      const size_t n = size - at < chunk.size() ? size - at : chunk.size();
      if (!(filled = fill(at, chunk.data(), n))) return false;
      if (std::fwrite(chunk.data(), 1, n, f) != n) return false;
    }
    return true;
  }, &err);
  if (!written && filled) *error = "cannot write " + path + ": " + std::strerror(err);
  return written;
}

}  // namespace tessera::emulator::state
