#include "StateStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <sys/file.h>
#include <unistd.h>

#include "platform/linux/RegularFile.h"
#endif

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <tuple>
#include <vector>

#include "Sha256.h"

namespace tessera::emulator {

// The folder taken for this process: an advisory lock that another process
// waits for, released when the last store of the process lets go of it (or
// the process ends, however it ends).
class FolderLock {
 public:
#ifdef _WIN32
  explicit FolderLock(HANDLE file) : m_file(file) {}
  ~FolderLock() { CloseHandle(m_file); }

 private:
  HANDLE m_file;
#else
  explicit FolderLock(int fd) : m_fd(fd) {}
  ~FolderLock() { close(m_fd); }

 private:
  int m_fd;
#endif
};

namespace {

const char kPending[] = "pending.bin", kApplied[] = "applied.bin", kClock[] = "clock.txt",
           kPasscode[] = "passcode.sha256", kFlags[] = "flags.txt", kUpdate[] = "update.txt",
           kImages[] = "images.sha256";
const char* const kFiles[] = {kPending, kApplied, kClock, kPasscode, kFlags, kUpdate, kImages};
const char kNew[] = ".new";  // a file being written, renamed over its name when whole

// One lock per folder and process, shared by the stores that use it.
std::mutex g_locksLock;
std::map<std::string, std::weak_ptr<FolderLock>> g_locks;

std::string Canonical(const std::string& folder) {
#ifdef _WIN32
  char buf[MAX_PATH * 2];
  if (!_fullpath(buf, folder.c_str(), sizeof buf)) return folder;
  std::string s = buf;
  for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c == '/' ? '\\' : c);
  return s;
#else
  char* real = realpath(folder.c_str(), nullptr);
  if (!real) return folder;
  std::string s = real;
  std::free(real);
  return s;
#endif
}

enum class Read { Missing, Ok, Failed };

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

std::string Shown(const std::vector<uint8_t>& bytes) {
  std::string s(bytes.begin(), bytes.begin() + (bytes.size() > 40 ? 40 : bytes.size()));
  return "\"" + s + (bytes.size() > 40 ? "...\"" : "\"");
}

bool IsDigest(const std::string& s) {
  if (s.size() != 64) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// "-1" (no update) or 0..100, exactly as Save writes it.
bool ParsePercent(const std::vector<uint8_t>& b, int* percent) {
  std::string s(b.begin(), b.end());
  if (s == "-1") {
    *percent = -1;
    return true;
  }
  if (s.empty() || s.size() > 3) return false;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v > 100 || std::to_string(v) != s) return false;
  *percent = v;
  return true;
}

// What images.sha256 records of one image.
struct ImageRecord {
  uint64_t size = 0;
  std::string digest;
};

// Images pass through in pieces of this size, so that saving or loading one
// costs no memory for its size.
constexpr size_t kChunk = 64 * 1024;

// Reads the regular file at `path` a chunk at a time, handing each chunk to
// `take`; a file of more than `limit` bytes is refused, not read.
template <typename Take>
Read ReadChunks(const std::string& path, uint64_t limit, std::string* error, Take take) {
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
Read ReadText(const std::string& path, std::vector<uint8_t>* out, std::string* error) {
  out->clear();
  return ReadChunks(path, StateStore::kTextLimit, error,
                    [out](const uint8_t* p, size_t n) { out->insert(out->end(), p, p + n); });
}

// Reads an image's file a chunk at a time into `image`, through `digest`;
// `size` counts its bytes. When the image's storage fails, the rest is still
// hashed (so that a file that is not the recorded one is named as such) and
// `storageFailed` is set.
Read StreamImage(const std::string& path, StoredImage* image, Sha256* digest, uint64_t* size, bool* storageFailed,
                 std::string* error) {
  *size = 0;
  *storageFailed = false;
  return ReadChunks(path, UINT64_MAX, error, [&](const uint8_t* p, size_t n) {
    digest->Update(p, n);
    *size += n;
    if (!*storageFailed && !image->Append(p, n)) *storageFailed = true;
  });
}

bool StorageFull(const char* name, std::string* error) {
  *error = std::string(name) + ": the camera's storage for the image failed";
  return false;
}

// "pending.bin SIZE DIGEST\napplied.bin SIZE DIGEST\n", exactly as Save writes it.
bool ParseImages(const std::vector<uint8_t>& b, ImageRecord* pending, ImageRecord* applied) {
  std::string text(b.begin(), b.end());
  size_t at = 0;
  for (auto [name, record] : {std::pair{kPending, pending}, std::pair{kApplied, applied}}) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) return false;
    std::string line = text.substr(at, end - at);
    at = end + 1;
    std::string prefix = std::string(name) + " ";
    if (line.compare(0, prefix.size(), prefix) != 0) return false;
    size_t space = line.find(' ', prefix.size());
    if (space == std::string::npos || space == prefix.size() || space - prefix.size() > 19) return false;
    uint64_t size = 0;
    for (size_t i = prefix.size(); i < space; ++i) {
      if (line[i] < '0' || line[i] > '9') return false;
      size = size * 10 + static_cast<uint64_t>(line[i] - '0');
    }
    record->size = size;
    record->digest = line.substr(space + 1);
    if (!IsDigest(record->digest)) return false;
  }
  return at == text.size();
}

}  // namespace

StateStore::StateStore(std::string folder, std::chrono::milliseconds lockWait)
    : m_folder(std::move(folder)), m_lockWait(lockWait) {}
StateStore::~StateStore() = default;

// The process-wide table is held only to look a lock up or to enter one, never
// while this store waits for another process: every other store of the
// process (of a free folder too) would wait with it. Two stores of this
// process that want one folder both poll; the one whose lock the system
// grants enters it, and the other, whose own attempt that lock refuses,
// finds it in the table and shares it.
bool StateStore::Lock(std::string* error) {
  if (m_lock) return true;
  const std::string key = Canonical(m_folder);
  auto shared = [&] {
    std::lock_guard<std::mutex> guard(g_locksLock);
    m_lock = g_locks[key].lock();
    return m_lock != nullptr;
  };
  if (shared()) return true;
  const auto deadline = std::chrono::steady_clock::now() + m_lockWait;
  const std::string inUse = "state folder " + m_folder + " is in use by another process";
  // Said once, so that a wait of up to lockWait is not taken for a hang.
  bool said = false;
  auto SayWaiting = [&] {
    if (said) return;
    said = true;
    std::fprintf(stderr, "emulator: waiting for the state folder %s: another process is using it\n",
                 m_folder.c_str());
    std::fflush(stderr);
  };
#ifdef _WIN32
  // A folder handle takes no byte-range lock; a hidden file in it does.
  HANDLE file = CreateFileA(Path(".lock").c_str(), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_HIDDEN, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    *error = "cannot lock the state folder " + m_folder + " (error " + std::to_string(GetLastError()) + ")";
    return false;
  }
  OVERLAPPED at{};
  while (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    if (shared() || std::chrono::steady_clock::now() > deadline) {
      CloseHandle(file);
      if (!m_lock) *error = inUse;
      return m_lock != nullptr;
    }
    SayWaiting();
    Sleep(10);
  }
  auto taken = std::make_shared<FolderLock>(file);
#else
  int fd = open(m_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    *error = "cannot lock the state folder " + m_folder + ": " + std::strerror(errno);
    return false;
  }
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    if (err != EWOULDBLOCK && err != EINTR) {
      close(fd);
      *error = "cannot lock the state folder " + m_folder + ": " + std::strerror(err);
      return false;
    }
    if (shared() || std::chrono::steady_clock::now() > deadline) {
      close(fd);
      if (!m_lock) *error = inUse;
      return m_lock != nullptr;
    }
    SayWaiting();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  auto taken = std::make_shared<FolderLock>(fd);
#endif
  std::lock_guard<std::mutex> guard(g_locksLock);
  g_locks[key] = taken;
  m_lock = std::move(taken);
  return true;
}

bool StateStore::Load(KeptState& kept, std::string* error) {
  if (!Enabled()) return true;
  struct stat st;
  if (stat(m_folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    *error = "state folder " + m_folder + " does not exist";
    return false;
  }
  if (!Lock(error)) return false;
  KeptState loaded = kept;
  std::map<std::string, bool> onDisk;
  std::vector<uint8_t> b;
  auto corrupt = [&](const char* name, const std::string& expected) {
    *error = Path(name) + " is corrupt: " + Shown(b) + " is not " + expected;
    return false;
  };
  Read r;
  auto read = [&](const char* name, std::vector<uint8_t>* into) {
    r = ReadText(Path(name), into, error);
    onDisk[name] = r == Read::Ok;
    return r != Read::Failed;
  };

  // The images are checked against the size and digest written beside them.
  // An image whose digest was recorded but which was not yet renamed into
  // place (the process ended between the two) is completed here.
  ImageRecord pendingRecord, appliedRecord;
  if (!read(kImages, &b)) return false;
  const bool recorded = r == Read::Ok;
  if (recorded && !ParseImages(b, &pendingRecord, &appliedRecord)) {
    return corrupt(kImages, "the size and SHA-256 digest of pending.bin and applied.bin");
  }
  // The images go to the camera's storage a chunk at a time, hashed on the way.
  for (auto [name, stored, record] : {std::tuple{kPending, &loaded.pending, &pendingRecord},
                                      std::tuple{kApplied, &loaded.applied, &appliedRecord}}) {
    StoredImage image;
    Sha256 hash;
    uint64_t size = 0;
    bool storageFailed = false;
    r = StreamImage(Path(name), &image, &hash, &size, &storageFailed, error);
    onDisk[name] = r == Read::Ok;
    if (r == Read::Failed) return false;
    const std::string digest = hash.Hex();
    if (!recorded || (size == record->size && digest == record->digest)) {
      if (storageFailed) return StorageFull(name, error);
      *stored = std::move(image);
      continue;
    }
    StoredImage written;
    Sha256 writtenHash;
    uint64_t writtenSize = 0;
    bool writtenFailed = false;
    const std::string fresh = Path(name) + kNew;
    if (StreamImage(fresh, &written, &writtenHash, &writtenSize, &writtenFailed, error) == Read::Ok &&
        writtenSize == record->size && writtenHash.Hex() == record->digest && Replace(fresh, Path(name))) {
      if (writtenFailed) return StorageFull(name, error);
      *stored = std::move(written);
      onDisk[name] = true;
      SyncFolder(m_folder);
      continue;
    }
    *error = Path(name) + " is corrupt: " + std::to_string(size) + " bytes with SHA-256 " + digest.substr(0, 16) +
             "..., not the " + std::to_string(record->size) + " bytes with SHA-256 " + record->digest.substr(0, 16) +
             "... that " + kImages + " records";
    return false;
  }

  if (!read(kClock, &b)) return false;
  if (r == Read::Ok && !b.empty()) loaded.clock.assign(b.begin(), b.end());
  if (!read(kPasscode, &b)) return false;
  if (r == Read::Ok) {
    std::string digest(b.begin(), b.end());
    if (!IsDigest(digest)) return corrupt(kPasscode, "a SHA-256 digest in hexadecimal");
    loaded.passcodeDigest = digest;
  }
  if (!read(kFlags, &b)) return false;
  if (r == Read::Ok) {
    if (b.size() != 2 || (b[0] != '0' && b[0] != '1') || b[1] < '0' || b[1] > '9') {
      return corrupt(kFlags, "the SSL flag (0 or 1) and a debug-log generation digit");
    }
    loaded.ssl = b[0] == '1';
    loaded.debugLogGeneration = static_cast<unsigned>(b[1] - '0');
  }
  if (!read(kUpdate, &b)) return false;
  if (r == Read::Ok && !ParsePercent(b, &loaded.updatePercent)) {
    return corrupt(kUpdate, "an update percentage (-1 for none, or 0 to 100)");
  }
  // What a process that ended mid-write left: never renamed, so never used.
  for (const char* name : kFiles) std::remove((Path(name) + kNew).c_str());
  kept = std::move(loaded);
  m_saved = kept;
  m_onDisk = std::move(onDisk);
  return true;
}

// Written whole to NAME.new, then renamed over NAME: a process killed at
// any point leaves the old file or the new one, never a part.
bool StateStore::WriteWhole(const char* name, const void* data, size_t size, bool sync, std::string* error) {
  return WriteWhole(
      name, size,
      [data](size_t at, uint8_t* chunk, size_t n) {
        std::memcpy(chunk, static_cast<const uint8_t*>(data) + at, n);
        return true;
      },
      sync, error);
}

// The file's `size` bytes come from `fill` a chunk at a time; a false from
// `fill` (which says why in `error`) ends the write and drops NAME.new.
bool StateStore::WriteWhole(const char* name, size_t size, const Fill& fill, bool sync, std::string* error) {
  const std::string path = Path(name), fresh = path + kNew;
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

// The images are large and rarely change: each changed one is written to
// NAME.new and made to reach the disk, then images.sha256 records the new
// sizes and digests, then the images are renamed into place. Load completes
// the renames of a process that ended between the last two steps.
bool StateStore::SaveImages(const KeptState& kept, std::string* error) {
  const bool pendingChanged = !m_onDisk[kPending] || kept.pending != m_saved.pending;
  const bool appliedChanged = !m_onDisk[kApplied] || kept.applied != m_saved.applied;
  if (!pendingChanged && !appliedChanged && m_onDisk[kImages]) return true;
  m_onDisk[kPending] = m_onDisk[kApplied] = m_onDisk[kImages] = false;  // until all is written
  // The images pass through a chunk at a time, hashed on the way; an image
  // that did not change is only read for its digest.
  std::string record;
  std::vector<uint8_t> chunk;
  for (auto [name, image, changed] : {std::tuple{kPending, &kept.pending, pendingChanged},
                                      std::tuple{kApplied, &kept.applied, appliedChanged}}) {
    Sha256 hash;
    bool storageFailed = false;
    auto fill = [&, image = image](size_t at, uint8_t* out, size_t n) {
      if (!image->Read(at, out, n)) {
        storageFailed = true;
        return false;
      }
      hash.Update(out, n);
      return true;
    };
    const size_t size = image->size();
    if (changed) {
      if (!WriteWhole(name, size, fill, true, error)) return storageFailed ? StorageFull(name, error) : false;
    } else {
      chunk.resize(size < kChunk ? size : kChunk);
      for (size_t at = 0; at < size; at += chunk.size()) {
        if (!fill(at, chunk.data(), size - at < chunk.size() ? size - at : chunk.size())) {
          return StorageFull(name, error);
        }
      }
    }
    record += std::string(name) + " " + std::to_string(size) + " " + hash.Hex() + "\n";
  }
  if (!WriteWhole(kImages, record.data(), record.size(), true, error)) return false;
  if (!Replace(Path(kImages) + kNew, Path(kImages))) {
    *error = "cannot write " + Path(kImages) + ": " + std::strerror(errno);
    return false;
  }
  for (auto [name, changed] : {std::pair{kPending, pendingChanged}, std::pair{kApplied, appliedChanged}}) {
    if (changed && !Replace(Path(name) + kNew, Path(name))) {
      *error = "cannot write " + Path(name) + ": " + std::strerror(errno);
      return false;
    }
  }
  SyncFolder(m_folder);
  m_saved.pending = kept.pending;
  m_saved.applied = kept.applied;
  m_onDisk[kPending] = m_onDisk[kApplied] = m_onDisk[kImages] = true;
  return true;
}

bool StateStore::Save(const KeptState& kept, std::string* error) {
  if (!Enabled()) return true;
  if (!Lock(error)) return false;
  if (!SaveImages(kept, error)) return false;
  const std::string flags = std::string(kept.ssl ? "1" : "0") + char('0' + kept.debugLogGeneration % 10);
  const std::string percent = std::to_string(kept.updatePercent);
  const std::string savedFlags = std::string(m_saved.ssl ? "1" : "0") + char('0' + m_saved.debugLogGeneration % 10);
  const struct {
    const char* name;
    const std::string& now;
    std::string before;
  } texts[] = {
      {kClock, kept.clock, m_saved.clock},
      {kPasscode, kept.passcodeDigest, m_saved.passcodeDigest},  // never the pass code itself
      {kFlags, flags, savedFlags},
      {kUpdate, percent, std::to_string(m_saved.updatePercent)},
  };
  for (const auto& t : texts) {
    if (m_onDisk[t.name] && t.now == t.before) continue;
    m_onDisk[t.name] = false;
    if (!WriteWhole(t.name, t.now.data(), t.now.size(), false, error)) return false;
    if (!Replace(Path(t.name) + kNew, Path(t.name))) {
      *error = "cannot write " + Path(t.name) + ": " + std::strerror(errno);
      return false;
    }
    m_onDisk[t.name] = true;
  }
  m_saved.clock = kept.clock;
  m_saved.passcodeDigest = kept.passcodeDigest;
  m_saved.ssl = kept.ssl;
  m_saved.debugLogGeneration = kept.debugLogGeneration;
  m_saved.updatePercent = kept.updatePercent;
  return true;
}

}  // namespace tessera::emulator
