// Shared inside the Linux platform layer only.
#pragma once

#include <memory>
#include <shared_mutex>
#include <string>

#include "platform/linux/Win32Api.h"

namespace tessera::platform::detail {

// ---- handles (Handles.cpp) ---------------------------------------------------
// Every object says what it is, so that a lookup checks its type with one
// comparison instead of a dynamic cast.
enum class ObjectKind { Mutex, Event, File, Mapping };

struct KernelObject {
  explicit KernelObject(ObjectKind k) : kind(k) {}
  virtual ~KernelObject() = default;
  const ObjectKind kind;
};

HANDLE InsertHandle(std::shared_ptr<KernelObject> object);
// A reference of the caller's own, for calls that may block (waits).
std::shared_ptr<KernelObject> LookupHandle(HANDLE h);

template <typename T>
std::shared_ptr<T> LookupAs(HANDLE h) {
  std::shared_ptr<KernelObject> object = LookupHandle(h);
  if (!object || object->kind != T::kKind) return nullptr;
  return std::static_pointer_cast<T>(std::move(object));
}

// For short calls: the table stays locked for reading while `f` runs on the
// object, so that no reference is copied; closing the handle meanwhile waits.
// False when the handle names no object of type T.
std::shared_mutex& HandleTableLock();
KernelObject* FindHandleLocked(HANDLE h);

template <typename T, typename F>
bool WithHandle(HANDLE h, F&& f) {
  std::shared_lock<std::shared_mutex> lock(HandleTableLock());
  KernelObject* object = FindHandleLocked(h);
  if (!object || object->kind != T::kKind) return false;
  f(static_cast<T&>(*object));
  return true;
}

// ---- text (Text.cpp) ---------------------------------------------------------
// UTF-8 and UTF-16 conversions, shared by the text calls and the file paths.
std::string Utf16ToUtf8(const WCHAR* s);

}  // namespace tessera::platform::detail
