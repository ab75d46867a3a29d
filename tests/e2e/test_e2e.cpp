// The built libTesseraBackEndDLL.so, loaded with dlopen as a host loads it,
// driven through its fifteen symbols against the camera emulator.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "CameraEmulator.h"
#include "TesseraBackEnd.h"
#include "platform/posix/Devices.h"
#include "platform/posix/testing/Testing.h"
#include "support/Files.h"
#include "support/Results.h"

using tessera::emulator::CameraEmulator;
using tessera::emulator::Fault;
using tessera::emulator::FaultKind;
using tessera::emulator::Model;

namespace {

struct Library {
  void* handle = nullptr;
  PFN_TESSERA_PULL_OPT pullFile_opt = nullptr;
  PFN_TESSERA_STATUS GetDeviceStatus = nullptr, GetDeviceStatus_sim = nullptr;
  PFN_TESSERA_TEXT SetDeviceTime = nullptr, SetPassword = nullptr, VerifyPassword = nullptr;
  PFN_TESSERA_VOID StartSoftUpdate = nullptr, ToggleSSL = nullptr, WriteDebugLogs = nullptr,
                   getDeviceType = nullptr;
  PFN_TESSERA_TEXT pullFile = nullptr, pullFileDebug = nullptr, pullFileSysInfo = nullptr, pushFile = nullptr;
  PFN_TESSERA_PULL_ARB pullFileArb = nullptr;
  int found = 0;

  template <typename T>
  void Find(T& fn, const char* name) {
    fn = reinterpret_cast<T>(dlsym(handle, name));
    found += fn != nullptr;
  }
  Library() {
    const char* path = std::getenv("TESSERA_SO");
    handle = dlopen(path ? path : "libTesseraBackEndDLL.so", RTLD_NOW | RTLD_LOCAL);
    if (!handle) return;
    Find(pullFile_opt, "pullFile_opt");
    Find(GetDeviceStatus, "GetDeviceStatus");
    Find(GetDeviceStatus_sim, "GetDeviceStatus_sim");
    Find(SetDeviceTime, "SetDeviceTime");
    Find(SetPassword, "SetPassword");
    Find(StartSoftUpdate, "StartSoftUpdate");
    Find(ToggleSSL, "ToggleSSL");
    Find(VerifyPassword, "VerifyPassword");
    Find(WriteDebugLogs, "WriteDebugLogs");
    Find(getDeviceType, "getDeviceType");
    Find(pullFile, "pullFile");
    Find(pullFileArb, "pullFileArb");
    Find(pullFileDebug, "pullFileDebug");
    Find(pullFileSysInfo, "pullFileSysInfo");
    Find(pushFile, "pushFile");
  }
};

Library& Lib() {
  static Library lib;
  return lib;
}

// The library prints its lines to standard output; the tests keep them out of the log.
class Quiet {
 public:
  Quiet() {
    fflush(stdout);
    m_saved = dup(1);
    FILE* null = fopen("/dev/null", "w");
    dup2(fileno(null), 1);
    fclose(null);
  }
  ~Quiet() {
    fflush(stdout);
    dup2(m_saved, 1);
    close(m_saved);
  }

 private:
  int m_saved;
};

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(Lib().handle, nullptr) << dlerror();
    ASSERT_EQ(Lib().found, 15);
    tessera::platform::SetRealCamerasEnabled(false);
    tessera::platform::UnregisterAllVirtualDevices();
    tessera::platform::SetRealSleep(false);  // the pull's pauses are counted, not waited
  }
  void TearDown() override {
    camera.reset();
    tessera::platform::SetRealSleep(true);
    for (auto& p : m_paths) std::remove(p.c_str());
  }
  void Start(tessera::emulator::Options options = {}) {
    camera = std::make_unique<CameraEmulator>(options);
    camera->Plug();
  }
  std::string Path(const std::vector<unsigned char>& content = {}) {
    std::string p = testfiles::UniquePath("e2e");
    testfiles::Write(p, content);
    m_paths.push_back(p);
    return p;
  }
  int PushThenPullBack(const std::vector<unsigned char>& bytes, std::vector<unsigned char>* back) {
    Quiet quiet;
    int r = Lib().pushFile(Path(bytes).c_str());
    if (r < 0) return r;
    std::string dest = Path();
    r = Lib().pullFileArb(dest.c_str(), "image.bin");
    *back = testfiles::Read(dest);
    return r;
  }
  std::unique_ptr<CameraEmulator> camera;
  std::vector<std::string> m_paths;
};

// Opcode and direction of each control transfer, "S6" for a set of opcode 5 on selector 6.
std::vector<std::string> Sequence(const std::vector<tessera::emulator::TranscriptEntry>& t) {
  std::vector<std::string> out;
  for (auto& e : t) out.push_back((e.isSet ? "S" : "G") + std::to_string(e.selector) + ":" + std::to_string(e.bytes[1]));
  return out;
}

}  // namespace

TEST_F(EndToEnd, PushedImagesComeBackByteForByte) {
  Start();
  for (size_t size : {1u, 43u, 44u, 45u, 47u, 48u, 49u, 95u, 96u, 97u, 12288u, 12289u, 3u << 20}) {
    auto bytes = testfiles::Pattern(size, static_cast<unsigned>(size));
    std::vector<unsigned char> back;
    ASSERT_EQ(PushThenPullBack(bytes, &back), 0) << size;
    EXPECT_EQ(testfiles::Difference(back, bytes), "") << size;
    camera->ClearTranscript();
  }
  EXPECT_EQ(camera->Violations(), std::vector<std::string>{});
}

TEST_F(EndToEnd, TranscriptShowsTheExactMessageSequence) {
  Start();
  auto bytes = testfiles::Pattern(100);
  std::vector<unsigned char> back;
  ASSERT_EQ(PushThenPullBack(bytes, &back), 0);
  EXPECT_EQ(Sequence(camera->Transcript()),
            (std::vector<std::string>{"S6:5", "G1:5", "S7:6", "G7:6", "S7:6", "G7:6", "S7:6", "G7:6",
                                      "S8:7", "G1:7", "S9:8", "G1:8", "S10:9", "G10:9", "S10:9", "G10:9",
                                      "S10:9", "G10:9", "S11:10", "G1:10"}));
  auto t = camera->Transcript();
  EXPECT_EQ(t[6].bytes[0], 4);  // the last push packet carries 4 bytes, flagged last
  EXPECT_EQ(t[6].bytes[2], 1);
  EXPECT_EQ(t[18].bytes[8], 0xFD);
}

TEST_F(EndToEnd, SoftUpdateReportsProgressThenAppliesTheImage) {
  tessera::emulator::Options options;
  options.model = Model::B;
  Start(options);
  Quiet quiet;
  EXPECT_EQ(Lib().getDeviceType(), 27927);
  EXPECT_LT(Lib().StartSoftUpdate(), 0);  // nothing pushed yet
  auto bytes = testfiles::Pattern(500);
  ASSERT_EQ(Lib().pushFile(Path(bytes).c_str()), 0);
  ASSERT_EQ(Lib().StartSoftUpdate(), 0);
  std::vector<int> percents, states;
  for (int i = 0; i < 4; ++i) {
    int s, p, r, m;
    ASSERT_EQ(Lib().GetDeviceStatus(&s, &p, &r, &m), 0);
    percents.push_back(p);
    states.push_back(s);
    EXPECT_EQ(m, 2);
  }
  EXPECT_EQ(percents, (std::vector<int>{25, 50, 75, 100}));
  EXPECT_EQ(states, (std::vector<int>{1, 1, 1, 2}));
  EXPECT_EQ(camera->AppliedImage(), bytes);
}

TEST_F(EndToEnd, PassCodeVerifyAndSet) {
  Start();
  Quiet quiet;
  EXPECT_EQ(Lib().VerifyPassword("0000"), 0);
  EXPECT_LT(Lib().VerifyPassword("1234"), 0);
  EXPECT_EQ(Lib().SetPassword("new code"), 0);
  EXPECT_LT(Lib().VerifyPassword("0000"), 0);
  EXPECT_EQ(Lib().VerifyPassword("new code"), 0);
  EXPECT_EQ(Lib().VerifyPassword("seventeen chars!!"), static_cast<int>(E_INVALIDARG));
  EXPECT_EQ(Lib().SetDeviceTime("2026-12-22 18:00:00"), 0);
  EXPECT_EQ(camera->ClockText(), "2026-12-22 18:00:00");
  EXPECT_EQ(Lib().ToggleSSL(), 0);
  EXPECT_TRUE(camera->Ssl());
  std::string info = Path();
  EXPECT_EQ(Lib().pullFileSysInfo(info.c_str()), 0);
  auto text = testfiles::Read(info);
  EXPECT_NE(std::string(text.begin(), text.end()).find("ssl: on"), std::string::npos);
}

TEST_F(EndToEnd, NoCamera) {
  Quiet quiet;
  int s = 5, p = 5, r = 5, m = 5;
  EXPECT_EQ(Lib().GetDeviceStatus(&s, &p, &r, &m), results::kNotConnected);
  EXPECT_EQ((std::vector<int>{s, p, r, m}), (std::vector<int>{1000, 1000, 1000, 0}));
  EXPECT_EQ(Lib().getDeviceType(), static_cast<int>(E_FAIL));
  EXPECT_EQ(Lib().pushFile(Path({1, 2}).c_str()), results::kNotConnected);
  EXPECT_EQ(Lib().pullFile(Path().c_str()), results::kNotConnected);
}

TEST_F(EndToEnd, InjectedFaultsReachTheCaller) {
  struct Case {
    Fault fault;
    int result;
  } cases[] = {
      {{1, FaultKind::WrongOpcode}, static_cast<int>(E_FAIL)},
      {{2, FaultKind::NegativeStatus}, -99},
      {{1, FaultKind::FailSet}, results::kGenFailure},
      {{3, FaultKind::FailGet}, results::kGenFailure},
  };
  for (const Case& c : cases) {
    tessera::emulator::Options options;
    options.faults = {c.fault};
    Start(options);
    Quiet quiet;
    EXPECT_EQ(Lib().pushFile(Path(testfiles::Pattern(200)).c_str()), c.result);
  }
  tessera::emulator::Options unplug;
  unplug.unplugAt = 3;
  Start(unplug);
  Quiet quiet;
  EXPECT_EQ(Lib().pushFile(Path(testfiles::Pattern(200)).c_str()), results::kNotConnected);
  EXPECT_EQ(Lib().WriteDebugLogs(), results::kNotConnected);
}

TEST_F(EndToEnd, EightThreadsAtOnceNeverInterleave) {
  Start();
  std::atomic<int> failures{0};
  auto bytes = testfiles::Pattern(300);
  std::string src = Path(bytes);
  std::vector<std::string> dests;
  for (int i = 0; i < 8; ++i) dests.push_back(Path());
  Quiet quiet;
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      for (int round = 0; round < 5; ++round) {
        int s, p, r, m;
        int results[] = {Lib().pushFile(src.c_str()), Lib().GetDeviceStatus(&s, &p, &r, &m),
                         Lib().pullFileArb(dests[i].c_str(), "image.bin"), Lib().WriteDebugLogs(),
                         Lib().getDeviceType()};
        for (int res : results) failures += res < 0;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(camera->Violations(), std::vector<std::string>{});
  for (auto& d : dests) EXPECT_EQ(testfiles::Read(d), bytes);
}

TEST_F(EndToEnd, PullIsPacedFifteenMillisecondsPerPacket) {
  Start();
  std::vector<unsigned char> back;
  ASSERT_EQ(PushThenPullBack(testfiles::Pattern(44 * 10 + 1), &back), 0);
  tessera::platform::ResetSleeps();
  Quiet quiet;
  ASSERT_EQ(Lib().pullFileArb(Path().c_str(), "image.bin"), 0);
  EXPECT_EQ(tessera::platform::Sleeps().callsOf15, 11u);
}
