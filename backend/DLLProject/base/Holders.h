// Holders that release a platform resource on every return path, for locals
// and members alike.
#pragma once

#include <cstdio>

#include "platform/Platform.h"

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
  // Takes over a reference the caller owned.
  void Attach(T* p) {
    Reset();
    m_p = p;
  }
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

// A kernel handle, closed with CloseHandle. Files say "none" with
// INVALID_HANDLE_VALUE, every other object with null; the traits say which.
struct NullHandleTraits {
  static HANDLE Empty() { return nullptr; }
};
struct FileHandleTraits {
  static HANDLE Empty() { return INVALID_HANDLE_VALUE; }
};

template <typename Traits>
class CHandleHolder {
 public:
  CHandleHolder() = default;
  explicit CHandleHolder(HANDLE h) : m_h(h) {}
  ~CHandleHolder() { Reset(); }
  CHandleHolder(const CHandleHolder&) = delete;
  CHandleHolder& operator=(const CHandleHolder&) = delete;

  // Closes what is held and takes `h`.
  void Reset(HANDLE h = Traits::Empty()) {
    if (m_h != Traits::Empty()) CloseHandle(m_h);
    m_h = h;
  }
  HANDLE Get() const { return m_h; }
  explicit operator bool() const { return m_h != Traits::Empty(); }

 private:
  HANDLE m_h = Traits::Empty();
};
using CKernelHandle = CHandleHolder<NullHandleTraits>;
using CFileHandle = CHandleHolder<FileHandleTraits>;

// A file view from OpenFileView, closed with CloseFileView.
class CMappedView {
 public:
  CMappedView() = default;
  ~CMappedView() { Reset(); }
  CMappedView(const CMappedView&) = delete;
  CMappedView& operator=(const CMappedView&) = delete;

  void Reset(LPCVOID p = nullptr) {
    if (m_p) CloseFileView(m_p);
    m_p = p;
  }
  // Read through CopyFromFileView, never by address: a view maps a window
  // of the file at a time, not the file.
  LPCVOID Get() const { return m_p; }
  explicit operator bool() const { return m_p != nullptr; }

 private:
  LPCVOID m_p = nullptr;
};

// A C stream from fopen, closed with fclose.
class CStream {
 public:
  CStream() = default;
  ~CStream() { Reset(); }
  CStream(const CStream&) = delete;
  CStream& operator=(const CStream&) = delete;

  void Reset(FILE* f = nullptr) {
    if (m_f) fclose(m_f);
    m_f = f;
  }
  FILE* Get() const { return m_f; }
  explicit operator bool() const { return m_f != nullptr; }

 private:
  FILE* m_f = nullptr;
};

// An array from new[], such as a converted text.
template <typename T>
class CArrayHolder {
 public:
  CArrayHolder() = default;
  explicit CArrayHolder(T* p) : m_p(p) {}
  ~CArrayHolder() { delete[] m_p; }
  CArrayHolder(const CArrayHolder&) = delete;
  CArrayHolder& operator=(const CArrayHolder&) = delete;

  void Reset(T* p = nullptr) {
    delete[] m_p;
    m_p = p;
  }
  T* Get() const { return m_p; }
  explicit operator bool() const { return m_p != nullptr; }

 private:
  T* m_p = nullptr;
};
