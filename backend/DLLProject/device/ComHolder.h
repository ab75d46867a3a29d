// Holders that release a platform resource on every return path.
#pragma once

#include "../platform/Platform.h"

// One reference to a COM interface.
template <typename T>
class CComHolder {
 public:
  CComHolder() = default;
  ~CComHolder() { Reset(); }
  CComHolder(const CComHolder&) = delete;
  CComHolder& operator=(const CComHolder&) = delete;

  void Reset() {
    if (m_p) {
      m_p->Release();
      m_p = nullptr;
    }
  }
  // For output parameters: anything held is released first.
  T** Receive() {
    Reset();
    return &m_p;
  }
  void** ReceiveVoid() { return reinterpret_cast<void**>(Receive()); }
  T* Detach() {
    T* p = m_p;
    m_p = nullptr;
    return p;
  }
  T* Get() const { return m_p; }
  T* operator->() const { return m_p; }
  explicit operator bool() const { return m_p != nullptr; }

 private:
  T* m_p = nullptr;
};

// A display name from IMoniker::GetDisplayName, freed through the task allocator.
class CTaskString {
 public:
  explicit CTaskString(const CComHolder<IMalloc>& allocator) : m_allocator(allocator) {}
  ~CTaskString() { Free(); }
  CTaskString(const CTaskString&) = delete;
  CTaskString& operator=(const CTaskString&) = delete;

  void Free() {
    if (m_psz) {
      m_allocator->Free(m_psz);
      m_psz = nullptr;
    }
  }
  LPOLESTR* Receive() {
    Free();
    return &m_psz;
  }
  const OLECHAR* Get() const { return m_psz; }

 private:
  const CComHolder<IMalloc>& m_allocator;
  LPOLESTR m_psz = nullptr;
};
