// The Linux platform layer where it decides how Windows behaviour looks here.
#include <gtest/gtest.h>

#include <string>

#include "support/Capture.h"
#include "support/Files.h"
#include "support/ScriptedCamera.h"

using tessera::platform::ArmFault;
using tessera::platform::FaultPoint;

namespace {
std::u16string Convert(const std::string& bytes) {
  int n = MultiByteToWideChar(CP_ACP, 0, bytes.c_str(), static_cast<int>(bytes.size()), nullptr, 0);
  std::u16string out(static_cast<size_t>(n), u'\0');
  MultiByteToWideChar(CP_ACP, 0, bytes.c_str(), static_cast<int>(bytes.size()), &out[0], n);
  return out;
}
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
  EXPECT_EQ(Convert(std::u16string(u"a\xD800" u"b")), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(Convert(std::u16string(1, u'\xDC00')), "\xEF\xBF\xBD");
  EXPECT_EQ(Convert(std::u16string(u"\U0001F600")), "\xF0\x9F\x98\x80");
}

TEST(PosixText, BufferTooSmallIsReported) {
  WCHAR buf[2];
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", -1, buf, 2), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

TEST(PosixFiles, ErrnoBecomesWindowsErrors) {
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
  for (const Case& c : cases) {
    auto wide = testfiles::Wide(c.path);
    HANDLE h = CreateFileW(wide.c_str(), c.access, 0, nullptr, c.disposition, 0, nullptr);
    EXPECT_EQ(h, INVALID_HANDLE_VALUE) << c.path;
    EXPECT_EQ(GetLastError(), c.error) << c.path;
  }
}

TEST(PosixFiles, FullDiskWriteReportsDiskFull) {
  HANDLE h = CreateFileW(u"/dev/full", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD written = 99;
  EXPECT_FALSE(WriteFile(h, "x", 1, &written, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DISK_FULL));
  EXPECT_EQ(written, 0u);
  CloseHandle(h);
}

class PosixLedger : public PlatformTest {};

TEST_F(PosixLedger, CountsHandlesAndViews) {
  std::string path = testfiles::UniquePath("ledger");
  testfiles::Write(path, testfiles::Pattern(64));
  auto wide = testfiles::Wide(path);
  HANDLE f = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  HANDLE m = CreateFileMappingW(f, nullptr, PAGE_READONLY, 0, 0, nullptr);
  const void* v = MapViewOfFile(m, FILE_MAP_READ, 0, 0, 0);
  ASSERT_NE(v, nullptr);
  auto held = tessera::platform::Ledger();
  EXPECT_EQ(held.handles, m_start.handles + 2);
  EXPECT_EQ(held.views, m_start.views + 1);
  EXPECT_EQ(std::memcmp(v, testfiles::Pattern(64).data(), 64), 0);
  UnmapViewOfFile(v);
  CloseHandle(m);
  CloseHandle(f);
  std::remove(path.c_str());
}

TEST(PosixKernel, EventWaitsAreAutoResetAndTimed) {
  HANDLE e = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  EXPECT_EQ(WaitForSingleObject(e, 1), WAIT_TIMEOUT);
  SetEvent(e);
  EXPECT_EQ(WaitForSingleObject(e, 1), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(e, 1), WAIT_TIMEOUT);
  CloseHandle(e);
  EXPECT_EQ(WaitForSingleObject(nullptr, INFINITE), WAIT_FAILED);
  EXPECT_FALSE(CloseHandle(e));
}
