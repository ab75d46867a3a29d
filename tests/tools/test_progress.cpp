// tessera's progress, read from the library's own lines.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Progress.h"

using tessera::cli::LibraryEvent;
using tessera::cli::ParseLibraryLine;
using tessera::cli::Progress;

// A size line fills only value, with the bytes, and leaves count at 0 although the text also names
// a packet total; a packet line fills both, whether it sends or gets. Text with the packet wording
// but no number in it, like "x of 3", must come back as kNone with both figures 0, just like an
// unrelated or an empty line.
TEST(LibraryLineTest, EachTransferLineGivesItsEvent) {
  struct Row {
    const char* line;
    LibraryEvent::Kind kind;
    uint64_t value, count;
  } rows[] = {
      {"DEBUG:CImageUpdate::GetFileXUInfo: filesize: 6000  m_dwTotalPktsToSend:137", LibraryEvent::kFileSize, 6000, 0},
      {"DEBUG:CImageUpdate::SendPkt: senging pkt: 3 of 125.", LibraryEvent::kPacket, 3, 125},
      {"DEBUG:CImageUpdate::GetPkt: getting pkt: 137 of 137.", LibraryEvent::kPacket, 137, 137},
      {"DEBUG:CImageUpdate::SendPkt Sent XU_OPCODE_IMGUPD_DONE, status:0", LibraryEvent::kDone, 0, 0},
      {"DEBUG:CVideoCaptureDevice::Connect: found the camera", LibraryEvent::kNone, 0, 0},
      {"DEBUG:CImageUpdate::SendPkt: senging pkt: x of 3.", LibraryEvent::kNone, 0, 0},
      {"", LibraryEvent::kNone, 0, 0},
  };
  for (const Row& r : rows) {
    LibraryEvent e = ParseLibraryLine(r.line);
    EXPECT_EQ(e.kind, r.kind) << r.line;
    EXPECT_EQ(e.value, r.value) << r.line;
    EXPECT_EQ(e.count, r.count) << r.line;
  }
}

namespace {
// Runs lines through a Progress writing to memory and gives what it wrote.
std::string Shown(bool tty, uint64_t total, uint32_t perPacket, int packets, bool withSizeLine = false) {
  char* buf = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&buf, &size);
  Progress p(out, tty, false);
  // With withSizeLine the total goes in as 0, as for a pull, so any size in the output can only
  // have come from the size line sent next.
  p.Begin("push", withSizeLine ? 0 : total, perPacket);
  if (withSizeLine) p.Line("DEBUG:CImageUpdate::GetFileXUInfo: filesize: " + std::to_string(total) + "  m_dwTotalPktsToSend:1");
  for (int i = 1; i <= packets; ++i)
    p.Line("DEBUG:CImageUpdate::SendPkt: senging pkt: " + std::to_string(i) + " of " + std::to_string(packets) + ".");
  p.Line("DEBUG:CImageUpdate::SendPkt Sent XU_OPCODE_IMGUPD_DONE, status:0");
  p.End();
  // buf and size are only brought up to date by a flush or a close, so the text is copied after
  // this. The buffer is malloc'd by open_memstream and is the caller's to free.
  std::fclose(out);
  std::string text(buf, size);
  std::free(buf);
  return text;
}
}  // namespace

// 100 packets of 48 bytes make 4800, so each tenth packet completes a tenth: packet 10 stands at
// 480 bytes, 10%. Without a terminal there must be no carriage return, as no line is drawn over.
TEST(ProgressTest, OnAPipeALineAtEachTenthAndTheEnd) {
  std::string text = Shown(false, 4800, 48, 100);
  EXPECT_EQ(text.find('\r'), std::string::npos);
  EXPECT_NE(text.find("push: 480/4800 bytes (10%)\n"), std::string::npos) << text;
  EXPECT_NE(text.find("push: 4800/4800 bytes (100%)\n"), std::string::npos) << text;
  size_t lines = 0;
  for (char c : text) lines += c == '\n';
  // Ten tenths and room for one line more; a line per packet would give 100.
  EXPECT_LE(lines, 11u) << text;
}

// 440 bytes at 44 a packet are 10 packets, and 10 times 15 ms is the 150 ms announced. The word is
// "push" because Shown passes it for every run.
TEST(ProgressTest, APullLearnsItsSizeFromTheLibraryAndTellsHowLong) {
  std::string text = Shown(false, 440, 44, 10, true);
  EXPECT_NE(text.find("push: 440 bytes; at the camera's pace (15 ms per 44 bytes) about 150 ms\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("push: 440/440 bytes (100%)\n"), std::string::npos) << text;
}

namespace {
// The time FakeNow reports. It is shared by the tests that pass FakeNow, so each sets it back to
// zero before it makes its Progress.
std::chrono::steady_clock::time_point g_now;
std::chrono::steady_clock::time_point FakeNow() { return g_now; }
}  // namespace

TEST(ProgressTest, OnATerminalRedrawsAtMostTenTimesASecond) {
  char* buf = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&buf, &size);
  g_now = {};
  Progress p(out, true, false, &FakeNow);
  const int packets = 21848;  // a 1 MB push
  p.Begin("push", uint64_t(packets) * 48, 48);
  for (int i = 1; i <= packets; ++i) {
    // The clock moves 21 times in the loop, 1050 ms in total, and stands still between, so the
    // number of redraws does not depend on how fast the machine runs.
    if (i % 1000 == 0) g_now += std::chrono::milliseconds(50);  // 1.1 s in all
    p.Line("DEBUG:CImageUpdate::SendPkt: senging pkt: " + std::to_string(i) + " of " + std::to_string(packets) + ".");
  }
  p.End();
  std::fclose(out);
  std::string text(buf, size);
  std::free(buf);
  size_t redraws = 0;
  for (char c : text) redraws += c == '\r';
  // Each redraw starts with one carriage return, so counting them counts redraws. The lower bound
  // catches a display that is drawn only at the end.
  EXPECT_GE(redraws, 2u);
  EXPECT_LE(redraws, 13u) << text;  // ~11 in 1.1 s, and the last at 100 %
  EXPECT_NE(text.find("1048704/1048704 bytes 100%"), std::string::npos) << text;
  // The last redraw must be closed with a newline, or whatever is printed next would land on the
  // same line.
  EXPECT_EQ(text.back(), '\n');
}

// A pull whose connection took a while: the first estimate follows the
// camera's pace, not the time spent before the first packet.
TEST(ProgressTest, APullsFirstEstimateKeepsTheCamerasPace) {
  char* buf = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&buf, &size);
  g_now = {};
  Progress p(out, true, false, &FakeNow);
  // Rounded up: 200000 / 44 is 4545.45, so 4546 packets, the last one not full.
  const uint64_t total = 200000, packets = (total + 43) / 44;
  p.Begin("pull", 0, 44);
  p.Line("DEBUG:CImageUpdate::GetFileXUInfo: filesize: 200000  m_dwTotalPktsToSend:1");
  g_now += std::chrono::milliseconds(1500);  // connecting, the size message
  // 20 packets in 300 ms are 880 bytes, or 2933 B/s, and the other 199120 bytes then need about 68
  // s. Counting the 1500 ms before them would give 489 B/s and about 407 s.
  for (uint64_t i = 1; i <= 20; ++i) {
    g_now += std::chrono::milliseconds(15);
    p.Line("DEBUG:CImageUpdate::GetPkt: getting pkt: " + std::to_string(i) + " of " + std::to_string(packets) + ".");
  }
  // The text is taken in the middle of the pull, before End, so a flush has to update buf and
  // size. Later writes may move the buffer, which is why it is freed only after fclose.
  std::fflush(out);
  std::string text(buf, size);
  size_t at = text.rfind(" B/s ");
  ASSERT_NE(at, std::string::npos) << text;
  // The 5 skips " B/s " itself; atof then reads the number that follows and stops at the first
  // character that is not part of it. rfind chose the latest redraw.
  double left = std::atof(text.c_str() + at + 5);
  EXPECT_NEAR(left, 68.0, 2.0) << text;  // 200000 bytes at 44 bytes per 15 ms
  EXPECT_NE(text.find(" 2933 B/s"), std::string::npos) << text;
  p.End();
  std::fclose(out);
  std::free(buf);
}

TEST(ProgressTest, QuietForJson) {
  char* buf = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&buf, &size);
  Progress p(out, false, true);
  p.Begin("push", 480, 48);
  for (int i = 1; i <= 10; ++i) p.Line("DEBUG:CImageUpdate::SendPkt: senging pkt: " + std::to_string(i) + " of 10.");
  p.End();
  std::fclose(out);
  // fclose has set size, so 0 proves that neither the packets nor End wrote a byte.
  EXPECT_EQ(size, 0u);
  std::free(buf);
}

TEST(ProgressTest, AWatcherGetsTheFiguresQuietOrNot) {
  for (bool quiet : {true, false}) {
    FILE* out = std::tmpfile();
    Progress p(out, false, quiet);
    std::vector<tessera::cli::ProgressFigures> told;
    p.Watch([&told](const tessera::cli::ProgressFigures& f) { told.push_back(f); });
    p.Begin("push", 4800, 48);
    for (int i = 1; i <= 100; ++i)
      p.Line("DEBUG:CImageUpdate::SendPkt: senging pkt: " + std::to_string(i) + " of 100.");
    p.Line("DEBUG:CImageUpdate::SendPkt Sent XU_OPCODE_IMGUPD_DONE, status:0");
    p.End();
    std::fclose(out);
    ASSERT_FALSE(told.empty()) << quiet;
    EXPECT_EQ(told.back().percent, 100) << quiet;
    EXPECT_EQ(told.back().done, 4800u) << quiet;
    EXPECT_EQ(told.back().total, 4800u) << quiet;
    EXPECT_EQ(told.back().what, "push") << quiet;
    // Strictly rising, so no percentage is told twice: packet 100 already reaches 100%, and the
    // done line and End that follow must not report it again.
    for (size_t i = 1; i < told.size(); ++i) EXPECT_GT(told[i].percent, told[i - 1].percent) << quiet;
  }
}
