// The connection arbiter; run on Linux and under Wine, where the real
// Windows mutex answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "exports/ConnectionArbitor.h"
#include "support/Capture.h"

#ifndef _WIN32
#include "support/ScriptedCamera.h"
using tessera::platform::ArmFault;
using tessera::platform::FaultPoint;
#endif

namespace {
// The text a failed wait prints before its number. Tests append the number and a newline and
// compare the whole output, so the spelling must match exactly and an extra line fails too.
const char kLine[] = "DEBUG:ConnectionArbitor::WaitForAvailablity: Mulex failed with error: ";
}

TEST(ConnectionArbitor, GetInstanceIsOneInstanceEvenWhenRaced) {
  std::atomic<ConnectionArbitor*> seen[8] = {};
  std::thread threads[8];
  // i is captured by value because the loop changes it while earlier threads still run.
  for (int i = 0; i < 8; ++i) threads[i] = std::thread([&, i] { seen[i] = ConnectionArbitor::GetInstance(); });
  for (auto& t : threads) t.join();
  for (auto& s : seen) EXPECT_EQ(s.load(), ConnectionArbitor::GetInstance());
}

TEST(ConnectionArbitor, TheExportsWaitAtMostFortySeconds) {
  EXPECT_EQ(ConnectionArbitor::GetInstance()->WaitBound(), 40000u);
  EXPECT_EQ(ConnectionArbitor().WaitBound(), 40000u);
}

TEST(ConnectionArbitor, SecondThreadWaitsThenProceeds) {
  // The 5000 ms bound far exceeds the 100 ms hold below, so the second wait should end by release,
  // not by timeout.
  ConnectionArbitor arbiter(5000);
  ASSERT_EQ(arbiter.WaitForAvailablity(), 0);
  // 99 is neither 0 nor -1, so a result that was never stored shows up.
  std::atomic<int> result{99};
  std::atomic<bool> done{false};
  std::thread other([&] {
    result = arbiter.WaitForAvailablity();
    done = true;
    EXPECT_TRUE(arbiter.MakeAvailable());
  });
  // If the other thread starts late, done is still false: a slow machine weakens this check but
  // cannot make it fail.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(done.load());
  EXPECT_TRUE(arbiter.MakeAvailable());
  other.join();
  EXPECT_EQ(result.load(), 0);
}

TEST(ConnectionArbitor, TimeoutPrints258AndFails) {
  ConnectionArbitor arbiter(50);
  ASSERT_EQ(arbiter.WaitForAvailablity(), 0);
  int result = 0;
  StdoutCapture out;
  // The wait needs its own thread, since a Windows mutex lets the thread that owns it take it
  // again at once.
  std::thread([&] { result = arbiter.WaitForAvailablity(); }).join();
  EXPECT_EQ(result, -1);
  EXPECT_EQ(out.Text(), std::string(kLine) + "258\n");
  // The timed-out wait leaves the first hold intact, so its owner can still release it.
  EXPECT_TRUE(arbiter.MakeAvailable());
}

TEST(ConnectionArbitor, AbandonedMutexFailsOnceThenWorks) {
  ConnectionArbitor arbiter(2000);
  std::thread([&] { ASSERT_EQ(arbiter.WaitForAvailablity(), 0); }).join();  // ends holding it
  StdoutCapture out;
  // This call reports failure and is never paired with MakeAvailable, yet another thread then gets
  // 0, so the failing call must not keep the mutex.
  EXPECT_EQ(arbiter.WaitForAvailablity(), -1);
  EXPECT_EQ(out.Text(), std::string(kLine) + "128\n");
  // The next call, on another thread too, takes it normally.
  int next = 99;
  std::thread([&] {
    next = arbiter.WaitForAvailablity();
    arbiter.MakeAvailable();
  }).join();
  EXPECT_EQ(next, 0);
}

TEST(ConnectionArbitor, WaitersBlockedWhenTheHolderEndsAreServedByTheSameMutex) {
  // Two threads wait while the holder ends without giving the arbiter back:
  // one meets the abandonment, the other must then get the mutex. A mutex
  // replaced under them would leave the second waiting on a discarded one.
  ConnectionArbitor arbiter(3000);
  std::atomic<bool> held{false}, end{false};
  std::thread holder([&] {
    EXPECT_EQ(arbiter.WaitForAvailablity(), 0);
    held = true;
    while (!end) std::this_thread::yield();
  });
  while (!held) std::this_thread::yield();
  std::atomic<int> results[2] = {{99}, {99}};
  StdoutCapture out;
  std::thread waiters[2];
  for (int i = 0; i < 2; ++i) {
    waiters[i] = std::thread([&, i] {
      results[i] = arbiter.WaitForAvailablity();
      // Only a wait that returned 0 holds the mutex and has to give it back; otherwise this thread
      // too would end holding it.
      if (results[i] == 0) arbiter.MakeAvailable();
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // both are blocked by now
  end = true;
  holder.join();
  for (auto& t : waiters) t.join();
  // Either waiter may meet the abandonment, so the results are sorted, which puts -1 before 0.
  std::vector<int> seen{results[0], results[1]};
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<int>{-1, 0}));
  EXPECT_EQ(out.Text(), std::string(kLine) + "128\n");
  // And the arbiter still works afterwards.
  EXPECT_EQ(arbiter.WaitForAvailablity(), 0);
  EXPECT_TRUE(arbiter.MakeAvailable());
}

TEST(ConnectionArbitor, ReleaseByThreadThatDoesNotHoldItFails) {
  ConnectionArbitor arbiter(1000);
  StdoutCapture out;
  EXPECT_FALSE(arbiter.MakeAvailable());
  ASSERT_EQ(arbiter.WaitForAvailablity(), 0);
  bool released = true;
  // The refused release must also leave the owner's hold in place, which the next release proves.
  std::thread([&] { released = arbiter.MakeAvailable(); }).join();
  EXPECT_FALSE(released);
  EXPECT_TRUE(arbiter.MakeAvailable());
  EXPECT_EQ(out.Text(), "");
}

#ifndef _WIN32
class ArbiterOnLinux : public PlatformTest {};

TEST_F(ArbiterOnLinux, FailedMutexCreationFailsEveryWait) {
  // The fault is armed before construction because the constructor creates the mutex.
  ArmFault(FaultPoint::ArbiterLock, ERROR_NOT_ENOUGH_MEMORY);
  ConnectionArbitor arbiter(10);
  StdoutCapture out;
  EXPECT_EQ(arbiter.WaitForAvailablity(), -1);
  // A second wait shows that the failure lasts, with one printed line per wait.
  EXPECT_EQ(arbiter.WaitForAvailablity(), -1);
  EXPECT_FALSE(arbiter.MakeAvailable());
  const std::string line = "DEBUG:ConnectionArbitor::WaitForAvailablity: Mulex failed with error: -1";
  EXPECT_EQ(out.Lines(), (std::vector<std::string>{line, line}));
}

// The fixture's ledger check at the end finds the mutex closed again.
TEST_F(ArbiterOnLinux, AnArbiterClosesItsMutexWhenDestroyed) {
  {
    ConnectionArbitor arbiter(10);
    // The handle count has risen by one before any wait, so the mutex is opened at construction.
    EXPECT_EQ(tessera::platform::Ledger().handles, m_start.handles + 1);
    ASSERT_EQ(arbiter.WaitForAvailablity(), 0);
    EXPECT_TRUE(arbiter.MakeAvailable());
  }
  ExpectNoLeak();
}
#endif
