#include "Operations.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/file.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <vector>

#include "Interrupt.h"
#include "platform/RegularFile.h"
#include "LibraryLines.h"
#include "Progress.h"
#include "Results.h"
#include "Library.h"
#include "Text.h"

namespace tessera::cli {

uint64_t FileSize(const std::string& path) {
  const files::RegularFile file = files::OpenRegular(path, files::Access::Read);
  if (file.stream) std::fclose(file.stream);
  return file.size;
}

// What stands at `path` as the one open of a regular file finds it: without
// waiting for a FIFO's other end, and told from what was opened.
std::string RegularFileProblem(const std::string& path) {
  if (path.empty()) return "";
  const files::RegularFile file = files::OpenRegular(path, files::Access::Read);
  if (file.stream) std::fclose(file.stream);
  if (file.stream || file.error || file.kind == files::Kind::Missing) return "";
  return std::string("is ") + files::KindName(file.kind) + ", not a regular file";
}

std::string Now() {
  std::time_t t = std::time(nullptr);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", std::localtime(&t));
  return buf;
}

bool IsCameraTime(const std::string& s) {
  static const char kShape[] = "dddd-dd-dd dd:dd:dd";
  if (s.size() != sizeof kShape - 1) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    bool digit = s[i] >= '0' && s[i] <= '9';
    if (kShape[i] == 'd' ? !digit : s[i] != kShape[i]) return false;
  }
  // The shape check above leaves only digits at these offsets, so std::stoi cannot throw.
  auto num = [&](size_t at, size_t len) { return std::stoi(s.substr(at, len)); };
  int year = num(0, 4), month = num(5, 2), day = num(8, 2), hour = num(11, 2), minute = num(14, 2),
      second = num(17, 2);
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (year < 1970 || month < 1 || month > 12) return false;
  // 2000 and 2024 are leap years and 2100 is not, so 2100-02-29 is refused by a limit of 28 days.
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  int days = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
  return day >= 1 && day <= days && hour <= 23 && minute <= 59 && second <= 59;
}

std::string PathProblem(const std::string& path) {
  if (path.empty()) return "the path is empty";
  if (!IsValidUtf8(path)) return "the path is not valid UTF-8; the library would open another name";
  return "";
}

int Push(Context& ctx, const std::string& file) {
  ctx.lines->Begin("push", FileSize(file), kPushPacketBytes);
  int r = pushFile(file.c_str());
  ctx.lines->End();
  return r;
}

int Pull(Context& ctx, const std::string& dest, int kind, const std::optional<std::string>& name) {
  // The size is unknown until the library prints its file-size line, which Progress takes as the
  // total.
  ctx.lines->Begin("pull", 0, kPullPacketBytes);
  int r = pullFile_opt(dest.c_str(), kind, name ? name->c_str() : nullptr);
  ctx.lines->End();
  return r;
}

namespace {

const std::time_t kStarted = std::time(nullptr);

// A pull's temporary file is ".NAME.tessera-pull-XXXXXX": NAME is the
// destination's name cut to kNameKept bytes, so that any name the file
// system takes leaves room for the rest, and "tessera-pull-" is the mark
// that only PullInto writes; the sweep below removes nothing without it.
constexpr char kTemporaryMark[] = ".tessera-pull-";
constexpr size_t kNameKept = 40;
constexpr size_t kRandomTail = 6;  // mkstemp's XXXXXX

std::string TemporaryPattern(const std::string& dir, const std::string& base) {
  size_t kept = std::min(base.size(), kNameKept);
  while (kept > 0 && kept < base.size() && (static_cast<unsigned char>(base[kept]) & 0xC0) == 0x80)
    --kept;  // not inside a UTF-8 character: the library takes UTF-8 names only
  return dir + "." + base.substr(0, kept) + kTemporaryMark + std::string(kRandomTail, 'X');
}

bool IsPullTemporary(const std::string& name) {
  const size_t mark = sizeof kTemporaryMark - 1;
  if (name.size() < 1 + mark + kRandomTail || name.size() > 1 + kNameKept + mark + kRandomTail || name[0] != '.')
    return false;
  if (name.compare(name.size() - kRandomTail - mark, mark, kTemporaryMark) != 0) return false;
  for (size_t i = name.size() - kRandomTail; i < name.size(); ++i) {
    char c = name[i];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

// A pull killed outright (kill -9, a power cut) leaves its temporary file;
// the next pull into the folder removes those older than this process that
// no running pull holds (each holds a lock on its own; on Windows an open
// file cannot be removed). Only this user's own files are touched: in a
// shared folder such as /tmp a name proves nothing, and another user's file
// is never this run's to remove.
void RemoveStaleTemporaries(const std::string& dir) {
  const std::string folder = dir.empty() ? "." : dir;
  DIR* d = opendir(folder.c_str());
  if (!d) return;
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (!IsPullTemporary(name)) continue;
    const std::string path = dir + name;
    struct stat st;
#ifdef _WIN32
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_mtime >= kStarted) continue;
    if (std::remove(path.c_str()) != 0) continue;
#else
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_mtime >= kStarted ||
        st.st_uid != geteuid())
      continue;
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat opened;
    // The very file judged above, and no running pull's.
    bool keep = fstat(fd, &opened) != 0 || opened.st_dev != st.st_dev || opened.st_ino != st.st_ino ||
                flock(fd, LOCK_EX | LOCK_NB) != 0;
    if (!keep && unlink(path.c_str()) != 0) keep = true;
    close(fd);
    if (keep) continue;
#endif
    std::fprintf(stderr, "tessera: removed %s, left by a pull that was stopped outright\n", path.c_str());
  }
  closedir(d);
}

}  // namespace

// Moves the pulled file over the destination, as every file here is
// replaced: what the library wrote reaches the disk before the rename, and
// the rename after it (a crash leaves the old file or the whole new one).
static bool ReplaceWith(const char* from, const std::string& to) {
  if (!files::SyncFile(from)) return false;
  return files::Replace(from, to);
}

// Copies the pulled file into the destination's own bytes, for a file that
// other names share.
static bool CopyInto(const char* from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  // Opening the existing file truncates it in place, so its inode and its other hard links remain.
  std::ofstream out(to, std::ios::binary | std::ios::trunc);
  if (!in || !out) return false;
  out << in.rdbuf();
  out.flush();
  return static_cast<bool>(out);
}

// The slash stays on, so folder plus name gives the path back: "/data/a.bin" gives "/data/", and
// "a.bin" gives an empty string, meaning the current folder.
static std::string Folder(const std::string& path) {
#ifdef _WIN32
  size_t slash = path.find_last_of("/\\");
#else
  size_t slash = path.rfind('/');
#endif
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

std::string PullDestination(const std::string& dest, PullTarget* target) {
  std::string path = dest;
  struct stat st {};
#ifdef _WIN32
  bool exists = stat(path.c_str(), &st) == 0;
#else
  // A symbolic link is followed to its target, link by link, so that the
  // temporary file lands beside the file that is replaced.
  bool exists = false;
  for (int links = 0;; ++links) {
    exists = lstat(path.c_str(), &st) == 0;
    if (!exists || !S_ISLNK(st.st_mode)) break;
    // Forty links are followed; a path that is still a link after that is refused, which ends a
    // loop.
    if (links == 40) return dest + " is a symbolic link that goes round in circles";
    std::vector<char> to(4096);
    ssize_t n = readlink(path.c_str(), to.data(), to.size());
    // readlink cuts silently and adds no terminator, so a full buffer may hold only part of the
    // target.
    if (n < 0 || static_cast<size_t>(n) >= to.size()) return "cannot follow the symbolic link " + path;
    std::string next(to.data(), static_cast<size_t>(n));
    // A relative target counts from the link's own folder: /data/cur pointing to v2.bin becomes
    // /data/v2.bin.
    path = next[0] == '/' ? next : Folder(path) + next;
  }
#endif
  target->path = path;
  target->way = PullTarget::kReplace;
  if (!exists) return "";
  if (S_ISREG(st.st_mode)) {
#ifndef _WIN32
    // Renaming over the file would detach it from its other names.
    if (st.st_nlink > 1) target->way = PullTarget::kCopyIn;
#endif
    return "";
  }
  if (S_ISCHR(st.st_mode)
#ifndef _WIN32
      || S_ISFIFO(st.st_mode)
#endif
  ) {
    target->way = PullTarget::kThrough;
    return "";
  }
  if (S_ISDIR(st.st_mode)) return dest + " is a folder: name the file to write, such as " + dest + "/pulled.bin";
  return dest + " is neither a file, a character device nor a FIFO";
}

std::string WritableProblem(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return "it is a folder";
    return access(path.c_str(), W_OK) == 0 ? "" : std::strerror(errno);
  }
  // Only a missing path goes on to the folder check; other failures, such as a folder that may not
  // be searched, are reported as they are.
  if (errno != ENOENT) return std::strerror(errno);
  std::string dir = Folder(path);
  if (dir.empty()) dir = ".";
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return "there is no folder " + dir;
  if (access(dir.c_str(), W_OK) != 0) return "the folder " + dir + " cannot be written: " + std::strerror(errno);
  return "";
}

std::string FolderWriteProblem(const std::string& dir) {
  std::string pattern = dir + "/.tessera-probe-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  int fd = mkstemp(name.data());
  if (fd < 0) return std::strerror(errno);
  close(fd);
  unlink(name.data());
  return "";
}

int PullInto(Context& ctx, const PullTarget& target, int kind, const std::optional<std::string>& name,
             std::string* localError, bool* asked) {
  const std::string& dest = target.path;
  *asked = true;
  if (target.way == PullTarget::kThrough) return Pull(ctx, dest, kind, name);
  std::string dir = Folder(dest);
  std::string base = dest.substr(dir.size());
  RemoveStaleTemporaries(dir);
  std::string pattern = TemporaryPattern(dir, base);
  std::vector<char> tmp(pattern.begin(), pattern.end());
  tmp.push_back('\0');
  int fd = mkstemp(tmp.data());
  if (fd < 0) {
    *localError = "cannot create a file beside " + dest + ": " + std::strerror(errno);
    *asked = false;
    return 0;
  }
  RemoveOnInterrupt(tmp.data());
  // The pulled file gets the mode the destination has, or a new file's mode.
  struct stat st {};
  mode_t mode;
  if (stat(dest.c_str(), &st) == 0) {
    mode = st.st_mode & 07777;
  } else {
    mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
#ifdef _WIN32
  (void)mode;  // Windows keeps no such mode bits
  close(fd);
  fd = -1;
#else
  fchmod(fd, mode);
  flock(fd, LOCK_EX | LOCK_NB);  // held while the pull runs: the file is no stale one
#endif
  int r = Pull(ctx, tmp.data(), kind, name);
  if (fd >= 0) close(fd);
  if (r >= 0 && target.way == PullTarget::kCopyIn) {
    if (!CopyInto(tmp.data(), dest)) *localError = "cannot write " + dest + ": " + std::strerror(errno);
    unlink(tmp.data());
  } else if (r >= 0 && !ReplaceWith(tmp.data(), dest)) {
    *localError = "cannot replace " + dest + ": " + std::strerror(errno);
    unlink(tmp.data());
  } else if (r < 0) {
    unlink(tmp.data());
  }
  RemoveOnInterrupt(nullptr);
  return r;
}

int StatusOnce(Context& ctx, const std::string& label) {
  int s = 0, p = 0, res = 0, m = 0;
  int r = GetDeviceStatus(&s, &p, &res, &m);
  return Report(ctx, label, r,
                {NumberField("camera_status", "camera status", s), NumberField("percent", "update progress", p, "%"),
                 NumberField("update_result", "update result", res), NumberField("camera_model", "model byte", m)},
                "", 0);
}

}  // namespace tessera::cli
