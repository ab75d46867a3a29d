// The port on Linux where it decides how the library's system behaviour
// looks here: text, files and their windows, the lock, the event, the pauses.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Port.h"
#include "support/Capture.h"
#include "support/Files.h"
#include "support/ScriptedCamera.h"

using tessera::platform::ArmFault;
using tessera::platform::FaultPoint;
using tessera::port::LastError;
using tessera::port::SetError;

namespace {
// Asks for the length first, then converts into a buffer of just that size; both calls must give
// the same count. "abc" gives 4, and the resize leaves 3. A count of 0 leaves the string empty.
std::u16string Convert(const std::string& text) {
  int n = tessera::port::AnsiToWide(text.c_str(), nullptr, 0);
  std::u16string out(static_cast<size_t>(n), u'\0');
  EXPECT_EQ(tessera::port::AnsiToWide(text.c_str(), &out[0], n), n);
  out.resize(n > 0 ? static_cast<size_t>(n) - 1 : 0);  // the terminator
  return out;
}
// The same two calls in the other direction. Here the count is in bytes, so one U+00E9 gives 3:
// two bytes and the terminator.
std::string Convert(const std::u16string& wide) {
  int n = tessera::port::WideToAnsi(wide.c_str(), nullptr, 0);
  std::string out(static_cast<size_t>(n), '\0');
  EXPECT_EQ(tessera::port::WideToAnsi(wide.c_str(), &out[0], n), n);
  out.resize(n > 0 ? static_cast<size_t>(n) - 1 : 0);
  return out;
}
// The cast cuts off fractions, so a wait of 29.9 ms counts as 29 and fails a lower bound of 30.
std::chrono::milliseconds Since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}
}  // namespace

// Each maximal subpart of a broken sequence costs one U+FFFD. F0 9F 98 is a proper start of the
// character in the row above it, so it gives one; E0 80 can start no character, so E0 and the two
// stray bytes after it give three.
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
  // The literals are split before the b because it would otherwise be read as one more hex digit
  // of the escape. EF BF BD is U+FFFD in UTF-8.
  EXPECT_EQ(Convert(std::u16string(u"a\xD800" u"b")), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(Convert(std::u16string(1, u'\xDC00')), "\xEF\xBF\xBD");
  EXPECT_EQ(Convert(std::u16string(u"\U0001F600")), "\xF0\x9F\x98\x80");
}

TEST(PosixText, BufferTooSmallIsReported) {
  WCHAR wide[4];
  char narrow[4];
  EXPECT_EQ(tessera::port::AnsiToWide("abc", nullptr, 0), 4);  // the terminator counts
  // The three letters would fit, but not their terminator; the answer is 0, not a shortened text.
  EXPECT_EQ(tessera::port::AnsiToWide("abc", wide, 3), 0);
  EXPECT_EQ(LastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  // The call before left the same error, so without this the next check could pass on the old
  // value.
  SetError(NO_ERROR);
  EXPECT_EQ(tessera::port::WideToAnsi(u"\u00E9\u00E9", narrow, 4), 0);  // five bytes
  EXPECT_EQ(LastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(tessera::port::AnsiToWide(nullptr, wide, 4), 0);
  EXPECT_EQ(LastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

// A missing file and a missing parent folder both give ENOENT on Linux, yet the expected errors
// differ. The folder rows differ too: Linux refuses to open a directory for writing but allows a
// read-only open, so the error for reading cannot come from a failed open alone.
TEST(PosixFiles, ErrnoBecomesWindowsErrors) {
  std::string missingFolder = testfiles::UniquePath("nodir") + "/file";
  struct Case {
    std::string path;
    bool create;
    DWORD error;
  } cases[] = {
      {testfiles::UniquePath("absent"), false, ERROR_FILE_NOT_FOUND},
      {missingFolder, true, ERROR_PATH_NOT_FOUND},
      {"/tmp", false, ERROR_ACCESS_DENIED},
      {"/tmp", true, ERROR_ACCESS_DENIED},
  };
  for (const Case& c : cases) {
    auto wide = testfiles::Wide(c.path);
    tessera::port::CLocalFile file;
    SetError(NO_ERROR);
    EXPECT_FALSE(c.create ? file.CreateForWriting(wide.c_str()) : file.OpenForReading(wide.c_str())) << c.path;
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(LastError(), c.error) << c.path;
  }
}

// /dev/full opens like any file and fails each write with ENOSPC. The count starts at 99 so that
// the final 0 must have been set by Write.
TEST(PosixFiles, FullDiskWriteReportsDiskFull) {
  tessera::port::CLocalFile file;
  ASSERT_TRUE(file.CreateForWriting(u"/dev/full"));
  DWORD written = 99;
  const BYTE byte = 'x';
  EXPECT_FALSE(file.Write(&byte, 1, &written));
  EXPECT_EQ(LastError(), static_cast<DWORD>(ERROR_DISK_FULL));
  EXPECT_EQ(written, 0u);
}

// Gives the tests below m_start, the counts they measure against, and ExpectNoLeak.
class PosixLedger : public PlatformTest {};

TEST_F(PosixLedger, CountsHandlesAndViews) {
  std::string path = testfiles::UniquePath("ledger");
  testfiles::Write(path, testfiles::Pattern(64));
  auto wide = testfiles::Wide(path);
  {
    tessera::port::CLocalFile file;
    ASSERT_TRUE(file.OpenForReading(wide.c_str()));
    ASSERT_TRUE(file.MapForReading());
    ASSERT_TRUE(file.OpenWindows(64));
    auto held = tessera::platform::Ledger();
    // The open file and its mapping make two handles, and the window over the 64 bytes is the one
    // view. The lock and the event further down bring the handles to four.
    EXPECT_EQ(held.handles, m_start.handles + 2);
    EXPECT_EQ(held.views, m_start.views + 1);
    BYTE bytes[64];
    ASSERT_TRUE(file.Read(0, bytes, 64));
    EXPECT_EQ(std::memcmp(bytes, testfiles::Pattern(64).data(), 64), 0);
    tessera::port::CArbiterLock lock;
    tessera::port::CNotifyEvent event;
    ASSERT_TRUE(lock.Created() && event.Create());
    EXPECT_EQ(tessera::platform::Ledger().handles, m_start.handles + 4);
  }
  // The block has ended, so the destructors of the file, the lock and the event must have given
  // back all four handles and the view.
  ExpectNoLeak();
  std::remove(path.c_str());
}

TEST(PosixKernel, EventWaitsAreAutoResetAndTimed) {
  using tessera::port::CNotifyEvent;
  CNotifyEvent event;
  ASSERT_TRUE(event.Create());
  auto start = std::chrono::steady_clock::now();
  CNotifyEvent::Wait(event.Get(), 30);  // not set: the whole bound
  EXPECT_GE(Since(start).count(), 30);
  CNotifyEvent::Signal(event.Get());
  start = std::chrono::steady_clock::now();
  CNotifyEvent::Wait(event.Get(), 60000);  // set: at once
  // Half the wait's bound leaves room for a slow machine and still tells a signalled wait from one
  // that ran out.
  EXPECT_LT(Since(start).count(), 30000);
  start = std::chrono::steady_clock::now();
  CNotifyEvent::Wait(event.Get(), 30);  // the wait took the signal
  EXPECT_GE(Since(start).count(), 30);
  // A signal from another thread ends a wait without a bound.
  std::thread signaller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    CNotifyEvent::Signal(event.Get());
  });
  // Either order works: a signal that comes before this wait starts stays set until the wait takes
  // it.
  CNotifyEvent::Wait(event.Get(), INFINITE);
  signaller.join();
  // No event: at once, with the error a wait on nothing leaves.
  SetError(NO_ERROR);
  CNotifyEvent::Wait(nullptr, INFINITE);
  EXPECT_EQ(LastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  event.Close();
  EXPECT_EQ(event.Get(), nullptr);
}

// The lock is its owner's, taken again by it, refused to a non-owner's
// release and timed for others; a file or lock that was not made answers
// nothing and says why.
TEST_F(PosixLedger, ObjectsAnswerOnlyWhenMade) {
  tessera::port::CArbiterLock lock;
  ASSERT_TRUE(lock.Created());
  EXPECT_EQ(lock.Wait(0), WAIT_OBJECT_0);
  EXPECT_EQ(lock.Wait(INFINITE), WAIT_OBJECT_0);  // again, by its owner
  DWORD other = 99, otherError = 0;
  bool released = true;
  // Ownership goes by thread, so a non-owner has to be a second thread. It is joined before the
  // checks, and released starts as true so that a refused release is what makes it false.
  std::thread([&] {
    other = lock.Wait(20);
    released = lock.Release();
    otherError = LastError();
  }).join();
  EXPECT_EQ(other, WAIT_TIMEOUT);
  EXPECT_FALSE(released);
  EXPECT_EQ(otherError, static_cast<DWORD>(ERROR_NOT_OWNER));
  // The owner waited twice and so must release twice; the third release finds no owner.
  EXPECT_TRUE(lock.Release());
  EXPECT_TRUE(lock.Release());
  EXPECT_FALSE(lock.Release());
  EXPECT_EQ(LastError(), static_cast<DWORD>(ERROR_NOT_OWNER));

  // The armed fault makes the next lock's constructor fail, which gives an object that exists
  // without a lock behind it.
  ArmFault(FaultPoint::ArbiterLock, ERROR_NOT_ENOUGH_MEMORY);
  tessera::port::CArbiterLock refused;
  EXPECT_FALSE(refused.Created());
  EXPECT_EQ(LastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
  SetError(NO_ERROR);
  EXPECT_EQ(refused.Wait(0), WAIT_FAILED);
  EXPECT_EQ(LastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  SetError(NO_ERROR);
  EXPECT_FALSE(refused.Release());
  EXPECT_EQ(LastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

  tessera::port::CLocalFile file;
  const BYTE byte = 'x';
  DWORD written = 7;
  // The file was never opened. Each call must fail with its own error, so the loop clears the last
  // one before every row.
  const std::vector<std::pair<const char*, std::function<bool()>>> calls = {
      {"write", [&] { return file.Write(&byte, 1, &written); }},
      {"size", [&] { return file.Size(nullptr) != INVALID_FILE_SIZE; }},
      {"map", [&] { return file.MapForReading(); }},
      {"windows", [&] { return file.OpenWindows(1); }},
  };
  for (const auto& call : calls) {
    SetError(NO_ERROR);
    EXPECT_FALSE(call.second()) << call.first;
    EXPECT_EQ(LastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE)) << call.first;
  }
  EXPECT_EQ(written, 0u);
  BYTE b;
  // Unlike the calls in the table, a read with no window open reports a bad address, not a bad
  // handle.
  EXPECT_FALSE(file.Read(0, &b, 1));
  EXPECT_EQ(LastError(), static_cast<DWORD>(ERROR_INVALID_ADDRESS));
}

// Armed points fire once each, in whatever order they are reached, and a
// point armed twice before it fires still fires once.
TEST_F(PosixLedger, ArmedFaultsFireOnceEach) {
  ArmFault(FaultPoint::NotifyEvent, ERROR_NOT_ENOUGH_MEMORY);
  // Arming the same point again replaces its error: the event fails once, with ERROR_OUTOFMEMORY,
  // and the next Create works.
  ArmFault(FaultPoint::NotifyEvent, ERROR_OUTOFMEMORY);
  // The last argument is the number of passes to let through: the first lock is made, the second
  // refused, the third made again.
  ArmFault(FaultPoint::ArbiterLock, ERROR_ACCESS_DENIED, 1);
  tessera::port::CArbiterLock first;  // skipped once
  EXPECT_TRUE(first.Created());
  tessera::port::CNotifyEvent event;
  EXPECT_FALSE(event.Create());
  EXPECT_EQ(LastError(), static_cast<DWORD>(ERROR_OUTOFMEMORY));
  EXPECT_TRUE(event.Create());
  tessera::port::CArbiterLock refused;
  EXPECT_FALSE(refused.Created());
  EXPECT_EQ(LastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  tessera::port::CArbiterLock second;
  EXPECT_TRUE(second.Created());
}

// Each thread counts its own sleeps; the log adds up the threads still
// running and those that have ended, and a reset covers them all.
TEST(PosixKernel, SleepLogAddsUpEveryThread) {
  tessera::platform::SetRealSleep(false);
  tessera::platform::ResetSleeps();
  // One run makes 100 + 3 + 1 = 104 calls and asks for 3 * 15 + 7 = 52 ms. Real sleeping is off,
  // so the pauses are counted without being waited for.
  auto sleeper = [] {
    for (int i = 0; i < 100; ++i) tessera::port::Pause(0);
    for (int i = 0; i < 3; ++i) tessera::port::Pause(15);
    tessera::port::Pause(7);
  };
  std::vector<std::thread> ended;
  for (int i = 0; i < 4; ++i) ended.emplace_back(sleeper);
  for (auto& t : ended) t.join();
  std::mutex lock;
  std::condition_variable cv;
  bool slept = false, done = false;
  // This thread stays alive on the condition variable while the log is read, so the sum has to
  // cover a running thread as well as the four that ended.
  std::thread running([&] {
    sleeper();
    std::unique_lock<std::mutex> l(lock);
    slept = true;
    cv.notify_all();
    cv.wait(l, [&] { return done; });
  });
  {
    std::unique_lock<std::mutex> l(lock);
    cv.wait(l, [&] { return slept; });
  }
  tessera::port::Pause(0);
  auto log = tessera::platform::Sleeps();
  // Five threads ran the sleeper and this one paused once with 0: 521 calls, 501 of them zero, 15
  // of 15 ms, 260 ms in total.
  EXPECT_EQ(log.calls, 5u * 104 + 1);
  EXPECT_EQ(log.zeroCalls, 5u * 100 + 1);
  EXPECT_EQ(log.callsOf15, 5u * 3);
  EXPECT_EQ(log.totalMs, 5u * (45 + 7));
  tessera::platform::ResetSleeps();
  log = tessera::platform::Sleeps();
  EXPECT_EQ(log.calls, 0u);
  EXPECT_EQ(log.totalMs, 0u);
  {
    // Set under the lock, so the change cannot fall between the other thread's check of done and
    // its going to sleep, where the notification would be lost.
    std::lock_guard<std::mutex> l(lock);
    done = true;
  }
  cv.notify_all();
  running.join();
  // The thread made its 104 calls before the reset; its end must not bring them back into the sum.
  EXPECT_EQ(tessera::platform::Sleeps().calls, 0u);  // an ending thread adds nothing new
  tessera::port::Pause(15);
  EXPECT_EQ(tessera::platform::Sleeps().callsOf15, 1u);
  // The setting outlives this test, so real sleeping is turned on again for those that follow.
  tessera::platform::SetRealSleep(true);
}
