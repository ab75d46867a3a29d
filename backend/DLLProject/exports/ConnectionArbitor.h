// Lets one camera export at a time work with the camera: one unnamed mutex
// with a bounded wait.
#pragma once

#include "platform/Port.h"

class ConnectionArbitor {
 public:
  static constexpr DWORD kDefaultWaitMs = 40000;

  // The process's instance, created by the first call and never destroyed.
  static ConnectionArbitor* GetInstance();

  explicit ConnectionArbitor(DWORD dwWaitMs = kDefaultWaitMs);
  // Closes the mutex; the process's instance is never destroyed.
  ~ConnectionArbitor();
  ConnectionArbitor(const ConnectionArbitor&) = delete;
  ConnectionArbitor& operator=(const ConnectionArbitor&) = delete;

  // 0 when the calling thread now holds the mutex, -1 when it does not.
  int WaitForAvailablity();
  // True when the mutex was released.
  bool MakeAvailable();

  // Tests shorten the bound so that a timeout takes milliseconds.
  void SetWaitBound(DWORD dwWaitMs) { m_dwWaitMs = dwWaitMs; }
  DWORD WaitBound() const { return m_dwWaitMs; }

 private:
  tessera::port::CArbiterLock m_lock;
  DWORD m_dwWaitMs;
};
