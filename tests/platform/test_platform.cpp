// The Linux platform layer where it decides how Windows behaviour looks here.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/Capture.h"
#include "support/Files.h"
#include "support/ScriptedCamera.h"

using tessera::platform::ArmFault;
using tessera::platform::FaultPoint;

namespace {
// Converts in two calls: the first, with a null buffer of size 0, returns the length needed, and
// the second fills a string of that length. The byte count is passed explicitly, so no terminator
// is converted or counted.
std::u16string Convert(const std::string& bytes) {
  int n = MultiByteToWideChar(CP_ACP, 0, bytes.c_str(), static_cast<int>(bytes.size()), nullptr, 0);
  std::u16string out(static_cast<size_t>(n), u'\0');
  MultiByteToWideChar(CP_ACP, 0, bytes.c_str(), static_cast<int>(bytes.size()), &out[0], n);
  return out;
}
// The same two-call pattern in the other direction; n counts UTF-8 bytes here, not UTF-16 units.
std::string Convert(const std::u16string& wide) {
  int n = WideCharToMultiByte(CP_ACP, 0, wide.c_str(), static_cast<int>(wide.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, 0, wide.c_str(), static_cast<int>(wide.size()), &out[0], n, nullptr,
                      nullptr);
  return out;
}
}  // namespace

TEST(PosixText, InvalidUtf8BecomesReplacementCharacters) {
  struct Case {
    std::string in;
    std::u16string out;
  } cases[] = {
      {"caf\xC3\xA9", u"caf\u00E9"},
      {"\xC3(", u"\uFFFD("},             // truncated two-byte sequence
      {"\xE0\x80\x80", u"\uFFFD\uFFFD\uFFFD"},  // overlong: every byte replaced
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // encoded surrogate
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
      {"\xF0\x9F\x98", u"\uFFFD"},       // one maximal subpart, one replacement
      {"\xFF", u"\uFFFD"},
  };
  for (const Case& c : cases) EXPECT_EQ(Convert(c.in), c.out) << c.in;
}

TEST(PosixText, UnpairedSurrogatesBecomeReplacementCharacters) {
  // Both literals are split before the b, because a hex escape would otherwise take the b as one
  // more digit. EF BF BD is U+FFFD in UTF-8.
  EXPECT_EQ(Convert(std::u16string(u"a\xD800" u"b")), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(Convert(std::u16string(1, u'\xDC00')), "\xEF\xBF\xBD");
  // U+1F600 takes two UTF-16 units, a proper surrogate pair. They must join into one four-byte
  // sequence, not become two replacements.
  EXPECT_EQ(Convert(std::u16string(u"\U0001F600")), "\xF0\x9F\x98\x80");
}

TEST(PosixText, BufferTooSmallIsReported) {
  WCHAR buf[2];
  // A length of -1 means up to and including the terminator, so "abc" needs 4 units and the buffer
  // has 2.
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", -1, buf, 2), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

TEST(PosixFiles, ErrnoBecomesWindowsErrors) {
  // The parent folder is never created. Linux reports ENOENT both for this and for a missing file,
  // so the layer has to tell the two apart to give the path error here and the file error for the
  // first case.
  std::string missingFolder = testfiles::UniquePath("nodir") + "/file";
  struct Case {
    std::string path;
    DWORD access, disposition, error;
  } cases[] = {
      {testfiles::UniquePath("absent"), GENERIC_READ, OPEN_EXISTING, ERROR_FILE_NOT_FOUND},
      {missingFolder, GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS, ERROR_PATH_NOT_FOUND},
      {"/tmp", GENERIC_READ, OPEN_EXISTING, ERROR_ACCESS_DENIED},
      {"/tmp", GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS, ERROR_ACCESS_DENIED},
  };
  // The two /tmp rows open a directory. Linux lets a directory be opened for reading, so the
  // refusal in the first of them cannot come from a failed open alone.
  for (const Case& c : cases) {
    auto wide = testfiles::Wide(c.path);
    HANDLE h = CreateFileW(wide.c_str(), c.access, 0, nullptr, c.disposition, 0, nullptr);
    EXPECT_EQ(h, INVALID_HANDLE_VALUE) << c.path;
    EXPECT_EQ(GetLastError(), c.error) << c.path;
  }
}

TEST(PosixFiles, FullDiskWriteReportsDiskFull) {
  // This Linux device opens normally and then fails each write with ENOSPC, which gives a full
  // disk without filling one.
  HANDLE h = CreateFileW(u"/dev/full", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // Starting at 99 makes the later check for 0 prove that the failing call cleared the count.
  DWORD written = 99;
  EXPECT_FALSE(WriteFile(h, "x", 1, &written, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DISK_FULL));
  EXPECT_EQ(written, 0u);
  CloseHandle(h);
}

// Adds nothing to PlatformTest; its tests use the inherited m_start counts as the baseline for
// their own.
class PosixLedger : public PlatformTest {};

TEST_F(PosixLedger, CountsHandlesAndViews) {
  std::string path = testfiles::UniquePath("ledger");
  testfiles::Write(path, testfiles::Pattern(64));
  auto wide = testfiles::Wide(path);
  HANDLE f = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  // Zero for both size halves maps the file at its current length, here 64 bytes, and the zero
  // length in the next call views all of it.
  HANDLE m = CreateFileMappingW(f, nullptr, PAGE_READONLY, 0, 0, nullptr);
  const void* v = MapViewOfFile(m, FILE_MAP_READ, 0, 0, 0);
  ASSERT_NE(v, nullptr);
  auto held = tessera::platform::Ledger();
  // The file and its mapping are the two handles. The view is counted separately, because it is an
  // address released by UnmapViewOfFile and not a handle.
  EXPECT_EQ(held.handles, m_start.handles + 2);
  EXPECT_EQ(held.views, m_start.views + 1);
  BYTE bytes[64];
  ASSERT_TRUE(CopyFromFileView(v, 0, bytes, 64));
  EXPECT_EQ(std::memcmp(bytes, testfiles::Pattern(64).data(), 64), 0);
  UnmapViewOfFile(v);
  CloseHandle(m);
  CloseHandle(f);
  std::remove(path.c_str());
}

TEST(PosixKernel, EventWaitsAreAutoResetAndTimed) {
  // The two FALSE arguments ask for auto-reset and an unsignalled start. The first wait therefore
  // times out, one SetEvent satisfies exactly one wait, and the third wait times out again.
  HANDLE e = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  EXPECT_EQ(WaitForSingleObject(e, 1), WAIT_TIMEOUT);
  SetEvent(e);
  EXPECT_EQ(WaitForSingleObject(e, 1), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(e, 1), WAIT_TIMEOUT);
  CloseHandle(e);
  // The null handle must be rejected before any waiting starts, or the infinite timeout would hang
  // the test.
  EXPECT_EQ(WaitForSingleObject(nullptr, INFINITE), WAIT_FAILED);
  // A second close of the same handle. Nothing is created after the first close, so the value
  // cannot belong to a new object.
  EXPECT_FALSE(CloseHandle(e));
}

// A handle answers only the calls of its own kind of object; the null handle
// and a closed one answer none.
TEST_F(PosixLedger, HandlesAnswerOnlyForTheirOwnKind) {
  std::string path = testfiles::UniquePath("kinds");
  auto wide = testfiles::Wide(path);
  HANDLE file = CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE mutex = CreateMutexW(nullptr, FALSE, nullptr);
  HANDLE closed = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  ASSERT_TRUE(file != INVALID_HANDLE_VALUE && event && mutex && closed);
  // No object is created between this close and the checks, so the closed value cannot have been
  // handed out again.
  CloseHandle(closed);
  const char byte = 'x';
  for (HANDLE h : {event, mutex, closed, static_cast<HANDLE>(nullptr)}) {
    // The count starts at 7 and the last error at 0, so the expected values can come only from the
    // failing call.
    DWORD written = 7;
    SetLastError(0);
    EXPECT_FALSE(WriteFile(h, &byte, 1, &written, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(written, 0u);
  }
  // The file handle is valid but not something this layer waits on, so it fails in the same way as
  // the closed and null ones.
  for (HANDLE h : {file, closed, static_cast<HANDLE>(nullptr)}) {
    SetLastError(0);
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  }
  EXPECT_FALSE(SetEvent(mutex));
  EXPECT_FALSE(ReleaseMutex(event));
  // After all the refused calls, each surviving handle must still work for its own kind.
  DWORD written = 0;
  EXPECT_TRUE(WriteFile(file, &byte, 1, &written, nullptr));
  EXPECT_EQ(written, 1u);
  // The mutex was created unowned, so a wait of 0 ms takes it at once. It has to be owned before
  // ReleaseMutex can succeed.
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(ReleaseMutex(mutex));
  for (HANDLE h : {file, event, mutex}) CloseHandle(h);
  std::remove(path.c_str());
}

// Armed points fire once each, in whatever order they are reached, and a
// point armed twice before it fires still fires once.
TEST_F(PosixLedger, ArmedFaultsFireOnceEach) {
  // The second arming replaces the first: the next event creation fails once with the later error
  // code, and the one after that succeeds.
  ArmFault(FaultPoint::CreateEvent, ERROR_NOT_ENOUGH_MEMORY);
  ArmFault(FaultPoint::CreateEvent, ERROR_OUTOFMEMORY);
  // The last argument is how many calls to let through. The first mutex is created, the second
  // fails and the third is created.
  ArmFault(FaultPoint::CreateMutex, ERROR_ACCESS_DENIED, 1);
  HANDLE first = CreateMutexW(nullptr, FALSE, nullptr);  // skipped once
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(CreateEventW(nullptr, FALSE, FALSE, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_OUTOFMEMORY));
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  EXPECT_NE(event, nullptr);
  EXPECT_EQ(CreateMutexW(nullptr, FALSE, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  HANDLE second = CreateMutexW(nullptr, FALSE, nullptr);
  EXPECT_NE(second, nullptr);
  for (HANDLE h : {first, event, second}) CloseHandle(h);
}

// Each thread counts its own sleeps; the log adds up the threads still
// running and those that have ended, and a reset covers them all.
TEST(PosixKernel, SleepLogAddsUpEveryThread) {
  // Sleeps are still logged but take no time.
  tessera::platform::SetRealSleep(false);
  tessera::platform::ResetSleeps();
  // One run makes 100 + 3 + 1 = 104 calls, of which 100 are zero and 3 are of 15 ms, for a total
  // of 45 + 7 = 52 ms.
  auto sleeper = [] {
    for (int i = 0; i < 100; ++i) Sleep(0);
    for (int i = 0; i < 3; ++i) Sleep(15);
    Sleep(7);
  };
  std::vector<std::thread> ended;
  for (int i = 0; i < 4; ++i) ended.emplace_back(sleeper);
  // These four threads have ended before the log is read; the fifth, below, is kept alive to cover
  // the other case.
  for (auto& t : ended) t.join();
  std::mutex lock;
  std::condition_variable cv;
  bool slept = false, done = false;
  std::thread running([&] {
    sleeper();
    std::unique_lock<std::mutex> l(lock);
    // Set under the lock and tested as a predicate, so the main thread sees it even if the
    // notification comes before its wait.
    slept = true;
    cv.notify_all();
    cv.wait(l, [&] { return done; });
  });
  {
    std::unique_lock<std::mutex> l(lock);
    cv.wait(l, [&] { return slept; });
  }
  Sleep(0);
  auto log = tessera::platform::Sleeps();
  // Five sleepers plus this thread's single Sleep(0): 5 * 104 + 1 = 521 calls, 501 of them zero,
  // 15 of 15 ms, and 260 ms in all.
  EXPECT_EQ(log.calls, 5u * 104 + 1);
  EXPECT_EQ(log.zeroCalls, 5u * 100 + 1);
  EXPECT_EQ(log.callsOf15, 5u * 3);
  EXPECT_EQ(log.totalMs, 5u * (45 + 7));
  // The fifth thread is still waiting on the condition variable, so this reset has to clear a live
  // thread's counts as well as those of ended ones.
  tessera::platform::ResetSleeps();
  log = tessera::platform::Sleeps();
  EXPECT_EQ(log.calls, 0u);
  EXPECT_EQ(log.totalMs, 0u);
  {
    std::lock_guard<std::mutex> l(lock);
    done = true;
  }
  cv.notify_all();
  running.join();
  EXPECT_EQ(tessera::platform::Sleeps().calls, 0u);  // an ending thread adds nothing new
  // Counting must go on from zero after a reset, not stop.
  Sleep(15);
  EXPECT_EQ(tessera::platform::Sleeps().callsOf15, 1u);
  tessera::platform::SetRealSleep(true);
}
