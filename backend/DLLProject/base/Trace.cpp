/*
 * Prints one line per call, using a fixed text when either string is null, which %s cannot take.
 */
#include "base/Trace.h"

#include <cstdio>

void TraceLog(const char* message, const char* context, HRESULT code) {
  if (!message || !context) {
    printf("TraceLog DEBUG: <NULL MSG POINTER PASSED> HRESULT:%d\n", static_cast<int>(code));
    return;
  }
  printf("Function[%s]:%s with HRESULT %d\n", context, message, static_cast<int>(code));
}
