// tessera's checks on what a user hands it, and its JSON strings.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "Cameras.h"
#include "Operations.h"
#include "Results.h"
#include "PassCode.h"
#include "Progress.h"
#include "Results.h"
#include "Text.h"

using namespace tessera::cli;

TEST(TextTest, Utf8AndControlCharacters) {
  struct Row {
    std::string text;
    bool valid, control;
  } rows[] = {
      {"plain", true, false},
      {"caf\xc3\xa9", true, false},
      {"\xf0\x9f\x93\xb7", true, false},   // four bytes
      {"\xff\xfe", false, false},
      {"\xc0\xaf", false, false},          // overlong '/'
      {"\xed\xa0\x80", false, false},      // a surrogate
      {"\xe2\x82", false, false},          // cut short
      // Either side of each byte range: lead bytes, overlong forms, surrogates, U+10FFFF.
      {"\x80", false, false},              // a lone continuation byte
      {"\xc1\xbf", false, false},          // overlong U+007F
      {"\xc2\xa0", true, false},           // U+00A0
      {"\xdf\xbf", true, false},           // U+07FF
      {"\xc2\x7f", false, false},          // the second byte below 0x80 ...
      {"\xc2\xc0", false, false},          // ... or above 0xBF
      {"\xe0\x9f\xbf", false, false},      // overlong U+07FF
      {"\xe0\xa0\x80", true, false},       // U+0800
      {"\xed\x9f\xbf", true, false},       // U+D7FF, the last before the surrogates
      {"\xee\x80\x80", true, false},       // U+E000, the first after them
      {"\xef\xbf\xbf", true, false},       // U+FFFF
      {"\xf0\x8f\xbf\xbf", false, false},  // overlong U+FFFF
      {"\xf0\x90\x80\x80", true, false},   // U+10000
      {"\xf4\x8f\xbf\xbf", true, false},   // U+10FFFF
      {"\xf4\x90\x80\x80", false, false},  // past U+10FFFF
      {"\xf5\x80\x80\x80", false, false},  // no such lead byte
      {"a\xc2\x9f", true, true},           // the last C1 control
      {"a\x1f", true, true},                // the last C0 control ...
      {"a b", true, false},                 // ... and the space after it
      {"a\tb", true, true},
      {"a\x7f", true, true},
      {"a\xc2\x85", true, true},           // C1 control
      {std::string("a\0b", 3), true, true},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(IsValidUtf8(r.text), r.valid) << r.text;
    EXPECT_EQ(HasControlCharacter(r.text), r.control) << r.text;
  }
}

// A message that quotes a file's bytes keeps its text and shows each byte
// that is not UTF-8 as \xNN.
TEST(TextTest, BytesThatAreNotUtf8AreEscaped) {
  struct Row {
    std::string text, shown;
  } rows[] = {
      {"plain", "plain"},
      {"caf\xc3\xa9 \xf0\x9f\x93\xb7", "caf\xc3\xa9 \xf0\x9f\x93\xb7"},
      {"'\"\xff'", "'\"\\xff'"},
      {"\xff\xfe", "\\xff\\xfe"},
      {"\xc0\xaf", "\\xc0\\xaf"},          // overlong '/'
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},  // a surrogate
      {"\xe2\x82!", "\\xe2\\x82!"},        // cut short, then text again
      {"a\tb\\x41", "a\tb\\x41"},          // text that looks like an escape stays as it is
  };
  for (const Row& r : rows) EXPECT_EQ(EscapeInvalidUtf8(r.text), r.shown) << r.shown;
}

// The expected text is the JSON string with its quotes. In the last row the literals are split
// because a hex escape would otherwise take the following a as another digit.
TEST(TextTest, JsonLinesAlwaysParse) {
  struct Row {
    std::string text, json;
  } rows[] = {
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"line\nnext", "\"line\\nnext\""},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"\xff" "a", "\"\xef\xbf\xbd" "a\""},  // not UTF-8: U+FFFD
  };
  for (const Row& r : rows) {
    std::FILE* f = std::tmpfile();
    PrintJson(f, {{"k", r.text}});
    // A stream that was written must be repositioned before it is read.
    std::rewind(f);
    char line[256] = {};
    // Reads up to the first newline, so a newline left unescaped inside the string would cut the
    // line short and fail the comparison.
    ASSERT_TRUE(std::fgets(line, sizeof line, f));
    std::fclose(f);
    EXPECT_EQ(std::string(line), "{\"k\":" + r.json + "}\n") << r.text;
  }
}

TEST(CheckTest, CameraTime) {
  // The leap years cover both rules: 2024 divides by 4, and 2000 is a century that divides by 400.
  // In the bad list 2100 is a century that does not.
  for (const char* good : {"2026-12-22 10:00:00", "2024-02-29 23:59:59", "2000-02-29 12:00:00", "1970-01-01 00:00:00"})
    EXPECT_TRUE(IsCameraTime(good)) << good;
  // Nearly right forms must be refused too: a trailing space, a T between date and time, a letter
  // in the last digit, and one second before 1970.
  for (const char* bad : {"not a time", "", "2026-12-22", "2026-12-22 10:00", "2026-12-22T10:00:00",
                          "2026-12-22 10:00:00 ", "2025-02-29 10:00:00", "2100-02-29 12:00:00", "2026-13-01 10:00:00", "2026-00-10 10:00:00",
                          "2026-04-31 10:00:00", "2026-12-22 24:00:00", "2026-12-22 10:60:00", "2026-12-22 10:00:60",
                          "1969-12-31 23:59:59", "2026-12-2a 10:00:00"})
    EXPECT_FALSE(IsCameraTime(bad)) << bad;
  // Ties the two functions together: the time the tool makes itself has to pass its own check.
  EXPECT_TRUE(IsCameraTime(Now()));
}

TEST(CheckTest, AViolationFailsOnlyARunThatOtherwiseSucceeded) {
  using namespace exit_status;
  EXPECT_EQ(AfterViolations(kOk, false), kOk);
  EXPECT_EQ(AfterViolations(kOk, true), kViolation);
  // An earlier failure keeps its own status, so a violation does not hide why the run ended.
  for (int status : {kFailed, kUsage, kInterrupted}) EXPECT_EQ(AfterViolations(status, true), status) << status;
}

// An empty answer means no problem. The limit is 15 bytes, not characters: seven two-byte letters
// make 14 bytes and pass, eight make 16 and are refused.
TEST(CheckTest, PassCodes) {
  EXPECT_EQ(PassCodeProblem("0000"), "");
  EXPECT_EQ(PassCodeProblem("0123456789abcde"), "");
  EXPECT_EQ(PassCodeProblem("\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"), "");  // 14 bytes
  for (const std::string& bad : {std::string(""), std::string("0123456789abcdef"),
                                 std::string("\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"),
                                 std::string("ab\xff"), std::string("a\tb"), std::string("a\0b", 3)})
    EXPECT_NE(PassCodeProblem(bad), "") << bad;
}

// A line typed as a pass code is kept up to one byte past what is read of it,
// and no further byte is taken from the input.
TEST(CheckTest, PassCodeLines) {
  const struct {
    std::string input;
    bool got;
    std::string line;
    size_t left;  // bytes of the input not read
  } rows[] = {
      {"0000\nnext\n", true, "0000", 5},
      {"0000\r\n", true, "0000\r", 0},  // the \r is ReadSecret's to take off
      {"0000", true, "0000", 0},
      {"\n", true, "", 0},
      {"", false, "", 0},
      {std::string(kPassCodeReadBytes, 'a') + "\n", true, std::string(kPassCodeReadBytes, 'a'), 0},
      {std::string(1 << 20, 'a'), true, std::string(kPassCodeReadBytes + 1, 'a'), (1u << 20) - kPassCodeReadBytes - 1},
  };
  for (const auto& row : rows) {
    std::istringstream in(row.input);
    std::string line;
    EXPECT_EQ(ReadKeptLine(in, &line), row.got) << row.input.substr(0, 20);
    EXPECT_EQ(line.size(), row.line.size()) << row.input.substr(0, 20);
    EXPECT_TRUE(line == row.line) << row.input.substr(0, 20);
    in.clear();
    EXPECT_EQ(row.input.size() - static_cast<size_t>(in.tellg()), row.left) << row.input.substr(0, 20);
  }
  EXPECT_EQ(PassCodeProblem(std::string(kPassCodeReadBytes + 1, 'a')),
            "the pass code is more than 1024 bytes long; the camera keeps at most 15 bytes");
  EXPECT_EQ(PassCodeProblem(std::string(kPassCodeReadBytes, 'a')),
            "the pass code is 1024 bytes long; the camera keeps at most 15 bytes");
}

TEST(CheckTest, Paths) {
  EXPECT_EQ(PathProblem("out/image.bin"), "");
  // Only a non-empty answer is required, so the wording can change without touching the test.
  EXPECT_NE(PathProblem("out/\xff\xfe.bin"), "");
  EXPECT_NE(PathProblem(""), "");
}

// Each started packet of 44 bytes costs 15 ms. 77 bytes need two packets, so 30 ms; 200000 bytes
// need 4546, which is 68.19 s and shown as 1 min 8 s.
TEST(CheckTest, PullDurationAtTheCameraPace) {
  EXPECT_EQ(PullDuration(44), "15 ms");            // under a second, in milliseconds
  EXPECT_EQ(PullDuration(77), "30 ms");
  EXPECT_EQ(PullDuration(200000), "1 min 8 s");
  EXPECT_EQ(PullDuration(5000), "1.7 s");          // 114 packets
  EXPECT_EQ(PullDuration(1048576), "5 min 57 s");  // 23832 packets
  EXPECT_EQ(PullDuration(44ull * 240000 * 2), "2 h 0 min");
}

// What tessera list says of a camera, checked in the order the library meets
// the obstacles: the control interface, the node, the unit's controls.
TEST(CheckTest, CameraUsability) {
  // Builds a camera with just the four facts the verdict depends on; the model and nodes stay the
  // same in all rows.
  auto camera = [](int intf, HRESULT status, int length, int missing) {
    Camera c;
    c.model = 'A';
    c.report.interfaceNumber = intf;
    c.report.status = status;
    c.report.controlLength = length;
    c.report.missingControl = missing;
    // The row without access expects the first of these two nodes to be named.
    c.report.nodes = {"/dev/video0", "/dev/video1"};
    return c;
  };
  const struct {
    Camera camera;
    const char* says;
  } rows[] = {
      {camera(3, S_OK, 52, 0), "usable"},
      {camera(0, S_OK, 52, 0), "not the camera's control interface (interface 3)"},
      {camera(3, S_OK, 52, 9), "the extension unit has no control 9"},
      {camera(3, result::kBadLength, 64, 0), "control is 64 bytes long, not 52"},
      {camera(3, result::kAccessDenied, -1, 0), "no access to /dev/video0"},
  };
  for (const auto& row : rows) {
    EXPECT_NE(Usability(row.camera).find(row.says), std::string::npos) << Usability(row.camera);
    // The search above would also find "usable" inside a longer refusal, so the yes-or-no answer
    // is checked separately and must be true for the first row alone.
    EXPECT_EQ(Usable(row.camera), std::string(row.says) == "usable") << row.says;
  }
}
