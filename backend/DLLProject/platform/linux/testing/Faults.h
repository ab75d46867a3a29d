// Fault points: steps of the Linux platform layer that a test can make fail
// once, as the operating system might.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/linux/Win32Api.h"

namespace tessera::platform {

// `value` is the HRESULT a COM step returns, or the Windows error number a
// kernel or file step leaves in the last error; for ShortWrite, the number of
// bytes a write that reports success actually writes. `skip` lets that many
// calls pass first.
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
  ReadView,  // a refill of a view's window (CopyFromFileView)
  WriteFile,
  ShortWrite,
  kCount
};
TESSERA_PLATFORM_CXX void ArmFault(FaultPoint point, uint32_t value, unsigned skip = 0);
TESSERA_PLATFORM_CXX void ClearFaults();

namespace detail {
// Points armed and not yet fired; while none is, a fault point costs one load.
extern std::atomic<int> g_armedFaults;
bool ArmedFaultFires(FaultPoint point, uint32_t* value);

// The one way a step fires its fault: true, with the armed value in *value,
// when the fault armed for this point fires now.
inline bool FaultFires(FaultPoint point, uint32_t* value) {
  return g_armedFaults.load(std::memory_order_acquire) != 0 && ArmedFaultFires(point, value);
}

// A kernel or file step: the armed error goes to the last error.
inline bool FailsWithLastError(FaultPoint point) {
  uint32_t err;
  if (!FaultFires(point, &err)) return false;
  SetLastError(err);
  return true;
}

// A COM step: the armed value is the result to return.
inline bool FailsWithResult(FaultPoint point, HRESULT* hr) {
  uint32_t value;
  if (!FaultFires(point, &value)) return false;
  *hr = static_cast<HRESULT>(value);
  return true;
}
}  // namespace detail

}  // namespace tessera::platform
