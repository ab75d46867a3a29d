#include "base/Text.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <new>

#include "base/Trace.h"
#include "platform/Port.h"

namespace {

std::atomic<bool> g_failNextAllocation{false};

// new[] of count + 2 elements; a size that does not fit counts as exhaustion.
template <typename T>
T* NewConversionArray(int count) {
  // The exchange clears the flag as it reads it, so one request fails one allocation. A conversion
  // that stops before allocating leaves it set.
  if (g_failNextAllocation.exchange(false)) return nullptr;
  size_t elements = static_cast<size_t>(count) + 2;
  if (elements > std::numeric_limits<size_t>::max() / sizeof(T)) return nullptr;
  return new (std::nothrow) T[elements];
}

}  // namespace

void tessera::testing::FailNextConversionAllocation() { g_failNextAllocation = true; }

WCHAR* ToWChar(const char* text) {
  static const char kFailed[] = "Failed to maps a character string to a wide-character string";
  int n = text ? tessera::port::AnsiToWide(text, nullptr, 0) : 0;
  if (n == 0) {
    TraceLog(kFailed, "ToWChar", 0);
    return nullptr;
  }
  WCHAR* wide = NewConversionArray<WCHAR>(n);
  if (!wide) {
    tessera::port::SetError(ERROR_OUTOFMEMORY);
    TraceLog("Out of memory error", "ToWChar", 0);
    return nullptr;
  }
  if (tessera::port::AnsiToWide(text, wide, n) == 0) {
    TraceLog(kFailed, "ToWChar", 0);
    delete[] wide;
    return nullptr;
  }
  return wide;
}

char* ToChar(const WCHAR* text) {
  static const char kFailed[] = "Failed to maps a wide-character string to a new character string";
  int n = text ? tessera::port::WideToAnsi(text, nullptr, 0) : 0;
  if (n == 0) {
    TraceLog(kFailed, "ToChar", 0);
    return nullptr;
  }
  char* narrow = NewConversionArray<char>(n);
  if (!narrow) {
    tessera::port::SetError(ERROR_OUTOFMEMORY);
    TraceLog("Out of memory error", "ToChar", 0);
    return nullptr;
  }
  if (tessera::port::WideToAnsi(text, narrow, n) == 0) {
    TraceLog(kFailed, "ToChar", 0);
    delete[] narrow;
    return nullptr;
  }
  return narrow;
}
