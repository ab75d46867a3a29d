#include "StateStore.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace tessera::emulator {
namespace {

const char kPending[] = "pending.bin", kApplied[] = "applied.bin", kClock[] = "clock.txt",
           kPasscode[] = "passcode.sha256", kFlags[] = "flags.txt", kUpdate[] = "update.txt";

enum class Read { Missing, Ok, Failed };

Read ReadAll(const std::string& path, std::vector<uint8_t>* out, std::string* error) {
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
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    *error = path + ": " + std::strerror(errno);
    return Read::Failed;
  }
  out->clear();
  uint8_t chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) out->insert(out->end(), chunk, chunk + n);
  bool ok = !std::ferror(f);
  std::fclose(f);
  if (!ok) *error = path + ": read failed";
  return ok ? Read::Ok : Read::Failed;
}

bool WriteAll(const std::string& path, const void* data, size_t size, std::string* error) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    *error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  bool ok = (size == 0 || std::fwrite(data, 1, size, f) == size);
  int savedErrno = errno;
  ok = (std::fclose(f) == 0) && ok;
  if (!ok) *error = "cannot write " + path + ": " + std::strerror(savedErrno ? savedErrno : errno);
  return ok;
}

bool WriteText(const std::string& path, const std::string& text, std::string* error) {
  return WriteAll(path, text.data(), text.size(), error);
}

std::string Shown(const std::vector<uint8_t>& bytes) {
  std::string s(bytes.begin(), bytes.begin() + (bytes.size() > 40 ? 40 : bytes.size()));
  return "\"" + s + (bytes.size() > 40 ? "...\"" : "\"");
}

bool IsDigest(const std::vector<uint8_t>& b) {
  if (b.size() != 64) return false;
  for (uint8_t c : b) {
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

}  // namespace

bool StateStore::Load(KeptState& kept, std::string* error) const {
  if (!Enabled()) return true;
  struct stat st;
  if (stat(m_folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    *error = "state folder " + m_folder + " does not exist";
    return false;
  }
  KeptState loaded = kept;
  std::vector<uint8_t> b;
  auto corrupt = [&](const char* name, const char* expected) {
    *error = Path(name) + " is corrupt: " + Shown(b) + " is not " + expected;
    return false;
  };
  Read r;
  if ((r = ReadAll(Path(kPending), &loaded.pending, error)) == Read::Failed) return false;
  if ((r = ReadAll(Path(kApplied), &loaded.applied, error)) == Read::Failed) return false;
  if ((r = ReadAll(Path(kClock), &b, error)) == Read::Failed) return false;
  if (r == Read::Ok && !b.empty()) loaded.clock.assign(b.begin(), b.end());
  if ((r = ReadAll(Path(kPasscode), &b, error)) == Read::Failed) return false;
  if (r == Read::Ok) {
    if (!IsDigest(b)) return corrupt(kPasscode, "a SHA-256 digest in hexadecimal");
    loaded.passcodeDigest.assign(b.begin(), b.end());
  }
  if ((r = ReadAll(Path(kFlags), &b, error)) == Read::Failed) return false;
  if (r == Read::Ok) {
    if (b.size() != 2 || (b[0] != '0' && b[0] != '1') || b[1] < '0' || b[1] > '9') {
      return corrupt(kFlags, "the SSL flag (0 or 1) and a debug-log generation digit");
    }
    loaded.ssl = b[0] == '1';
    loaded.debugLogGeneration = static_cast<unsigned>(b[1] - '0');
  }
  if ((r = ReadAll(Path(kUpdate), &b, error)) == Read::Failed) return false;
  if (r == Read::Ok && !ParsePercent(b, &loaded.updatePercent)) {
    return corrupt(kUpdate, "an update percentage (-1 for none, or 0 to 100)");
  }
  kept = std::move(loaded);
  return true;
}

bool StateStore::Save(const KeptState& kept, std::string* error) const {
  if (!Enabled()) return true;
  return WriteAll(Path(kPending), kept.pending.data(), kept.pending.size(), error) &&
         WriteAll(Path(kApplied), kept.applied.data(), kept.applied.size(), error) &&
         WriteText(Path(kClock), kept.clock, error) &&
         WriteText(Path(kPasscode), kept.passcodeDigest, error) &&  // never the pass code itself
         WriteText(Path(kFlags), std::string(kept.ssl ? "1" : "0") + char('0' + kept.debugLogGeneration % 10),
                   error) &&
         WriteText(Path(kUpdate), std::to_string(kept.updatePercent), error);
}

}  // namespace tessera::emulator
