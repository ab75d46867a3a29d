#include "platform/linux/testing/Sleeps.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "camera/PacketPath.h"
#include "platform/linux/testing/Internal.h"

namespace tessera::platform {
namespace {

std::atomic<bool> g_realSleep{true};

// Each thread counts its own pauses, so that a pause costs no locked
// instruction; the log adds up the live threads and those that have ended.
struct SleepCounts {
  uint64_t zero = 0, of15 = 0, other = 0, otherMs = 0;
  SleepCounts& operator+=(const SleepCounts& o) {
    zero += o.zero;
    of15 += o.of15;
    other += o.other;
    otherMs += o.otherMs;
    return *this;
  }
};

struct ThreadSleeps;
struct SleepRegistry {
  std::mutex lock;
  std::vector<ThreadSleeps*> threads;
  SleepCounts ended, baseline;
};
// Never destroyed: threads may end after the layer's statics are gone.
SleepRegistry& Registry() {
  static SleepRegistry* registry = new SleepRegistry;
  return *registry;
}

struct ThreadSleeps {
  // Written by their own thread only, read by the log.
  std::atomic<uint64_t> zero{0}, of15{0}, other{0}, otherMs{0};
  ThreadSleeps() {
    std::lock_guard<std::mutex> lock(Registry().lock);
    Registry().threads.push_back(this);
  }
  ~ThreadSleeps() {
    SleepRegistry& r = Registry();
    std::lock_guard<std::mutex> lock(r.lock);
    r.ended += Counts();
    r.threads.erase(std::find(r.threads.begin(), r.threads.end(), this));
  }
  SleepCounts Counts() const {
    SleepCounts c;
    c.zero = zero.load(std::memory_order_relaxed);
    c.of15 = of15.load(std::memory_order_relaxed);
    c.other = other.load(std::memory_order_relaxed);
    c.otherMs = otherMs.load(std::memory_order_relaxed);
    return c;
  }
  // A plain load and store: no other thread writes this counter.
  static void Add(std::atomic<uint64_t>& counter, uint64_t n) {
    counter.store(counter.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
  }
};

// This thread's counters: registered on its first Sleep and handed to the
// registry when it ends (owner), reached on every Sleep through a plain
// initial-exec pointer that needs neither a guard nor a call.
thread_local ThreadSleeps* t_sleeps __attribute__((tls_model("initial-exec"))) = nullptr;

// Out of line, so that a Sleep after the first saves no registers for it.
__attribute__((noinline, cold)) ThreadSleeps& RegisterThisThread() {
  static thread_local ThreadSleeps owner;
  t_sleeps = &owner;
  return owner;
}

inline ThreadSleeps& ThisThread() {
  if (ThreadSleeps* mine = t_sleeps) return *mine;
  return RegisterThisThread();
}

SleepCounts AllSleeps() {  // with the registry locked
  SleepRegistry& r = Registry();
  SleepCounts c = r.ended;
  for (const ThreadSleeps* t : r.threads) c += t->Counts();
  return c;
}

}  // namespace

TESSERA_PACKET_PATH void testing::RecordYield() {
  ThreadSleeps::Add(ThisThread().zero, 1);
}

bool testing::RecordSleep(DWORD ms) {
  ThreadSleeps& counts = ThisThread();
  if (ms == 0) {
    ThreadSleeps::Add(counts.zero, 1);
  } else if (ms == 15) {
    ThreadSleeps::Add(counts.of15, 1);
  } else {
    ThreadSleeps::Add(counts.other, 1);
    ThreadSleeps::Add(counts.otherMs, ms);
  }
  return g_realSleep.load(std::memory_order_relaxed);
}

SleepLog Sleeps() {
  SleepRegistry& r = Registry();
  std::lock_guard<std::mutex> lock(r.lock);
  const SleepCounts c = AllSleeps(), &b = r.baseline;
  SleepLog s;
  s.zeroCalls = c.zero - b.zero;
  s.callsOf15 = c.of15 - b.of15;
  s.calls = s.zeroCalls + s.callsOf15 + (c.other - b.other);
  s.totalMs = 15 * s.callsOf15 + (c.otherMs - b.otherMs);
  return s;
}

// The threads' counters are theirs to write, so a reset moves the baseline.
void ResetSleeps() {
  SleepRegistry& r = Registry();
  std::lock_guard<std::mutex> lock(r.lock);
  r.baseline = AllSleeps();
}

void SetRealSleep(bool enabled) { g_realSleep = enabled; }

}  // namespace tessera::platform
