// Test and host hooks of the Linux platform layer: the leak ledger, fault
// points and the sleep log. Nothing here exists in the Windows system DLLs;
// tests and the camera emulator use it to observe and steer the layer.
#pragma once

#include <cstdint>

#include "Win32Api.h"

namespace tessera::platform {

// Live objects of the layer. A call that releases everything it obtained
// leaves these where they were.
struct LedgerCounts {
  long handles = 0;     // kernel objects, files and mappings
  long views = 0;       // mapped views
  long comObjects = 0;  // COM objects of the device layer
  long taskMemory = 0;  // blocks from CoTaskMemAlloc (display names)
  bool operator==(const LedgerCounts& o) const {
    return handles == o.handles && views == o.views && comObjects == o.comObjects &&
           taskMemory == o.taskMemory;
  }
  bool operator!=(const LedgerCounts& o) const { return !(*this == o); }
};
TESSERA_PLATFORM_CXX LedgerCounts Ledger();

// Steps that can be made to fail once. `value` is the HRESULT a COM step
// returns, or the Windows error number a kernel or file step leaves in the
// last error; for ShortWrite, the number of bytes a write that reports
// success actually writes. `skip` lets that many calls pass first.
enum class FaultPoint {
  CoGetMalloc,
  CoCreateInstance,
  CreateClassEnumerator,
  CreateEvent,
  CreateMutex,
  CreateFile,
  GetFileSize,
  CreateFileMapping,
  MapViewOfFile,
  WriteFile,
  ShortWrite,
  kCount
};
TESSERA_PLATFORM_CXX void ArmFault(FaultPoint point, uint32_t value, unsigned skip = 0);
TESSERA_PLATFORM_CXX void ClearFaults();

// Sleep calls are counted; tests may turn real sleeping off so that a paced
// transfer runs at full speed while its pauses are still observed.
struct SleepLog {
  uint64_t calls = 0;
  uint64_t zeroCalls = 0;
  uint64_t totalMs = 0;
  uint64_t callsOf15 = 0;
};
TESSERA_PLATFORM_CXX SleepLog Sleeps();
TESSERA_PLATFORM_CXX void ResetSleeps();
TESSERA_PLATFORM_CXX void SetRealSleep(bool enabled);

}  // namespace tessera::platform
