#include "StateStore.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <tuple>
#include <vector>

#include "Sha256.h"
#include "platform/RegularFile.h"
#include "StateFiles.h"
#include "StateFormats.h"
#include "StateLock.h"

namespace tessera::emulator {

using namespace state;

namespace {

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

}  // namespace

StateStore::StateStore(std::string folder, std::chrono::milliseconds lockWait)
    : m_folder(std::move(folder)), m_lockWait(lockWait) {}
StateStore::~StateStore() = default;

bool StateStore::Lock(std::string* error) {
  if (!m_lock) m_lock = TakeFolder(m_folder, m_lockWait, error);
  return m_lock != nullptr;
}

bool StateStore::Load(KeptState& kept, std::string* error) {
  if (!Enabled()) return true;
  if (!files::IsFolder(m_folder)) {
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
    r = ReadText(Path(name), kTextLimit, into, error);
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
        writtenSize == record->size && writtenHash.Hex() == record->digest && files::Replace(fresh, Path(name))) {
      if (writtenFailed) return StorageFull(name, error);
      *stored = std::move(written);
      onDisk[name] = true;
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
    if (!ParseFlags(b, &loaded.ssl, &loaded.debugLogGeneration)) {
      return corrupt(kFlags, "the SSL flag (0 or 1) and a debug-log generation digit");
    }
  }
  if (!read(kUpdate, &b)) return false;
  if (r == Read::Ok && !ParsePercent(b, &loaded.updatePercent)) {
    return corrupt(kUpdate, "an update percentage (-1 for none, or 0 to 100)");
  }
  // What a process that ended mid-write left: never renamed, so never used.
  for (const char* name : kFiles) files::Remove(Path(name) + kNew);
  kept = std::move(loaded);
  m_saved = kept;
  m_onDisk = std::move(onDisk);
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
      if (!WriteWhole(Path(name), size, fill, error)) return storageFailed ? StorageFull(name, error) : false;
    } else {
      chunk.resize(size < kChunk ? size : kChunk);
      for (size_t at = 0; at < size; at += chunk.size()) {
        if (!fill(at, chunk.data(), size - at < chunk.size() ? size - at : chunk.size())) {
          return StorageFull(name, error);
        }
      }
    }
    record += ImageLine(name, size, hash.Hex());
  }
  if (!WriteWhole(Path(kImages), record.data(), record.size(), error)) return false;
  if (!files::Replace(Path(kImages) + kNew, Path(kImages))) {
    *error = "cannot write " + Path(kImages) + ": " + std::strerror(errno);
    return false;
  }
  for (auto [name, changed] : {std::pair{kPending, pendingChanged}, std::pair{kApplied, appliedChanged}}) {
    if (changed && !files::Replace(Path(name) + kNew, Path(name))) {
      *error = "cannot write " + Path(name) + ": " + std::strerror(errno);
      return false;
    }
  }
  m_saved.pending = kept.pending;
  m_saved.applied = kept.applied;
  m_onDisk[kPending] = m_onDisk[kApplied] = m_onDisk[kImages] = true;
  return true;
}

bool StateStore::Save(const KeptState& kept, std::string* error) {
  if (!Enabled()) return true;
  if (!Lock(error)) return false;
  if (!SaveImages(kept, error)) return false;
  const std::string flags = FlagsText(kept.ssl, kept.debugLogGeneration);
  const std::string percent = std::to_string(kept.updatePercent);
  const std::string savedFlags = FlagsText(m_saved.ssl, m_saved.debugLogGeneration);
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
    if (!WriteWhole(Path(t.name), t.now.data(), t.now.size(), error)) return false;
    if (!files::Replace(Path(t.name) + kNew, Path(t.name))) {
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
