// The emulator's transport and state store on their own, driven with raw
// 52-byte messages: the violations a wrong host commits, named files, and
// what a corrupt or unwritable state folder does.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <thread>

#include "support/Files.h"
#include "Sha256.h"
#include "StateStore.h"
#include "StoredImage.h"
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

// One control transfer of a host that may get the protocol wrong.
struct Step {
  bool isSet;
  uint32_t selector;
  Message m;
};
Step Set(uint32_t selector, Message m) { return {true, selector, m}; }
Step Get(uint32_t selector) { return {false, selector, {}}; }
Message Info(uint32_t size, uint8_t packets) {
  Message m;
  m.b[0] = 52, m.b[1] = 5, m.b[2] = 1, m.b[8] = packets;
  std::memcpy(m.b + 12, &size, 4);
  return m;
}
Message Data(uint8_t seq, uint8_t length, uint8_t last) {
  Message m;
  m.b[0] = length, m.b[1] = 6, m.b[2] = last, m.b[3] = seq;
  return m;
}
Message Done() {
  Message m;
  m.b[1] = 7, m.b[2] = 1, m.b[8] = 0xFD, m.b[9] = 0x0C, m.b[10] = 0xFF, m.b[11] = 0xFF;
  return m;
}
Message Opcode(uint8_t opcode, uint8_t param = 0) {
  Message m;
  m.b[1] = opcode, m.b[3] = param;
  return m;
}
// A named pull's information section: the name from byte 16, up to 36 bytes.
Message NameSection(const std::string& part, bool last) {
  Message m = Opcode(8);
  m.b[2] = last ? 1 : 0, m.b[9] = 2;
  std::memcpy(m.b + 16, part.data(), part.size());
  return m;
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
      {"update.txt", "010"},         {"update.txt", "-2"},  {"flags.txt", "1"},
      {"flags.txt", "1a"},           {"flags.txt", "20"},   {"flags.txt", "101"},
      {"passcode.sha256", "0000"},   {"passcode.sha256", std::string(64, 'Z')},
      {"passcode.sha256", std::string(63, 'a')}, {"passcode.sha256", std::string(65, 'a')},
      {"passcode.sha256", std::string(64, 'A')},  // written in lower case only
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
  // Folders stand where the new files would be written: none can be kept.
  fs::create_directories(dir + "/pending.bin.new");
  fs::create_directories(dir + "/flags.txt.new");
  EXPECT_EQ(Push(t, {9, 9, 9}), tessera::emulator::kStatusStorageError);
  EXPECT_TRUE(t.PendingImage().empty());
  EXPECT_NE(t.StateError().find("cannot write"), std::string::npos) << t.StateError();
  EXPECT_EQ(ToggleSsl(t), tessera::emulator::kStatusStorageError);
  EXPECT_FALSE(t.Ssl());
}

#ifndef _WIN32
// What another process plants where a new file is written is neither
// followed nor waited for: a link's target keeps its bytes, and a FIFO
// without a reader holds nothing up.
TEST_F(StateFolder, PlantedNewFilesAreNeitherFollowedNorWaitedFor) {
  const std::string target = dir + "-target";
  std::ofstream(target) << "keep";
  {
    XuTransport t(options);
    ASSERT_TRUE(t.Ready()) << t.StateError();
    ASSERT_EQ(mkfifo((dir + "/pending.bin.new").c_str(), 0600), 0);
    fs::create_symlink(target, dir + "/images.sha256.new");
    std::atomic<bool> done{false};
    int32_t pushed = -1;
    std::thread push([&] {
      pushed = Push(t, {1, 2, 3});
      done = true;
    });
    for (int i = 0; i < 500 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    int release = -1;
    if (!done) {
      ADD_FAILURE() << "the push waited for a reader of the FIFO";
      release = open((dir + "/pending.bin.new").c_str(), O_RDONLY | O_NONBLOCK);
    }
    push.join();
    if (release >= 0) close(release);
    EXPECT_EQ(pushed, 0) << t.StateError();
  }
  std::ifstream in(target);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep") << "the link's target was written";
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir + "/pending.bin")));
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir + "/images.sha256")));
  XuTransport back(options);
  ASSERT_TRUE(back.Ready()) << back.StateError();
  EXPECT_EQ(back.PendingImage(), (std::vector<uint8_t>{1, 2, 3}));
  fs::remove(target);
}
#endif

// A text file larger than any this store writes is refused before it is read.
TEST_F(StateFolder, TextFilesOverTheLimitAreRefused) {
  const size_t limit = tessera::emulator::StateStore::kTextLimit;
  const struct {
    const char* file;
    size_t size;
    bool loads;
  } cases[] = {
      {"clock.txt", limit, true},      {"clock.txt", limit + 1, false},       {"clock.txt", 1 << 22, false},
      {"update.txt", limit + 1, false}, {"images.sha256", limit + 1, false}, {"passcode.sha256", limit + 1, false},
  };
  for (const auto& c : cases) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    WriteFile(c.file, std::string(c.size, '7'));
    XuTransport t(options);
    if (c.loads) {
      EXPECT_TRUE(t.Ready()) << c.file << " " << c.size << ": " << t.StateError();
      EXPECT_EQ(t.ClockText(), std::string(c.size, '7'));
      continue;
    }
    EXPECT_FALSE(t.Ready()) << c.file << " " << c.size;
    EXPECT_NE(t.StateError().find(std::string(c.file) + " is corrupt: " + std::to_string(c.size) + " bytes, more than the " +
                                  std::to_string(limit)),
              std::string::npos)
        << t.StateError();
  }
}

// An update's step that the folder cannot keep is not reported as made: the
// status query answers the last kept step, and the run has a state error.
TEST_F(StateFolder, AnUpdateStepThatCannotBeKeptIsNotReported) {
  XuTransport t(options);
  ASSERT_TRUE(t.Ready());
  ASSERT_EQ(Push(t, {5, 6, 7}), 0);
  ASSERT_EQ(Exchange(t, Opcode(13, 4), 1), 0);  // start the soft update
  Message reply;
  for (int percent : {25, 50, 75}) {
    Exchange(t, Opcode(15), 1, &reply);
    EXPECT_EQ(reply.b[5], 1);
    EXPECT_EQ(reply.b[9], percent);
  }
  // The next step applies the image: its file cannot be made now.
  fs::create_directories(dir + "/applied.bin.new/full");
  Exchange(t, Opcode(15), 1, &reply);
  EXPECT_EQ(reply.b[5], 1) << "reported as updated";
  EXPECT_EQ(reply.b[9], 75);
  EXPECT_NE(t.StateError().find("applied.bin"), std::string::npos) << t.StateError();
  EXPECT_TRUE(t.AppliedImage().empty());
  {
    std::ifstream update(dir + "/update.txt");  // closed again: Windows replaces no open file
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(update), {}), "75");
  }
  fs::remove_all(dir + "/applied.bin.new");
  Exchange(t, Opcode(15), 1, &reply);
  EXPECT_EQ(reply.b[5], 2) << "the step is made once it can be kept: " << t.StateError();
  EXPECT_EQ(t.AppliedImage(), (std::vector<uint8_t>{5, 6, 7}));
}

TEST_F(StateFolder, AnImageThatIsNotTheRecordedOneIsRefused) {
  {
    XuTransport t(options);
    ASSERT_EQ(Push(t, {1, 2, 3, 4, 5}), 0);
  }
  // Cut short, or changed in place: both are found at the next load.
  for (const std::string& content : {std::string("\x01\x02"), std::string("\x01\x02\x03\x04\x06")}) {
    WriteFile("pending.bin", content);
    XuTransport t(options);
    EXPECT_FALSE(t.Ready());
    EXPECT_NE(t.StateError().find("pending.bin is corrupt"), std::string::npos) << t.StateError();
  }
}

// A process ended after recording the new image's digest and before
// renaming it into place: the next load completes the rename. One ended
// before recording it leaves the old image, and its unfinished file goes.
TEST_F(StateFolder, AnImageWrittenButNotRenamedIsCompletedOrDropped) {
  {
    XuTransport t(options);
    ASSERT_EQ(Push(t, {1, 2, 3}), 0);
  }
  std::ifstream in(dir + "/images.sha256");
  std::string pendingLine, appliedLine;
  std::getline(in, pendingLine);
  std::getline(in, appliedLine);
  in.close();
  WriteFile("pending.bin.new", "\x07\x08");
  {
    XuTransport t(options);
    ASSERT_TRUE(t.Ready()) << t.StateError();
    EXPECT_EQ(t.PendingImage(), (std::vector<uint8_t>{1, 2, 3}));
  }
  EXPECT_FALSE(fs::exists(dir + "/pending.bin.new"));
  WriteFile("pending.bin.new", "\x07\x08");
  WriteFile("images.sha256", "pending.bin 2 " + tessera::emulator::Sha256Hex(std::string("\x07\x08")) + "\n" +
                                 appliedLine + "\n");
  XuTransport t(options);
  ASSERT_TRUE(t.Ready()) << t.StateError();
  EXPECT_EQ(t.PendingImage(), (std::vector<uint8_t>{7, 8}));
  EXPECT_FALSE(fs::exists(dir + "/pending.bin.new"));
}

// Images go to and from the folder a chunk at a time, hashed on the way:
// what comes back across the chunks' edges is what was saved, its record is
// the whole image's, and a change in its last chunk is still found.
TEST_F(StateFolder, LargeImagesAreSavedAndLoadedInChunks) {
  const auto pending = testfiles::Pattern(3 * 65536 + 17), applied = testfiles::Pattern(65536, 3);
  {
    tessera::emulator::StateStore store(dir);
    tessera::emulator::KeptState kept;
    ASSERT_TRUE(kept.pending.Assign(pending) && kept.applied.Assign(applied));
    kept.passcodeDigest = tessera::emulator::Sha256Hex(std::string());
    std::string error;
    ASSERT_TRUE(store.Save(kept, &error)) << error;
  }
  std::ifstream in(dir + "/images.sha256");
  const std::string record((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(record, "pending.bin 196625 " + tessera::emulator::Sha256Hex(pending.data(), pending.size()) +
                        "\napplied.bin 65536 " + tessera::emulator::Sha256Hex(applied.data(), applied.size()) + "\n");
  {
    tessera::emulator::StateStore store(dir);
    tessera::emulator::KeptState kept;
    std::string error;
    ASSERT_TRUE(store.Load(kept, &error)) << error;
    EXPECT_TRUE(kept.pending == pending);
    EXPECT_TRUE(kept.applied == applied);
  }
  std::fstream file(dir + "/pending.bin", std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(static_cast<std::streamoff>(pending.size() - 1));
  file.put(static_cast<char>(pending.back() ^ 1));
  file.close();
  tessera::emulator::StateStore store(dir);
  tessera::emulator::KeptState kept;
  std::string error;
  EXPECT_FALSE(store.Load(kept, &error));
  EXPECT_NE(error.find("pending.bin is corrupt: 196625 bytes"), std::string::npos) << error;
}

#ifndef _WIN32
TEST_F(StateFolder, OnlyWhatChangedIsWritten) {
  XuTransport t(options);
  ASSERT_EQ(Push(t, {1, 2, 3}), 0);
  auto inode = [&](const char* name) {
    struct stat st {};
    stat((dir + "/" + name).c_str(), &st);
    return st.st_ino;
  };
  const auto pending = inode("pending.bin"), images = inode("images.sha256"), flags = inode("flags.txt");
  ASSERT_EQ(ToggleSsl(t), 0);
  EXPECT_EQ(inode("pending.bin"), pending);
  EXPECT_EQ(inode("images.sha256"), images);
  EXPECT_NE(inode("flags.txt"), flags);  // a new file renamed over the old one
}

// Another process that holds the test's folder, having done `inChild` with
// its camera, until Release(); Held() says whether it got that far.
class HeldElsewhere {
 public:
  HeldElsewhere(const Options& options, const std::function<bool(XuTransport&)>& inChild) {
    if (pipe(m_held) != 0 || pipe(m_release) != 0) return;
    m_child = fork();
    if (m_child == 0) {
      XuTransport t(options);
      char c = t.Ready() && inChild(t) ? 1 : 0;
      if (write(m_held[1], &c, 1) != 1 || read(m_release[0], &c, 1) != 1) _exit(1);
      _exit(0);
    }
    char c = 0;
    m_ok = m_child > 0 && read(m_held[0], &c, 1) == 1 && c == 1;
  }
  ~HeldElsewhere() {
    Release();
    for (int fd : {m_held[0], m_held[1], m_release[0], m_release[1]}) close(fd);
  }
  bool Held() const { return m_ok; }
  void Release() {
    if (m_child <= 0) return;
    char c = 0;
    if (write(m_release[1], &c, 1) == 1) waitpid(m_child, nullptr, 0);
    m_child = -1;
  }

 private:
  int m_held[2] = {-1, -1}, m_release[2] = {-1, -1};
  pid_t m_child = -1;
  bool m_ok = false;
};

// Two processes on one folder take turns: the second loads only once the
// first has let go of it.
TEST_F(StateFolder, AnotherProcessWaitsForTheFolder) {
  HeldElsewhere other(options, [](XuTransport& t) { return Push(t, {4, 4}) == 0; });
  ASSERT_TRUE(other.Held());
  std::atomic<bool> loaded{false};
  std::unique_ptr<XuTransport> second;
  testing::internal::CaptureStderr();
  std::thread waiter([&] {
    second = std::make_unique<XuTransport>(options);
    loaded = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(loaded) << "loaded while another process held the folder";
  other.Release();
  waiter.join();
  // It said that it waits, and for which folder, once.
  const std::string said = testing::internal::GetCapturedStderr();
  const std::string line = "emulator: waiting for the state folder " + dir + ": another process is using it\n";
  EXPECT_EQ(said, line);
  ASSERT_TRUE(second->Ready()) << second->StateError();
  EXPECT_EQ(second->PendingImage(), (std::vector<uint8_t>{4, 4}));
}

// A store waiting for a folder that another process holds keeps no other
// store of its process waiting, and one that waits out its bound says why.
TEST_F(StateFolder, AWaitForAHeldFolderHoldsNoOtherStoreBack) {
  HeldElsewhere other(options, [](XuTransport&) { return true; });
  ASSERT_TRUE(other.Held());
  std::atomic<bool> waited{false};
  bool waitedLoaded = false;
  std::string waitedError;
  std::thread waiter([&] {
    tessera::emulator::KeptState kept;
    waitedLoaded = tessera::emulator::StateStore(dir, std::chrono::seconds(120)).Load(kept, &waitedError);
    waited = true;
  });
  // Time for the waiter to begin its wait; the checks below hold whenever it does.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));

  const std::string freeDir = testfiles::UniquePath("state-free");
  fs::create_directories(freeDir);
  {
    tessera::emulator::KeptState kept;
    std::string error;
    EXPECT_TRUE(tessera::emulator::StateStore(freeDir).Load(kept, &error)) << error;
    EXPECT_FALSE(waited) << "a free folder waited for another store's wait";
  }
  {
    tessera::emulator::KeptState kept;
    std::string error;
    EXPECT_FALSE(tessera::emulator::StateStore(dir, std::chrono::milliseconds(100)).Load(kept, &error));
    EXPECT_EQ(error, "state folder " + dir + " is in use by another process");
  }
  other.Release();
  waiter.join();
  EXPECT_TRUE(waitedLoaded) << waitedError;
  fs::remove_all(freeDir);
}
#endif

TEST(Faults, ParseAsHostsWriteThem) {
  std::vector<tessera::emulator::Fault> faults;
  std::string error;
  ASSERT_TRUE(tessera::emulator::ParseFaults("3:fail-get,5:wrong-opcode", &faults, &error)) << error;
  ASSERT_EQ(faults.size(), 2u);
  EXPECT_EQ(faults[0].request, 3);
  EXPECT_EQ(faults[1].kind, tessera::emulator::FaultKind::WrongOpcode);
  for (int request : {1, 2147483647}) {  // the first request, and the last a count reaches
    faults.clear();
    ASSERT_TRUE(tessera::emulator::ParseFaults(std::to_string(request) + ":fail-set", &faults, &error)) << error;
    EXPECT_EQ(faults.at(0).request, request);
  }
  for (const char* bad : {"3", "x:fail-get", "0:fail-get", "3:melt", "3:fail-get,,4:fail-set", "2147483648:fail-get",
                          "4294967297:fail-get"}) {
    EXPECT_FALSE(tessera::emulator::ParseFaults(bad, &faults, &error)) << bad;
  }
}

// The camera program's K:CODE and K:MS options: whole numbers that fit an int.
TEST(Options, NumberPairs) {
  const struct {
    const char* text;
    bool ok;
    int first, second;
  } rows[] = {
      {"3:5", true, 3, 5},
      {"0:0", true, 0, 0},
      {"2147483647:255", true, 2147483647, 255},
      {"2147483648:1", false, 0, 0},
      {"1:99999999999", false, 0, 0},
      {"00000000001:1", false, 0, 0},  // eleven digits
      {"3", false, 0, 0},
      {":5", false, 0, 0},
      {"3:", false, 0, 0},
      {"3:5:7", false, 0, 0},
      {"-1:5", false, 0, 0},
      {"3:+5", false, 0, 0},
  };
  for (const auto& row : rows) {
    int first = -7, second = -7;
    EXPECT_EQ(tessera::emulator::ParseNumberPair(row.text, &first, &second), row.ok) << row.text;
    if (row.ok) {
      EXPECT_EQ(first, row.first) << row.text;
      EXPECT_EQ(second, row.second) << row.text;
    }
  }
}

TEST(Violations, EachCheckNamesWhatAWrongHostDid) {
  const struct {
    const char* what;
    std::vector<Step> steps;
    std::string violation;
  } cases[] = {
      {"data before information", {Set(7, Data(0, 10, 1)), Get(7)}, "request 1: data before information"},
      {"packet count", {Set(6, Info(96, 3)), Get(1)}, "request 1: information header or packet count"},
      {"sequence", {Set(6, Info(96, 2)), Get(1), Set(7, Data(1, 48, 0)), Get(7)},
       "request 2: data packet 0: sequence, length or last flag"},
      {"length", {Set(6, Info(10, 1)), Get(1), Set(7, Data(0, 9, 1)), Get(7)},
       "request 2: data packet 0: sequence, length or last flag"},
      {"last flag", {Set(6, Info(96, 2)), Get(1), Set(7, Data(0, 48, 1)), Get(7)},
       "request 2: data packet 0: sequence, length or last flag"},
      {"done before all data", {Set(6, Info(96, 2)), Get(1), Set(7, Data(0, 48, 0)), Get(7), Set(8, Done()), Get(1)},
       "request 3: done before all data"},
      {"pull data out of order", {Set(9, Opcode(8)), Get(1), Set(10, Opcode(9, 1)), Get(10)},
       "request 2: pull data out of order"},
      {"reply not read", {Set(16, Opcode(15)), Set(16, Opcode(15)), Get(1)},
       "request 2: a request before the reply to the previous one was read"},
      {"no reply waiting", {Get(1)}, "request 0: a read of selector 1 with no reply there"},
      {"wrong selector", {Set(7, Opcode(15)), Get(1)}, "request 1: opcode 15 on selector 7"},
  };
  for (const auto& c : cases) {
    XuTransport t(Options{});
    for (Step step : c.steps) {
      uint32_t n = 0;
      t.Transfer(step.selector, step.isSet, step.m.b, 52, &n);
    }
    EXPECT_EQ(t.Violations(), std::vector<std::string>{c.violation}) << c.what;
  }
}

TEST(NamedFiles, ANameOf36BytesOrMoreFindsItsFile) {
  for (size_t length : {36u, 40u, 72u, 73u}) {
    std::string name(length - 4, 'n');
    name += ".bin";
    Options options;
    options.files[name] = {1, 2, 3};
    options.files[name.substr(0, 35)] = {9};  // the name cut short finds another
    XuTransport t(options);
    Message reply;
    for (size_t at = 0; at < name.size(); at += 36) {
      const bool last = at + 36 >= name.size();
      ASSERT_EQ(Exchange(t, NameSection(name.substr(at, 36), last), 1, &reply), 0) << length;
    }
    uint32_t size = 0;
    std::memcpy(&size, reply.b + 12, 4);
    EXPECT_EQ(size, 3u) << length;
    EXPECT_EQ(Exchange(t, Opcode(9), 10, &reply), 0);
    EXPECT_EQ(std::vector<uint8_t>(reply.b + 8, reply.b + 8 + reply.b[0]), (std::vector<uint8_t>{1, 2, 3})) << length;
    EXPECT_EQ(t.Violations(), std::vector<std::string>{});
  }
}

// The digest taken a piece at a time is the digest of the whole, however the
// pieces fall on its 64-byte blocks.
TEST(Sha256, PiecesGiveTheDigestOfTheWhole) {
  EXPECT_EQ(tessera::emulator::Sha256Hex(std::string()),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(tessera::emulator::Sha256Hex(std::string("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(tessera::emulator::Sha256Hex(std::string("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  // Either side of where the marker and the length still fit in the last block.
  const struct {
    size_t length;
    const char* digest;
  } padding[] = {
      {55, "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
      {56, "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
      {63, "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
      {64, "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
      {119, "31eba51c313a5c08226adf18d4a359cfdfd8d2e816b13f4af952f7ea6584dcfb"},
      {120, "2f3d335432c70b580af0e8e1b3674a7c020d683aa5f73aaaedfdc55af904c21c"},
  };
  for (const auto& p : padding) {
    EXPECT_EQ(tessera::emulator::Sha256Hex(std::string(p.length, 'a')), p.digest) << p.length << " bytes";
  }
  const std::string million(1000000, 'a');
  for (size_t piece : {size_t{1}, size_t{55}, size_t{63}, size_t{64}, size_t{65}, size_t{65536}, million.size()}) {
    tessera::emulator::Sha256 digest;
    for (size_t at = 0; at < million.size(); at += piece) {
      digest.Update(million.data() + at, std::min(piece, million.size() - at));
    }
    EXPECT_EQ(digest.Hex(), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0") << piece;
  }
}

// The camera's images live in a temporary file, a window of bytes at a time;
// what comes back is what went in, across the windows' edges, in copies and
// after a move.
TEST(StoredImage, GivesBackWhatWasAppended) {
  for (size_t size : {size_t{0}, size_t{1}, size_t{65535}, size_t{65536}, size_t{65537}, size_t{200000}}) {
    SCOPED_TRACE(size);
    const auto bytes = testfiles::Pattern(size);
    tessera::emulator::StoredImage image;
    for (size_t at = 0; at < size; at += 48) {
      ASSERT_TRUE(image.Append(bytes.data() + at, std::min<size_t>(48, size - at)));
    }
    EXPECT_EQ(image.size(), size);
    EXPECT_TRUE(image == bytes);
    if (size > 10) {
      uint8_t two[2];
      ASSERT_TRUE(image.Read(size - 2, two, 2));
      EXPECT_EQ(two[1], bytes[size - 1]);
      EXPECT_FALSE(image.Read(size - 1, two, 2));
    }
    tessera::emulator::StoredImage copy = image;
    EXPECT_TRUE(copy == bytes);
    tessera::emulator::StoredImage moved = std::move(image);
    EXPECT_TRUE(moved == bytes);
    EXPECT_TRUE(image.empty());
  }
}

#ifndef _WIN32
// A temporary file that takes no more (a full disk; here a size limit) moves
// the image to memory, whole.
TEST(StoredImage, KeepsItsBytesWhenTheFileTakesNoMore) {
  const auto bytes = testfiles::Pattern(300000);
  std::fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{100000, 100000};
    setrlimit(RLIMIT_FSIZE, &limit);
    tessera::emulator::StoredImage image;
    for (size_t at = 0; at < bytes.size(); at += 48) {
      if (!image.Append(bytes.data() + at, std::min<size_t>(48, bytes.size() - at))) _exit(1);
    }
    _exit(image == bytes ? 0 : 2);
  }
  int status = -1;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}
#endif

// The transcript keeps the latest transfers, oldest first, however long the
// session.
TEST(Transcript, KeepsTheLatestTransfersInOrder) {
  XuTransport t{Options{}};
  const size_t kept = XuTransport::kTranscriptKept;
  for (size_t i = 0; i < kept + 10; ++i) {
    Message status;
    status.b[1] = 15;  // a status query
    status.b[2] = static_cast<uint8_t>(i);
    Exchange(t, status, 1);
  }
  auto transcript = t.Transcript();
  ASSERT_EQ(transcript.size(), kept);
  EXPECT_EQ(t.TransferCount(), 2 * (kept + 10));
  // 2 (kept + 10) transfers, of which the latest `kept`: the oldest left is
  // the set of query kept / 2 + 10.
  EXPECT_EQ(transcript.front().bytes[2], static_cast<uint8_t>(kept / 2 + 10));
  EXPECT_TRUE(transcript.front().isSet);
  EXPECT_FALSE(transcript.back().isSet);
  t.ClearTranscript();
  EXPECT_TRUE(t.Transcript().empty());
}
