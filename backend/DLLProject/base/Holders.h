// Holders that release what they hold on every return path, for locals and
// members alike. The port's own objects (platform/Port.h) release theirs.
#pragma once

#include <cstdio>

#include "platform/Platform.h"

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
