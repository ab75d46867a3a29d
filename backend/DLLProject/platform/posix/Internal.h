// Shared inside the Linux platform layer only.
#pragma once

#include <memory>
#include <string>

#include "platform/posix/Win32Api.h"

namespace tessera::platform::detail {

// ---- handles (Handles.cpp) ---------------------------------------------------
struct KernelObject {
  virtual ~KernelObject() = default;
};

HANDLE InsertHandle(std::shared_ptr<KernelObject> object);
std::shared_ptr<KernelObject> LookupHandle(HANDLE h);

template <typename T>
std::shared_ptr<T> LookupAs(HANDLE h) {
  return std::dynamic_pointer_cast<T>(LookupHandle(h));
}

// ---- text (Text.cpp) ---------------------------------------------------------
// UTF-8 and UTF-16 conversions, shared by the text calls and the file paths.
std::string Utf16ToUtf8(const WCHAR* s);

}  // namespace tessera::platform::detail
