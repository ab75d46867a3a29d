#include "StateFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>

#include "platform/linux/RegularFile.h"
#endif

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tessera::emulator::state {

bool Replace(const std::string& from, const std::string& to) {
#ifdef _WIN32
  return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
#else
  return std::rename(from.c_str(), to.c_str()) == 0;
#endif
}

// The renames in the folder reach the disk (a crash keeps them).
void SyncFolder([[maybe_unused]] const std::string& folder) {
#ifndef _WIN32
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    fsync(fd);
    close(fd);
  }
#endif
}

Read ReadChunks(const std::string& path, uint64_t limit, std::string* error,
                const std::function<void(const uint8_t*, size_t)>& take) {
#ifdef _WIN32
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return Read::Missing;
    *error = path + ": " + std::strerror(errno);
    return Read::Failed;
  }
  if (!S_ISREG(st.st_mode)) {
    *error = path + ": not a file";
    return Read::Failed;
  }
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    *error = path + ": " + std::strerror(errno);
    return Read::Failed;
  }
#else
  // The same open as every other file of the state folder: never held by a FIFO.
  const platform::RegularFile file = platform::OpenRegularFile(path.c_str(), O_RDONLY);
  if (file.fd < 0) {
    if (file.error == ENOENT) return Read::Missing;
    *error = path + ": " + (file.error ? std::strerror(file.error) : "not a file");
    return Read::Failed;
  }
  const uint64_t size = file.size;
  FILE* f = fdopen(file.fd, "rb");
  if (!f) {
    *error = path + ": " + std::strerror(errno);
    close(file.fd);
    return Read::Failed;
  }
#endif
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

bool WriteWhole(const std::string& path, const void* data, size_t size, bool sync, std::string* error) {
  return WriteWhole(
      path, size,
      [data](size_t at, uint8_t* chunk, size_t n) {
        std::memcpy(chunk, static_cast<const uint8_t*>(data) + at, n);
        return true;
      },
      sync, error);
}

bool WriteWhole(const std::string& path, size_t size, const Fill& fill, bool sync, std::string* error) {
  const std::string fresh = path + kNew;
  auto fail = [&](int err) {
    *error = "cannot write " + path + ": " + std::strerror(err);
    std::remove(fresh.c_str());
    return false;
  };
  std::vector<uint8_t> chunk(size < kChunk ? size : kChunk);
#ifdef _WIN32
  FILE* f = std::fopen(fresh.c_str(), "wb");
  if (!f) return fail(errno);
  bool ok = true;
  for (size_t at = 0; ok && at < size; at += chunk.size()) {
    const size_t n = size - at < chunk.size() ? size - at : chunk.size();
    if (!fill(at, chunk.data(), n)) {
      std::fclose(f);
      std::remove(fresh.c_str());
      return false;
    }
    ok = std::fwrite(chunk.data(), 1, n, f) == n;
  }
  ok = std::fflush(f) == 0 && ok;
  int err = errno;
  if (ok && sync) ok = _commit(_fileno(f)) == 0;
  ok = std::fclose(f) == 0 && ok;
  if (!ok) return fail(err ? err : EIO);
#else
  // Made afresh, never opened through what stands at the name: a link there
  // is not followed and a FIFO does not hold the write. What stands there is
  // left from a process that ended mid-write, or planted; it is removed
  // (the name only, a link's target untouched) and the file made once more.
  auto create = [&] {
    return platform::OpenRegularFile(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
  };
  platform::RegularFile file = create();
  if (file.fd < 0 && file.error == EEXIST && unlink(fresh.c_str()) == 0) file = create();
  if (file.fd < 0) return fail(file.error ? file.error : EEXIST);
  const int fd = file.fd;
  for (size_t at = 0; at < size;) {
    const size_t n = size - at < chunk.size() ? size - at : chunk.size();
    if (!fill(at, chunk.data(), n)) {
      close(fd);
      std::remove(fresh.c_str());
      return false;
    }
    size_t done = 0;
    while (done < n) {
      ssize_t w = write(fd, chunk.data() + done, n - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        int err = w < 0 ? errno : ENOSPC;
        close(fd);
        return fail(err);
      }
      done += static_cast<size_t>(w);
    }
    at += n;
  }
  if (sync && fsync(fd) != 0) {
    int err = errno;
    close(fd);
    return fail(err);
  }
  if (close(fd) != 0) return fail(errno);
#endif
  return true;
}

}  // namespace tessera::emulator::state
