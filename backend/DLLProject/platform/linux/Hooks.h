// The layer's one opening for the test-only library (platform/linux/testing):
// its fault points, the leak ledger's counts and the sleeps reach it through
// the table that library installs when a program links it. A program without
// it (everything installed) has no table: no fault fires, nothing is counted
// and every pause sleeps.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/Port.h"
#include "platform/linux/Vocabulary.h"

namespace tessera::platform {

// Steps of the layer that a test can make fail once, as the operating system
// might. The value armed is the HRESULT a device-search step returns, or the
// Windows error number a kernel or file step leaves in the last error; for
// FileShortWrite, the number of bytes a write that reports success actually
// writes.
enum class FaultPoint {
  SearchAllocator,
  SearchEnumerator,
  SearchCategory,
  NotifyEvent,
  ArbiterLock,
  FileOpen,
  FileSize,
  FileMapping,
  FileWindows,
  FileWindowRead,  // a refill of a local file's window (CLocalFile::Read)
  FileWrite,
  FileShortWrite,
  kCount
};

namespace detail {

// What the leak ledger counts: kernel objects, files and mappings; mapped
// views; the port's device searches, bound devices and node controls.
enum class Counted { Handles, Views, ComObjects, kCount };

struct TestHooks {
  // Points armed and not yet fired; while none is, a fault point costs two loads.
  const std::atomic<int>* armedFaults;
  // True, with the armed value in *value, when the fault armed for `point` fires now.
  bool (*armedFaultFires)(FaultPoint point, uint32_t* value);
  void (*count)(Counted what, long delta);
  // Records one pause; false when real sleeping is turned off.
  bool (*recordSleep)(DWORD ms);
  // Records one Sleep(0), the yield every pushed or pulled packet makes.
  void (*recordYield)();
};

// Set once, before main, by the test-only library; null otherwise.
extern const TestHooks* g_testHooks;
TESSERA_PLATFORM_CXX void SetTestHooks(const TestHooks* hooks);

// The one way a step fires its fault: true, with the armed value in *value,
// when the fault armed for this point fires now.
inline bool FaultFires(FaultPoint point, uint32_t* value) {
  const TestHooks* hooks = g_testHooks;
  return hooks && hooks->armedFaults->load(std::memory_order_acquire) != 0 &&
         hooks->armedFaultFires(point, value);
}

// A kernel or file step: the armed error goes to the last error.
inline bool FailsWithLastError(FaultPoint point) {
  uint32_t err;
  if (!FaultFires(point, &err)) return false;
  tessera::port::SetError(err);
  return true;
}

// A device-search step: the armed value is the result to return.
inline bool FailsWithResult(FaultPoint point, HRESULT* hr) {
  uint32_t value;
  if (!FaultFires(point, &value)) return false;
  *hr = static_cast<HRESULT>(value);
  return true;
}

// One of the ledger's counts, kept by the objects themselves as they come and
// go: ++g_handles when a handle is made, --g_handles when it is closed.
class LedgerCount {
 public:
  constexpr explicit LedgerCount(Counted what) : m_what(what) {}
  void operator++() const { Add(1); }
  void operator--() const { Add(-1); }

 private:
  void Add(long delta) const {
    if (const TestHooks* hooks = g_testHooks) hooks->count(m_what, delta);
  }
  Counted m_what;
};
inline constexpr LedgerCount g_handles{Counted::Handles};
inline constexpr LedgerCount g_views{Counted::Views};
inline constexpr LedgerCount g_comObjects{Counted::ComObjects};

// A pause of `ms` (not 0): false when it is not to sleep.
inline bool RecordSleep(DWORD ms) {
  const TestHooks* hooks = g_testHooks;
  return !hooks || hooks->recordSleep(ms);
}

}  // namespace detail
}  // namespace tessera::platform
