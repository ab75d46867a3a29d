// The emulator's transport and state store on their own, driven with raw
// 52-byte messages: what a corrupt or unwritable state folder does.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "support/Files.h"
#include "Transport.h"

namespace fs = std::filesystem;
using tessera::emulator::Options;
using tessera::emulator::XuTransport;

namespace {

struct Message {
  uint8_t b[52] = {};
};

// A set and the read of its reply, as the library's exchanges do them.
int32_t Exchange(XuTransport& t, Message m, uint32_t replySelector, Message* reply = nullptr) {
  uint32_t n = 0;
  int32_t r = t.Transfer(static_cast<uint32_t>(m.b[1] + 1), true, m.b, 52, &n);
  if (r < 0) return r;
  Message got;
  if (replySelector != 1) got = m;
  r = t.Transfer(replySelector, false, got.b, 52, &n);
  if (reply) *reply = got;
  if (r < 0) return r;
  int32_t status;
  std::memcpy(&status, got.b + 4, 4);
  return status;
}

// Push of up to 48 bytes: information, one data packet, done.
int32_t Push(XuTransport& t, const std::vector<uint8_t>& image) {
  Message info;
  info.b[0] = 52, info.b[1] = 5, info.b[2] = 1, info.b[8] = 1;
  info.b[12] = static_cast<uint8_t>(image.size());
  int32_t r = Exchange(t, info, 1);
  if (r != 0) return r;
  Message data;
  data.b[0] = static_cast<uint8_t>(image.size()), data.b[1] = 6, data.b[2] = 1;
  std::memcpy(data.b + 4, image.data(), image.size());
  if ((r = Exchange(t, data, 7)) != 0) return r;
  Message done;
  done.b[1] = 7, done.b[2] = 1, done.b[8] = 0xFD, done.b[9] = 0x0C, done.b[10] = 0xFF, done.b[11] = 0xFF;
  return Exchange(t, done, 1);
}

int32_t ToggleSsl(XuTransport& t) {
  Message m;
  m.b[1] = 13, m.b[3] = 6;
  return Exchange(t, m, 1);
}

class StateFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = testfiles::UniquePath("state");
    fs::create_directories(dir);
    options.stateDir = dir;
  }
  void TearDown() override { fs::remove_all(dir); }
  void WriteFile(const std::string& name, const std::string& text) {
    std::ofstream(dir + "/" + name, std::ios::binary) << text;
  }
  std::string dir;
  Options options;
};

}  // namespace

TEST_F(StateFolder, KeepsTheCameraBetweenRuns) {
  const std::vector<uint8_t> image = {1, 2, 3, 4, 5};
  {
    XuTransport first(options);
    ASSERT_TRUE(first.Ready()) << first.StateError();
    EXPECT_EQ(Push(first, image), 0);
    EXPECT_EQ(ToggleSsl(first), 0);
  }
  XuTransport second(options);
  ASSERT_TRUE(second.Ready()) << second.StateError();
  EXPECT_EQ(second.PendingImage(), image);
  EXPECT_TRUE(second.Ssl());
  EXPECT_EQ(second.Violations(), std::vector<std::string>{});
}

TEST_F(StateFolder, CorruptFilesAreNamedInsteadOfLoaded) {
  const struct {
    std::string file, content;
  } cases[] = {
      {"update.txt", "abc"},         {"update.txt", "101"}, {"update.txt", ""},
      {"update.txt", "99999999999"}, {"flags.txt", "x"},    {"flags.txt", "2"},
      {"passcode.sha256", "0000"},   {"passcode.sha256", std::string(64, 'Z')},
  };
  for (const auto& c : cases) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    WriteFile(c.file, c.content);
    XuTransport t(options);
    EXPECT_FALSE(t.Ready()) << c.file << " " << c.content;
    EXPECT_NE(t.StateError().find(c.file), std::string::npos) << t.StateError();
    EXPECT_NE(t.StateError().find("corrupt"), std::string::npos) << t.StateError();
  }
}

TEST_F(StateFolder, AMissingFolderOrAFolderInPlaceOfAFileIsAnError) {
  fs::create_directories(dir + "/pending.bin");
  XuTransport notAFile(options);
  EXPECT_FALSE(notAFile.Ready());
  EXPECT_NE(notAFile.StateError().find("pending.bin"), std::string::npos) << notAFile.StateError();

  options.stateDir = dir + "/missing";
  XuTransport missing(options);
  EXPECT_FALSE(missing.Ready());
  EXPECT_NE(missing.StateError().find("does not exist"), std::string::npos) << missing.StateError();
}

TEST_F(StateFolder, APushTheFolderCannotKeepFails) {
  XuTransport t(options);
  ASSERT_TRUE(t.Ready());
  fs::remove_all(dir);  // the folder is gone: nothing can be written there
  EXPECT_EQ(Push(t, {9, 9, 9}), tessera::emulator::kStatusStorageError);
  EXPECT_TRUE(t.PendingImage().empty());
  EXPECT_NE(t.StateError().find("cannot write"), std::string::npos) << t.StateError();
  EXPECT_EQ(ToggleSsl(t), tessera::emulator::kStatusStorageError);
  EXPECT_FALSE(t.Ssl());
}

TEST(Faults, ParseAsHostsWriteThem) {
  std::vector<tessera::emulator::Fault> faults;
  std::string error;
  ASSERT_TRUE(tessera::emulator::ParseFaults("3:fail-get,5:wrong-opcode", &faults, &error)) << error;
  ASSERT_EQ(faults.size(), 2u);
  EXPECT_EQ(faults[0].request, 3);
  EXPECT_EQ(faults[1].kind, tessera::emulator::FaultKind::WrongOpcode);
  for (const char* bad : {"3", "x:fail-get", "0:fail-get", "3:melt", "3:fail-get,,4:fail-set"}) {
    EXPECT_FALSE(tessera::emulator::ParseFaults(bad, &faults, &error)) << bad;
  }
}
