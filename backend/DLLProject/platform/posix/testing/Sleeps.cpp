/*
 * Counts sleeps in process-wide atomics, while RecordSleep's result tells its caller whether real
 * sleeping is on.
 */
#include "platform/posix/testing/Sleeps.h"

#include <atomic>

namespace tessera::platform {
namespace {

std::atomic<uint64_t> g_sleepCalls{0}, g_sleepZero{0}, g_sleepMs{0}, g_sleep15{0};
std::atomic<bool> g_realSleep{true};

}  // namespace

bool detail::RecordSleep(DWORD ms) {
  ++g_sleepCalls;
  g_sleepMs += ms;
  if (ms == 0) ++g_sleepZero;
  if (ms == 15) ++g_sleep15;
  return g_realSleep;
}

SleepLog Sleeps() {
  SleepLog s;
  // Each counter is read separately, so a snapshot taken during another thread's RecordSleep may
  // hold only part of it.
  s.calls = g_sleepCalls;
  s.zeroCalls = g_sleepZero;
  s.totalMs = g_sleepMs;
  s.callsOf15 = g_sleep15;
  return s;
}

void ResetSleeps() { g_sleepCalls = g_sleepZero = g_sleepMs = g_sleep15 = 0; }
void SetRealSleep(bool enabled) { g_realSleep = enabled; }

}  // namespace tessera::platform
