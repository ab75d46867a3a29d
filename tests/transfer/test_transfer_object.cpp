// The transfer object against local files; run on Linux and under Wine.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "support/Capture.h"
#include "support/Files.h"
#include "support/Results.h"
#include "platform/Port.h"
#include "transfer/ImageUpdate.h"

namespace {

// Returned by value: where a test calls c_str() on the result directly, the pointer is good only
// until the end of that full expression.
std::basic_string<WCHAR> WidePath(const std::string& path) { return testfiles::Wide(path); }

// firstCount is bytes / 48 rounded down and adjusted is the same rounded up: 49 bytes give 1 and
// 2, while 48 give 1 and 1.
struct PacketCase {
  size_t bytes;
  int firstCount;
  int adjusted;
};

}  // namespace

TEST(CImageUpdate, PushPacketCountsAtTheEdges) {
  CPanoVideoCaptureDevice device;  // only stored, never used here
  for (PacketCase c : {PacketCase{1, 0, 1}, {48, 1, 1}, {49, 1, 2}, {96, 2, 2}, {12288, 256, 256},
                       {12289, 256, 257}}) {
    std::string path = testfiles::UniquePath("count");
    testfiles::Write(path, testfiles::Pattern(c.bytes));
    CImageUpdate update;
    StdoutCapture out;
    ASSERT_EQ(update.Initialize(&device, WidePath(path).c_str()), S_OK) << c.bytes;
    // The total kept is the adjusted one; with the first count, a 1-byte file would have no packet
    // at all.
    EXPECT_EQ(update.GetTotalPkts(), static_cast<DWORD>(c.adjusted));
    EXPECT_EQ(out.Lines(), (std::vector<std::string>{
                               "DEBUG:CImageUpdate::Initialize: m_dwData:" + std::to_string(c.bytes),
                               "DEBUG:CImageUpdate::Initialize: m_dwTotalPktsToSend:" +
                                   std::to_string(c.firstCount),
                               "DEBUG:CImageUpdate::Initialize: m_dwTotalPktsToSend(Adjusted):" +
                                   std::to_string(c.adjusted)}));
    // The file is let go before it is removed, since Windows may refuse to delete a file that is
    // still open.
    update.Uninitialize();
    EXPECT_FALSE(update.HoldsFile());
    std::remove(path.c_str());
  }
}

TEST(CImageUpdate, MissingFileFailsWithFileNotFoundAndPrintsNothing) {
  CPanoVideoCaptureDevice device;
  CImageUpdate update;
  StdoutCapture out;
  EXPECT_EQ(update.Initialize(&device, WidePath(testfiles::UniquePath("absent")).c_str()),
            results::kFileNotFound);
  // For a null path only failure is required, not a particular code. The one capture spans both
  // calls, so neither may print.
  EXPECT_LT(update.Initialize(&device, nullptr), 0);
  EXPECT_EQ(out.Text(), "");
}

TEST(CImageUpdate, EmptyFileFailsAtTheMapping) {
  CPanoVideoCaptureDevice device;
  std::string path = testfiles::UniquePath("empty");
  testfiles::Write(path, {});
  {
    // The inner scope ends the object, and with it its hold on the file, before the file is
    // removed.
    CImageUpdate update;
    StdoutCapture out;
    HRESULT hr = update.Initialize(&device, WidePath(path).c_str());
    // Windows cannot map a file of zero length and reports it as an invalid file; the same result
    // is expected on Linux. The size line comes first because the file is opened and measured
    // before it is mapped.
    EXPECT_EQ(hr, results::kFileInvalid);
    EXPECT_EQ(out.Lines(), (std::vector<std::string>{"DEBUG:CImageUpdate::Initialize: m_dwData:0",
                                                     "Error:CImageUpdate::Initialize: hr:" +
                                                         std::to_string(hr)}));
  }
  std::remove(path.c_str());
}

TEST(CImageUpdate, NullDeviceOpensTheFilePrintsItsSizeThenFails) {
  std::string path = testfiles::UniquePath("nodev");
  testfiles::Write(path, testfiles::Pattern(10));
  {
    CImageUpdate update;
    StdoutCapture out;
    EXPECT_EQ(update.Initialize(nullptr, WidePath(path).c_str()), E_INVALIDARG);
    EXPECT_TRUE(update.HoldsFile());  // released by Uninitialize, at the latest the destructor
    // The device is looked at only after the file is open and its size printed, so both lines
    // appear in this order and no packet count follows.
    EXPECT_EQ(out.Lines(), (std::vector<std::string>{
                               "DEBUG:CImageUpdate::Initialize: m_dwData:10",
                               "Error: no pano argument passed CImageUpdate::Initialize: "}));
  }
  std::remove(path.c_str());
}

TEST(CImageUpdate, InitializePullEmptiesTheFileAndPrintsZeroCount) {
  std::string path = testfiles::UniquePath("pull");
  // The file starts with 100 bytes so that finding it empty later shows that InitializePull
  // emptied it.
  testfiles::Write(path, testfiles::Pattern(100));
  CPanoVideoCaptureDevice device;
  {
    CImageUpdate update;
    StdoutCapture out;
    EXPECT_EQ(update.InitializePull(&device, WidePath(path).c_str()), S_OK);
    // The count is 0 here, before any size has come from the camera.
    EXPECT_EQ(out.Text(), "DEBUG:CImageUpdate::InitializePull: m_dwTotalPktsToSend(Adjusted):0\n");
    EXPECT_TRUE(testfiles::Read(path).empty());
  }
  {
    CImageUpdate update;
    StdoutCapture out;
    // Filled again, because the first part left the file empty and the check after this block
    // would otherwise prove nothing.
    testfiles::Write(path, testfiles::Pattern(5));
    EXPECT_EQ(update.InitializePull(nullptr, WidePath(path).c_str()), E_INVALIDARG);
    EXPECT_EQ(out.Text(), "Error: no pano argument passed CImageUpdate::InitializePull: \n");
  }
  EXPECT_TRUE(testfiles::Read(path).empty());  // emptied even though it then failed
  std::remove(path.c_str());
}

TEST(CImageUpdate, PullIntoAMissingFolderFails) {
  CPanoVideoCaptureDevice device;
  CImageUpdate update;
  // UniquePath only gives a name, so the folder does not exist. The result is path not found,
  // unlike the file not found that a push gives for an absent file.
  std::string path = testfiles::UniquePath("nofolder") + "/sub/file.bin";
  EXPECT_EQ(update.InitializePull(&device, WidePath(path).c_str()), results::kPathNotFound);
}

// A push reads its file through windows that map a part of it at a time:
// every byte must come out in its place across the windows' edges, going
// back as well as on, and nothing past the end.
TEST(FileView, ReadsEveryByteAcrossItsWindows) {
  // The extra 100 bytes leave a short piece after the last whole MiB, and the size is no multiple
  // of 48: after 65538 full packets the final read takes 4 bytes.
  const size_t kSize = 3 * 1024 * 1024 + 100;
  std::vector<unsigned char> bytes(kSize);
  // The fixed seed makes a failure repeat. Random bytes also show up a read from the wrong offset,
  // which a short repeating pattern could hide.
  std::mt19937 random(19);
  for (unsigned char& b : bytes) b = static_cast<unsigned char>(random());
  const std::string path = testfiles::UniquePath("view");
  testfiles::Write(path, bytes);
  const auto wide = WidePath(path);
  tessera::port::CLocalFile file;
  ASSERT_TRUE(file.OpenForReading(wide.c_str()));
  // Starts at 1 so that the 0 checked below must have been written by Size.
  DWORD high = 1;
  ASSERT_EQ(file.Size(&high), static_cast<DWORD>(kSize));
  EXPECT_EQ(high, 0u);
  ASSERT_TRUE(file.MapForReading());
  ASSERT_TRUE(file.OpenWindows(static_cast<DWORD>(kSize)));

  std::vector<unsigned char> got(kSize);
  // 48 does not divide 1 MiB, so reads cross such an edge: the one at 1048560 runs to 1048608,
  // over the edge at 1048576.
  for (size_t at = 0; at < kSize; at += 48) {  // as a push takes them
    const DWORD n = static_cast<DWORD>(std::min<size_t>(48, kSize - at));
    ASSERT_TRUE(file.Read(static_cast<DWORD>(at), got.data() + at, n)) << at;
  }
  EXPECT_EQ(testfiles::Difference(got, bytes), "");

  struct Piece {
    DWORD offset, count;
  };
  const DWORD kMiB = 1024 * 1024;
  // The offsets jump back and forth on purpose. The third piece covers the whole third MiB with
  // one byte on either side; {65535, 2} crosses 64 KiB, the usual step at which Windows lets a
  // view start; the last two are the final byte and the whole file in one read.
  for (Piece p : {Piece{kMiB - 10, 20}, {0, 1}, {2 * kMiB - 1, kMiB + 2}, {65535, 2},
                  {static_cast<DWORD>(kSize) - 1, 1}, {0, static_cast<DWORD>(kSize)}}) {
    std::vector<unsigned char> piece(p.count);
    ASSERT_TRUE(file.Read(p.offset, piece.data(), p.count)) << p.offset;
    EXPECT_TRUE(std::equal(piece.begin(), piece.end(), bytes.begin() + p.offset)) << p.offset << "+" << p.count;
  }
  unsigned char b[2];
  // Cleared first, so the code checked below comes from this Read and not from an earlier call.
  tessera::port::SetError(NO_ERROR);
  // The first of the two bytes exists and the second does not; the read must fail as a whole
  // rather than give a part.
  EXPECT_FALSE(file.Read(static_cast<DWORD>(kSize) - 1, b, 2));
  EXPECT_EQ(tessera::port::LastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  file.Close();
  EXPECT_FALSE(file.HasWindows());
  EXPECT_FALSE(file.IsOpen());
  std::remove(path.c_str());
}

#ifdef _WIN32
// What the DLL's mapping relies on: while a push holds its file, Windows
// keeps every writer out (the file is opened without write sharing), so that
// the view cannot lose its pages; a writer that came first keeps the push out.
TEST(CImageUpdate, FileHeldForAPushKeepsWritersOut) {
  CPanoVideoCaptureDevice device;
  const std::string path = testfiles::UniquePath("held");
  testfiles::Write(path, testfiles::Pattern(1000));
  {
    CImageUpdate update;
    StdoutCapture out;
    ASSERT_EQ(update.Initialize(&device, WidePath(path).c_str()), S_OK);
    // This open shares both reading and writing, so a refusal can only come from the way the push
    // holds the file.
    HANDLE writer = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    // Only reached with a handle if the check above failed; closing it keeps that failure from
    // spoiling the opens that follow.
    if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
  }
  // The same open must now succeed, which shows that the destructor released the file. The handle
  // then stays open as the writer that came first.
  HANDLE writer = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  {
    CImageUpdate update;
    StdoutCapture out;
    // A Win32 error as an HRESULT: ERROR_SHARING_VIOLATION is 32, giving 0x80070020. The writer
    // shares everything, but the push does not allow writing beside it, so its open fails.
    EXPECT_EQ(update.Initialize(&device, WidePath(path).c_str()),
              static_cast<HRESULT>(0x80070000u | ERROR_SHARING_VIOLATION));
  }
  CloseHandle(writer);
  std::remove(path.c_str());
}
#endif
