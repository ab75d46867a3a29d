#include "exports/ConnectionArbitor.h"

#include <cstdio>

ConnectionArbitor* ConnectionArbitor::GetInstance() {
  // A function-local static is initialised once even when first calls race.
  static ConnectionArbitor* const s_pInstance = new ConnectionArbitor();
  return s_pInstance;
}

ConnectionArbitor::ConnectionArbitor(DWORD dwWaitMs)
    : m_dwWaitMs(dwWaitMs) {}

ConnectionArbitor::~ConnectionArbitor() = default;

int ConnectionArbitor::WaitForAvailablity() {
  DWORD dwWait = m_lock.Wait(m_dwWaitMs);
  if (dwWait == WAIT_TIMEOUT || dwWait == WAIT_FAILED || dwWait == WAIT_ABANDONED) {
    printf("DEBUG:%s: Mulex failed with error: %d\n", "ConnectionArbitor::WaitForAvailablity",
           static_cast<int>(dwWait));
    if (dwWait == WAIT_ABANDONED) {
      // This thread owns the abandoned mutex now. Giving it back keeps the one
      // mutex usable; closing it under other waiters would not be safe.
      m_lock.Release();
    }
    return -1;
  }
  return static_cast<int>(dwWait);
}

bool ConnectionArbitor::MakeAvailable() { return m_lock.Release(); }
