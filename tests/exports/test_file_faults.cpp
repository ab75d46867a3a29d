// What an unlucky local file system does to a push or pull: every row ends
// in a negative result and its trace lines, never in success or a crash.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "TesseraBackEnd.h"
#include "platform/Port.h"
#include "support/CameraFixture.h"
#include "support/ExportsFixture.h"
#include "support/Files.h"
#include "support/Results.h"
#include "support/Rows.h"

using namespace rows;

namespace {

constexpr uid_t kNobody = 65534;
constexpr int kCannotDrop = 77;  // the child could not become unprivileged
constexpr HRESULT kPipeNotConnected = static_cast<HRESULT>(0x800700E9);  // ERROR_PIPE_NOT_CONNECTED

std::string Trace(const std::string& context, const std::string& message, HRESULT hr) {
  return "Function[" + context + "]:" + message + " with HRESULT " + std::to_string(static_cast<int>(hr));
}

// Runs `call` as an unprivileged user: in a child that drops to nobody when
// the tests run as root (root passes every permission check), in place
// otherwise. False when privileges cannot be dropped here.
bool RunUnprivileged(const std::function<int()>& call, int* result) {
  if (geteuid() != 0) {
    *result = call();
    return true;
  }
  int fds[2];
  if (pipe(fds) != 0) return false;
  fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    if (setgroups(0, nullptr) != 0 || setresgid(kNobody, kNobody, kNobody) != 0 ||
        setresuid(kNobody, kNobody, kNobody) != 0) {
      _exit(kCannotDrop);
    }
    int r = call();
    fflush(stdout);
    ssize_t n = write(fds[1], &r, sizeof r);
    _exit(n == static_cast<ssize_t>(sizeof r) ? 0 : 1);
  }
  close(fds[1]);
  int status = 0;
  bool got = pid > 0 && read(fds[0], result, sizeof *result) == static_cast<ssize_t>(sizeof *result);
  close(fds[0]);
  if (pid > 0) waitpid(pid, &status, 0);
  return got && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class FileFaults : public WithArbiter<CameraTest> {
 protected:
  void TearDown() override {
    for (auto it = m_paths.rbegin(); it != m_paths.rend(); ++it) {
      chmod(it->c_str(), 0700);
      if (remove(it->c_str()) != 0) rmdir(it->c_str());
    }
    CameraTest::TearDown();
  }
  std::string File(const Bytes& content, mode_t mode = 0600) {
    std::string path = Track(testfiles::UniquePath("fault"));
    testfiles::Write(path, content);
    chmod(path.c_str(), mode);
    return path;
  }
  std::string Folder(mode_t mode = 0700) {
    std::string path = Track(testfiles::UniquePath("faultdir"));
    mkdir(path.c_str(), mode);
    chmod(path.c_str(), mode);  // past the umask
    return path;
  }
  std::string Fifo() {
    std::string path = Track(testfiles::UniquePath("fifo"));
    mkfifo(path.c_str(), 0600);
    return path;
  }
  std::string Track(std::string path) {
    m_paths.push_back(path);
    return path;
  }
  std::vector<std::string> m_paths;
};

}  // namespace

TEST_F(FileFaults, LocalFileFaultsEndInTheirResultAndTraces) {
    const std::string kInit = "CImageUpdate::Initialize() failed!";
  struct Row {
    const char* name;
    bool push;
    std::function<std::string()> path;
    HRESULT result;
    std::string handlerTrace;
    bool unprivileged = false;
    std::vector<XuRow> wire = {};
  };
  const std::string missingFolder = testfiles::UniquePath("nofolder");
  const std::vector<Row> rows = {
      {"pull to /dev/full", false, [] { return std::string("/dev/full"); }, results::kDiskFull,
       "Get packet failed!", false,
       {ExpectSet(9, With(Msg({52, 8, 1, 0}), 9, {0})), GiveGet(1, Le32At(Reply(8), 12, 3)),
        ExpectSet(10, Msg({0, 9, 0, 0})), GiveGet(10, With(Msg({3, 9}), 8, {1, 2, 3}))}},
      {"pull into a read-only folder", false, [&] { return Folder(0555) + "/out.bin"; }, results::kAccessDenied, kInit, true},
      {"pull to a folder", false, [&] { return Folder(); }, results::kAccessDenied, kInit},
      {"pull into a missing folder", false, [&] { return missingFolder + "/out.bin"; },
       results::kPathNotFound, kInit},
      {"push of a missing file", true, [&] { return Folder() + "/absent.bin"; },
       results::kFileNotFound, kInit},
      {"push of a folder", true, [&] { return Folder(); }, results::kAccessDenied, kInit},
      {"push of an unreadable file", true, [&] { return File(testfiles::Pattern(10), 0); }, results::kAccessDenied, kInit, true},
      {"push of an empty file", true, [&] { return File({}); }, results::kFileInvalid, kInit},
      // Special files never block the call: a FIFO without a writer reads as
      // an empty file, one without a reader cannot be pulled into.
      {"push of a FIFO without a writer", true, [&] { return Fifo(); }, results::kFileInvalid, kInit},
      {"push of a character device", true, [] { return std::string("/dev/zero"); }, results::kFileInvalid, kInit},
      {"pull into a FIFO without a reader", false, [&] { return Fifo(); }, kPipeNotConnected, kInit},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    camera->Expect(row.wire);
    const std::string path = row.path();
    auto call = [&] { return row.push ? pushFile(path.c_str()) : pullFile(path.c_str()); };
    int result = 0;
    StdoutCapture out;
    if (row.unprivileged) {
      if (!RunUnprivileged(call, &result)) {
        out.Text();
        std::printf("[  SKIPPED ] %s: cannot run as an unprivileged user here\n", row.name);
        continue;
      }
    } else {
      result = call();
    }
    EXPECT_EQ(result, static_cast<int>(row.result));
    auto lines = out.Lines();
    ASSERT_GE(lines.size(), 2u);
    const char* handler = row.push ? "HandleImageUpdate" : "HandlePullFile";
    EXPECT_EQ(lines[lines.size() - 2], Trace(handler, row.handlerTrace, row.result));
    EXPECT_EQ(lines.back(),
              Trace(row.push ? "pushFile" : "pullFile",
                    row.push ? "HandleImageUpdate() failed!" : "HandlePullFile failed!", row.result));
    EXPECT_FALSE(testfiles::Exists(missingFolder));
    ExpectNoLeak();
  }
}

// Another process changes the file while its packets are on the wire (during
// data packet 4). A shared mapping would raise SIGBUS on a shortened file;
// the view reads the file in windows of 64 KiB instead, and a file that is no
// longer the one the push began with ends the push before the next window:
// no packet from another version of the file, no done message. A file
// replaced by another under its name is not changed: the push goes on with
// the file it opened.
TEST_F(FileFaults, FileChangedMidPushIsNotConfirmed) {
  constexpr size_t kWindowPackets = 65536 / 48;  // packets wholly in the first window
  struct Row {
    const char* name;
    size_t size;
    std::function<void(const std::string& path)> change;
    size_t packetsSent;
    bool confirmed = false;  // all packets and the done message
  };
  const Bytes other = testfiles::Pattern(96000, 99);
  const std::vector<Row> table = {
      {"shortened to nothing", 96000, [](const std::string& p) { ASSERT_EQ(truncate(p.c_str(), 0), 0); },
       kWindowPackets},
      {"shortened by one byte", 96000, [](const std::string& p) { ASSERT_EQ(truncate(p.c_str(), 95999), 0); },
       kWindowPackets},
      {"grown", 96000,
       [](const std::string& p) {
         FILE* f = std::fopen(p.c_str(), "ab");
         ASSERT_NE(f, nullptr);
         std::fputs("more", f);
         std::fclose(f);
       },
       kWindowPackets},
      {"rewritten in place", 96000,
       [&](const std::string& p) {
         int fd = open(p.c_str(), O_WRONLY);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(pwrite(fd, other.data(), other.size(), 0), static_cast<ssize_t>(other.size()));
         close(fd);
       },
       kWindowPackets},
      {"shortened within its only window", 4800, [](const std::string& p) { ASSERT_EQ(truncate(p.c_str(), 0), 0); },
       100},
      {"replaced under its name", 96000,
       [&](const std::string& p) {
         const std::string fresh = p + ".new";
         testfiles::Write(fresh, other);
         ASSERT_EQ(rename(fresh.c_str(), p.c_str()), 0);
       },
       2000, true},
  };
  for (const Row& row : table) {
    SCOPED_TRACE(row.name);
    const Bytes file = testfiles::Pattern(row.size);
    const std::string path = File(file);
    // Written long ago, as a file to push usually is: a change then shows in
    // its time even where the clock of file times is coarse.
    const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), old, 0), 0);
    const size_t packets = (row.size + 47) / 48;
    const bool confirmed = row.confirmed;
    camera->Expect({ExpectSet(6, PushInfo(file.size())), GiveGet(1, Reply(5))});
    for (size_t k = 0; k < row.packetsSent; ++k) {
      camera->Expect({ExpectSet(7, PushPacket(file, k)), GiveGet(7, Reply(6))});
    }
    if (confirmed) camera->Expect({ExpectSet(8, kPushDone), GiveGet(1, Reply(7))});
    int requests = 0;
    camera->onRequest = [&](int) {
      if (++requests == 11) row.change(path);
    };
    StdoutCapture out;
    const int result = pushFile(path.c_str());
    camera->onRequest = nullptr;
    auto lines = out.Lines();
    if (confirmed) {
      EXPECT_EQ(result, 0);
    } else {
      EXPECT_EQ(result, static_cast<int>(results::kHandleEof));
      ASSERT_GE(lines.size(), 3u);
      EXPECT_EQ(lines[lines.size() - 3],
                "DEBUG:CImageUpdate::SendPkt: senging pkt: " + std::to_string(row.packetsSent - 1) + " of " +
                    std::to_string(packets) + ".");
      EXPECT_EQ(lines[lines.size() - 2],
                Trace("HandleImageUpdate", "Local file changed during the push!", results::kHandleEof));
      EXPECT_EQ(lines.back(), Trace("pushFile", "HandleImageUpdate() failed!", results::kHandleEof));
    }
    EXPECT_EQ(camera->RowsLeft(), 0u);
    ExpectNoLeak();
  }
}

// A window that cannot be read ends the push with the read's error and the
// trace of a failed packet, not the one of a changed file.
TEST_F(FileFaults, UnreadableWindowEndsThePushWithItsError) {
  const Bytes file = testfiles::Pattern(70000);
  const std::string path = File(file);
  camera->Expect({ExpectSet(6, PushInfo(file.size())), GiveGet(1, Reply(5))});
  for (size_t k = 0; k < 65536 / 48; ++k) camera->Expect({ExpectSet(7, PushPacket(file, k)), GiveGet(7, Reply(6))});
  tessera::platform::ArmFault(tessera::platform::FaultPoint::FileWindowRead, ERROR_READ_FAULT);
  StdoutCapture out;
  EXPECT_EQ(pushFile(path.c_str()), static_cast<int>(results::kReadFault));
  auto lines = out.Lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], Trace("HandleImageUpdate", "SendBlock failed!", results::kReadFault));
  ExpectNoLeak();
}

// Before the first window: the file shortened after its size was asked for,
// or after the mapping was made, fails the mapping or the windows.
TEST_F(FileFaults, FileShortenedBeforeTheViewIsRefused) {
  const std::string path = File(testfiles::Pattern(1000));
  const auto wide = testfiles::Wide(path);
  for (int shortenAfter = 0; shortenAfter < 2; ++shortenAfter) {
    SCOPED_TRACE(shortenAfter == 0 ? "after the size" : "after the mapping");
    testfiles::Write(path, testfiles::Pattern(1000));
    tessera::port::CLocalFile file;
    ASSERT_TRUE(file.OpenForReading(wide.c_str()));
    EXPECT_EQ(file.Size(nullptr), 1000u);
    if (shortenAfter == 1) {
      ASSERT_TRUE(file.MapForReading());
    }
    ASSERT_EQ(truncate(path.c_str(), 10), 0);
    if (shortenAfter == 0) {
      EXPECT_FALSE(file.MapForReading());
    } else {
      EXPECT_FALSE(file.OpenWindows(1000));
    }
    EXPECT_EQ(tessera::port::LastError(), static_cast<DWORD>(ERROR_HANDLE_EOF));
    EXPECT_FALSE(file.HasWindows());
  }
  ExpectNoLeak();
}

// The windows hand out the file's bytes from any offset, across their edges
// and backwards, while they hold only one window; a window read after the
// file was shortened fails instead of faulting, and a closed file reads nothing.
TEST_F(FileFaults, ViewReadsTheFileInWindows) {
  const Bytes content = testfiles::Pattern(200000);
  const std::string path = File(content);
  const auto wide = testfiles::Wide(path);
  tessera::port::CLocalFile file;
  ASSERT_TRUE(file.OpenForReading(wide.c_str()));
  ASSERT_EQ(file.Size(nullptr), 200000u);
  ASSERT_TRUE(file.MapForReading());
  ASSERT_TRUE(file.OpenWindows(200000));
  struct Piece {
    DWORD offset, count;
  };
  for (Piece p : {Piece{0, 48}, Piece{65520, 48}, Piece{131000, 69000}, Piece{10, 5}, Piece{199999, 1}}) {
    SCOPED_TRACE(p.offset);
    Bytes got(p.count);
    ASSERT_TRUE(file.Read(p.offset, got.data(), p.count));
    EXPECT_EQ(got, Bytes(content.begin() + p.offset, content.begin() + p.offset + p.count));
  }
  BYTE b[2];
  EXPECT_FALSE(file.Read(199999, b, 2));
  EXPECT_EQ(tessera::port::LastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  ASSERT_EQ(truncate(path.c_str(), 100000), 0);
  EXPECT_TRUE(file.Read(199999, b, 1));  // still in the window at hand
  EXPECT_FALSE(file.Read(0, b, 1));
  EXPECT_EQ(tessera::port::LastError(), static_cast<DWORD>(ERROR_HANDLE_EOF));
  file.Close();
  EXPECT_FALSE(file.Read(0, b, 1));
  EXPECT_EQ(tessera::port::LastError(), static_cast<DWORD>(ERROR_INVALID_ADDRESS));
  ExpectNoLeak();
}
