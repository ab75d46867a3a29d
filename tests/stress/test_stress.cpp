// Many threads calling the exports at once against one emulated camera: the
// arbiter must keep every call's messages together on the wire. Built into
// the ThreadSanitizer leg, where any data race or misuse of the mutex fails it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "CameraEmulator.h"
#include "TesseraBackEnd.h"
#include "platform/linux/Devices.h"
#include "platform/linux/testing/Testing.h"
#include "support/Files.h"

namespace {

constexpr int kThreads = 16;
// Must stay a multiple of the ten entries in kCalls: each thread then makes every kind exactly 50
// times, and the last expectation can subtract 800 getDeviceType calls from 8000 and ask for
// exactly 7200 calls in the log.
constexpr int kCallsPerThread = 500;

// The call a request belongs to: (thread, call number), set on the calling thread.
thread_local std::pair<int, int> t_call{-1, -1};

// Passes every request on to the emulator and logs whose call it belongs to.
class WireLog : public tessera::platform::ICameraEndpoint {
 public:
  explicit WireLog(tessera::emulator::CameraEmulator& camera) : m_camera(camera) {}
  HRESULT Transfer(ULONG selector, bool isSet, ULONG nodeId, BYTE* buffer, ULONG len,
                   ULONG* returned) override {
    {
      // The lock covers the log entry alone and is released before forwarding. Held across the
      // transfer, it would line the requests up here and hide a missing lock in the library.
      std::lock_guard<std::mutex> lock(m_lock);
      m_log.push_back(t_call);
    }
    return m_camera.Endpoint()->Transfer(selector, isSet, nodeId, buffer, len, returned);
  }
  // Not logged, so the check for interleaving judges transfers alone.
  HRESULT Notification(bool enable, HANDLE event) override { return m_camera.Endpoint()->Notification(enable, event); }
  std::vector<std::pair<int, int>> Log() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_log;
  }

 private:
  // Held by reference, so the emulator must outlive the registration; the test unregisters the
  // device before its camera goes out of scope.
  tessera::emulator::CameraEmulator& m_camera;
  std::mutex m_lock;
  std::vector<std::pair<int, int>> m_log;
};

enum class Sign { NonNegative, Positive, Negative };

}  // namespace

// Each thread walks the same table of exports from its own starting entry, tagging its
// thread-local t_call around each call. WireLog records that tag for each transfer, and once all
// threads have joined the test looks for tags that come back after another call's tag.
TEST(Stress, SixteenThreadsOfMixedExportsKeepEachCallTogether) {
  tessera::platform::SetRealCamerasEnabled(false);
  tessera::platform::UnregisterAllVirtualDevices();
  tessera::platform::SetRealSleep(false);  // the pull's pauses are counted, not waited
  tessera::emulator::CameraEmulator camera;
  // Shared, because the registered device takes one reference while the test keeps another to read
  // the log after unregistering.
  auto wire = std::make_shared<WireLog>(camera);
  tessera::platform::CaptureDeviceInfo info;
  info.displayName = tessera::emulator::CameraEmulator::DisplayName(tessera::emulator::Model::A);
  info.nodes = tessera::platform::CameraTopology(2);
  info.endpoint = wire;
  int device = tessera::platform::RegisterVirtualDevice(std::move(info));

  // One pair of paths per thread, so no two threads touch the same file and a wrong sign cannot
  // come from a clash on disk.
  std::vector<std::string> pushes, pulls;
  for (int t = 0; t < kThreads; ++t) {
    pushes.push_back(testfiles::UniquePath("stress_push"));
    pulls.push_back(testfiles::UniquePath("stress_pull"));
    // Sizes run from 100 to 115 bytes, which at 48 bytes a packet is three data packets for each
    // push: enough messages for another call to cut in between.
    testfiles::Write(pushes.back(), testfiles::Pattern(100 + t, static_cast<unsigned>(t)));
  }

  struct Call {
    const char* name;
    Sign sign;
    // A plain function pointer: the lambdas capture nothing, so threads can share the constant
    // table, and what differs per thread comes in as arguments.
    int (*run)(const std::string& push, const std::string& pull);
  };
  static const Call kCalls[] = {
      {"pushFile", Sign::NonNegative, [](const std::string& p, const std::string&) { return pushFile(p.c_str()); }},
      {"pullFileSysInfo", Sign::NonNegative,
       [](const std::string&, const std::string& p) { return pullFileSysInfo(p.c_str()); }},
      {"GetDeviceStatus", Sign::NonNegative,
       [](const std::string&, const std::string&) {
         int s, pc, r, m;
         return GetDeviceStatus(&s, &pc, &r, &m);
       }},
      {"getDeviceType", Sign::Positive, [](const std::string&, const std::string&) { return getDeviceType(); }},
      {"VerifyPassword", Sign::NonNegative,
       [](const std::string&, const std::string&) { return VerifyPassword("0000"); }},
      {"VerifyPassword wrong", Sign::Negative,
       [](const std::string&, const std::string&) { return VerifyPassword("9999"); }},
      {"SetDeviceTime", Sign::NonNegative,
       [](const std::string&, const std::string&) { return SetDeviceTime("2026-12-23 04:00:00"); }},
      {"pullFileArb missing", Sign::Negative,
       [](const std::string&, const std::string& p) { return pullFileArb(p.c_str(), "missing.bin"); }},
      {"WriteDebugLogs", Sign::NonNegative, [](const std::string&, const std::string&) { return WriteDebugLogs(); }},
      {"ToggleSSL", Sign::NonNegative, [](const std::string&, const std::string&) { return ToggleSSL(); }},
  };
  constexpr int kKinds = sizeof kCalls / sizeof kCalls[0];

  std::mutex failuresLock;
  std::vector<std::string> failures;
  std::atomic<int> calls{0}, wrongSign{0};
  // The library prints a line per packet; the test keeps its own output readable.
  fflush(stdout);
  // Keeps the real output open under a second descriptor, because freopen closes the one stdout
  // was using.
  int savedStdout = dup(1);
  FILE* devnull = freopen("/dev/null", "w", stdout);
  ASSERT_NE(devnull, nullptr);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is copied because the loop goes on changing it; everything else is captured by reference
    // and lives until the joins below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCallsPerThread; ++i) {
        // Thread 3 begins with entry 3, thread 4 with entry 4, so neighbouring threads are usually
        // in different exports at the same moment.
        const Call& call = kCalls[(i + t) % kKinds];
        t_call = {t, i};
        const int result = call.run(pushes[t], pulls[t]);
        // Cleared so that a request sent between calls, or from a thread the library started
        // itself, is counted as outside instead of being credited to the last call.
        t_call = {-1, -1};
        ++calls;
        const bool ok = call.sign == Sign::Negative ? result < 0
                        : call.sign == Sign::Positive ? result > 0
                                                      : result >= 0;
        if (!ok) {
          ++wrongSign;
          std::lock_guard<std::mutex> lock(failuresLock);
          // Five messages are enough to read; wrongSign still counts all of them.
          if (failures.size() < 5) {
            failures.push_back(std::string(call.name) + " on thread " + std::to_string(t) + " call " +
                               std::to_string(i) + " returned " + std::to_string(result));
          }
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  // Whatever is still buffered must go to /dev/null before descriptor 1 is switched back, or it
  // would surface in the test's output.
  fflush(stdout);
  dup2(savedStdout, 1);
  close(savedStdout);
  tessera::platform::SetRealSleep(true);
  tessera::platform::UnregisterVirtualDevice(device);

  EXPECT_EQ(calls.load(), kThreads * kCallsPerThread);
  EXPECT_EQ(wrongSign.load(), 0) << "calls with the wrong sign, the first: " << ::testing::PrintToString(failures);
  // The message is evaluated only when the expectation fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(camera.Violations().empty()) << camera.Violations().front();

  // Every call's requests form one run: once another call has been on the
  // wire, an earlier call never appears again.
  auto log = wire->Log();
  std::map<std::pair<int, int>, size_t> runs;
  size_t outside = 0;
  for (size_t k = 0; k < log.size(); ++k) {
    if (log[k].first < 0) ++outside;
    // Counts a run wherever the tag differs from the one before. A log of A A B A gives A two runs
    // and B one, so A is reported as split.
    if (k == 0 || log[k] != log[k - 1]) ++runs[log[k]];
  }
  EXPECT_EQ(outside, 0u) << "requests outside any export call";
  size_t split = 0;
  for (auto& r : runs) split += r.second > 1;
  EXPECT_EQ(split, 0u) << "calls whose messages were interleaved with another call's";
  // getDeviceType sends nothing; every other call was on the wire.
  EXPECT_EQ(runs.size(), static_cast<size_t>(kThreads * kCallsPerThread) - static_cast<size_t>(kThreads * kCallsPerThread / kKinds));

  for (auto& p : pushes) std::remove(p.c_str());
  for (auto& p : pulls) std::remove(p.c_str());
}
