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
#include "support/CameraFixture.h"
#include "support/ExportsFixture.h"
#include "support/Files.h"
#include "support/Results.h"
#include "support/Rows.h"

using namespace rows;

namespace {

constexpr uid_t kNobody = 65534;
constexpr int kCannotDrop = 77;  // the child could not become unprivileged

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

// Another process shortens the file while its packets are on the wire. A
// shared mapping would raise SIGBUS here; the packets come from the copy
// taken when the push began, and the push is not confirmed to the camera.
TEST_F(FileFaults, FileShortenedMidPushFailsWithoutTheDoneMessage) {
  const Bytes file = testfiles::Pattern(96000);
  const std::string path = File(file);
  const size_t packets = 2000;
  camera->Expect({ExpectSet(6, PushInfo(file.size())), GiveGet(1, Reply(5))});
  for (size_t k = 0; k < packets; ++k) {
    camera->Expect({ExpectSet(7, PushPacket(file, k)), GiveGet(7, Reply(6))});
  }
  camera->onRequest = [&](int request) {
    if (request == 11) {
      ASSERT_EQ(truncate(path.c_str(), 0), 0);  // during data packet 4
    }
  };
  StdoutCapture out;
  EXPECT_EQ(pushFile(path.c_str()), static_cast<int>(results::kHandleEof));
  camera->onRequest = nullptr;
  auto lines = out.Lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], Trace("HandleImageUpdate", "Local file changed during the push!", results::kHandleEof));
  EXPECT_EQ(lines.back(), Trace("pushFile", "HandleImageUpdate() failed!", results::kHandleEof));
}

// The window before the copy: the file shortened after its size was asked
// for, or after the mapping was made, fails the mapping or the view.
TEST_F(FileFaults, FileShortenedBeforeTheViewIsRefused) {
  const std::string path = File(testfiles::Pattern(1000));
  const auto wide = testfiles::Wide(path);
  for (int shortenAfter = 0; shortenAfter < 2; ++shortenAfter) {
    SCOPED_TRACE(shortenAfter == 0 ? "after the size" : "after the mapping");
    testfiles::Write(path, testfiles::Pattern(1000));
    HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetFileSize(file, nullptr), 1000u);
    HANDLE mapping = nullptr;
    if (shortenAfter == 1) {
      mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
      ASSERT_NE(mapping, nullptr);
    }
    ASSERT_EQ(truncate(path.c_str(), 10), 0);
    if (shortenAfter == 0) {
      EXPECT_EQ(CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr), nullptr);
    } else {
      EXPECT_EQ(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0), nullptr);
      CloseHandle(mapping);
    }
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_HANDLE_EOF));
    CloseHandle(file);
  }
  ExpectNoLeak();
}

// The view does not follow the file: bytes written after it was made do not
// show, and shortening the file cannot take its pages away.
TEST_F(FileFaults, ViewIsAPrivateCopyOfTheFile) {
  const Bytes content = testfiles::Pattern(10000);
  const std::string path = File(content);
  const auto wide = testfiles::Wide(path);
  HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  ASSERT_NE(mapping, nullptr);
  const BYTE* view = static_cast<const BYTE*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
  ASSERT_NE(view, nullptr);
  ASSERT_EQ(truncate(path.c_str(), 0), 0);
  EXPECT_EQ(Bytes(view, view + content.size()), content);
  EXPECT_TRUE(UnmapViewOfFile(view));
  CloseHandle(mapping);
  CloseHandle(file);
  ExpectNoLeak();
}
