// GetDeviceStatus_sim over "backendsimfile.txt"; run on Linux and under Wine.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "TesseraBackEnd.h"
#include "exports/SimStatus.h"
#include "support/Files.h"
#include "support/Results.h"

#ifdef _WIN32
#include <direct.h>
#define chdir _chdir
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// Every field starts at -5, which no test expects the call to write, so a field the call left
// alone can be told from one it set to 0.
struct Outputs {
  int status = -5, percent = -5, result = -5, model = -5;
};

// The status file is opened by a bare relative name, so each test moves into a fresh folder of its
// own. State kept between calls is reset on both sides, since every test counts on its first call
// being an opening one.
class SimStatus : public ::testing::Test {
 protected:
  void SetUp() override {
    tessera::testing::ResetSimulatedStatus();
    char buf[1024];
    ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
    m_oldDir = buf;
    m_dir = testfiles::UniquePath("sim");
#ifdef _WIN32
    ASSERT_EQ(_mkdir(m_dir.c_str()), 0);
#else
    ASSERT_EQ(mkdir(m_dir.c_str(), 0700), 0);
#endif
    ASSERT_EQ(chdir(m_dir.c_str()), 0);
  }
  void TearDown() override {
    tessera::testing::ResetSimulatedStatus();
    std::remove("backendsimfile.txt");
    // The process has to leave the folder before it can be removed, because Windows refuses to
    // delete a current directory. The file goes first, as rmdir takes empty folders only.
    ASSERT_EQ(chdir(m_oldDir.c_str()), 0);
#ifdef _WIN32
    _rmdir(m_dir.c_str());
#else
    rmdir(m_dir.c_str());
#endif
  }
  void WriteSim(const std::string& text) { std::ofstream("backendsimfile.txt") << text; }
  int Call(Outputs& o) { return GetDeviceStatus_sim(&o.status, &o.percent, &o.result, &o.model); }

  std::string m_oldDir, m_dir;
};

}  // namespace

TEST_F(SimStatus, CyclesOpenRecordsCloseAndReopen) {
  // Each record holds four numbers. The first becomes the return value and the second plus one
  // becomes the status, so "0 2 40 1" returns 0 with status 3, percent 40 and result 1. A record
  // call also sets the model to 0.
  WriteSim("0 2 40 1\n5 0 100 7\n \n");
  Outputs o;
  EXPECT_EQ(Call(o), 1);  // opening call, no record
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.percent, 0);
  EXPECT_EQ(o.result, 0);
  EXPECT_EQ(o.model, -5);  // untouched
  EXPECT_EQ(Call(o), 0);
  EXPECT_EQ((std::vector<int>{o.status, o.percent, o.result, o.model}), (std::vector<int>{3, 40, 1, 0}));
  o.model = -5;
  EXPECT_EQ(Call(o), 5);
  EXPECT_EQ((std::vector<int>{o.status, o.percent, o.result, o.model}), (std::vector<int>{1, 100, 7, 0}));
  o.model = -5;
  EXPECT_EQ(Call(o), -1);  // end of file: closes
  EXPECT_EQ((std::vector<int>{o.status, o.percent, o.result, o.model}), (std::vector<int>{0, 0, 0, -5}));
  EXPECT_EQ(Call(o), 1);  // opens again
  EXPECT_EQ(Call(o), 0);
  EXPECT_EQ(o.status, 3);
}

TEST_F(SimStatus, ShortLastRecordKeepsStartingValues) {
  // Only two of four numbers are there: 9 is returned, 4 gives status 5, and percent and result
  // stay at 0.
  WriteSim("9 4");
  Outputs o;
  EXPECT_EQ(Call(o), 1);
  EXPECT_EQ(Call(o), 9);
  EXPECT_EQ((std::vector<int>{o.status, o.percent, o.result, o.model}), (std::vector<int>{5, 0, 0, 0}));
  EXPECT_EQ(Call(o), -1);
}

TEST_F(SimStatus, BadTokenIsNeverPassed) {
  WriteSim("1 2 3 4 oops 5 6 7 8");
  Outputs o;
  EXPECT_EQ(Call(o), 1);
  EXPECT_EQ(Call(o), 1);
  for (int i = 0; i < 3; ++i) {
    o.model = -5;
    EXPECT_EQ(Call(o), -1);
    // This differs from end of file: the status is 1, the starting 0 plus one, and the model is
    // written. The stream stays stuck before "oops", so 5 6 7 8 is not reached.
    EXPECT_EQ((std::vector<int>{o.status, o.percent, o.result, o.model}), (std::vector<int>{1, 0, 0, 0}));
  }
}

TEST_F(SimStatus, NumberBeyond32BitsIsNoNumber) {
  for (const char* large : {"4294967296", "2147483648", "-2147483649"}) {  // each one past 32 bits
    SCOPED_TRACE(large);
    tessera::testing::ResetSimulatedStatus();
    WriteSim(std::string("7 ") + large + " 1 1\n");
    Outputs o;
    EXPECT_EQ(Call(o), 1);
    EXPECT_EQ(Call(o), 7);  // the first number only; the large one stops the read
    EXPECT_EQ((std::vector<int>{o.status, o.percent, o.result, o.model}), (std::vector<int>{1, 0, 0, 0}));
  }
}

TEST_F(SimStatus, ExtremeValuesConvertWithoutOverflow) {
  WriteSim("-2147483648 2147483647 -1 0\n");
  Outputs o;
  EXPECT_EQ(Call(o), 1);
  // The minimum is spelled as a difference because 2147483648 does not fit an int, so negating it
  // would give a wider type.
  EXPECT_EQ(Call(o), -2147483647 - 1);
  EXPECT_EQ(o.status, -2147483647 - 1);  // INT32_MAX + 1 wraps, never undefined
  EXPECT_EQ(o.percent, -1);
}

TEST_F(SimStatus, MissingFileReturnsZeroEveryCall) {
  Outputs o;
  for (int i = 0; i < 3; ++i) {
    o.model = -5;
    EXPECT_EQ(Call(o), 0);
    EXPECT_EQ((std::vector<int>{o.status, o.percent, o.result, o.model}), (std::vector<int>{0, 0, 0, -5}));
  }
  WriteSim("2 2 2 2");
  EXPECT_EQ(Call(o), 1);  // the next call tries again
  EXPECT_EQ(Call(o), 2);
}

#ifndef _WIN32
// A FIFO without a writer, or a folder, is no status file: the call neither
// waits for a writer nor reads what cannot be read back by position.
TEST_F(SimStatus, SpecialFileIsNoFile) {
  for (const char* kind : {"fifo", "folder"}) {
    SCOPED_TRACE(kind);
    ASSERT_EQ(std::string(kind) == "fifo" ? mkfifo("backendsimfile.txt", 0600) : mkdir("backendsimfile.txt", 0700), 0);
    Outputs o;
    EXPECT_EQ(Call(o), 0);
    EXPECT_EQ(Call(o), 0);
    // On POSIX, remove deletes an empty folder as well as a FIFO, so both kinds share this line.
    std::remove("backendsimfile.txt");
  }
}
#endif

TEST_F(SimStatus, NullOutputIsRefusedAndTouchesNothing) {
  WriteSim("3 1 2 3\n");
  for (int missing = 0; missing < 4; ++missing) {
    Outputs o;
    int* p[4] = {&o.status, &o.percent, &o.result, &o.model};
    // One pointer at a time is null, so the check must cover all four before the first write.
    p[missing] = nullptr;
    EXPECT_EQ(GetDeviceStatus_sim(p[0], p[1], p[2], p[3]), results::kPointer) << missing;
    EXPECT_EQ((std::vector<int>{o.status, o.percent, o.result, o.model}), (std::vector<int>{-5, -5, -5, -5}));
  }
  Outputs o;
  EXPECT_EQ(Call(o), 1);  // the stream was not opened by the refused calls
  EXPECT_EQ(Call(o), 3);
}
