// The port's waiting on Linux: the arbiter's lock (a robust recursive pthread
// mutex), the connection's event (a condition variable) and the pauses
// (nanosleep, sched_yield). Lock and event each count as one object in the
// leak ledger, and their creation has a fault point.
#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>

#include "camera/PacketPath.h"
#include "platform/Port.h"
#include "platform/linux/Hooks.h"

using namespace tessera::platform;
using namespace tessera::platform::detail;

namespace {

// ThreadSanitizer does not intercept pthread_mutex_clocklock: TSan builds
// lock with pthread_mutex_timedlock, which measures on the real-time clock.
// GCC marks TSan builds with __SANITIZE_THREAD__, clang with a feature test.
#if defined(__SANITIZE_THREAD__)
#define TESSERA_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TESSERA_TSAN 1
#endif
#endif

#ifdef TESSERA_TSAN
constexpr clockid_t kMutexClock = CLOCK_REALTIME;
#else
constexpr clockid_t kMutexClock = CLOCK_MONOTONIC;
#endif

timespec Deadline(clockid_t clock, DWORD ms) {
  timespec ts;
  clock_gettime(clock, &ts);
  ts.tv_sec += ms / 1000;
  ts.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  if (ts.tv_nsec >= 1000000000L) {
    ts.tv_sec += 1;
    ts.tv_nsec -= 1000000000L;
  }
  return ts;
}

int TimedLock(pthread_mutex_t* mutex, DWORD ms) {
  timespec deadline = Deadline(kMutexClock, ms);
#ifdef TESSERA_TSAN
  return pthread_mutex_timedlock(mutex, &deadline);
#else
  return pthread_mutex_clocklock(mutex, kMutexClock, &deadline);
#endif
}

pthread_mutex_t* Mutex(void* p) { return static_cast<pthread_mutex_t*>(p); }

// The event of a connection: auto-reset, set by the camera's side.
struct NotifyEvent {
  std::mutex lock;
  std::condition_variable cv;
  bool signaled = false;
};

NotifyEvent* Event(void* p) { return static_cast<NotifyEvent*>(p); }

}  // namespace

namespace tessera::port {

// Owned per thread, taken again by its owner, and abandoned when its owner
// ends: a robust recursive mutex gives all three.
CArbiterLock::CArbiterLock() : m_p(nullptr) {
  if (FailsWithLastError(FaultPoint::ArbiterLock)) return;
  auto* mutex = new pthread_mutex_t;
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
  pthread_mutex_init(mutex, &attr);
  pthread_mutexattr_destroy(&attr);
  m_p = mutex;
  ++g_handles;
  SetError(NO_ERROR);
}

CArbiterLock::~CArbiterLock() {
  if (!m_p) return;
  // A mutex still held by another thread stays allocated: the kernel's
  // robust list of that thread may still point at it.
  if (pthread_mutex_trylock(Mutex(m_p)) == 0) {
    pthread_mutex_unlock(Mutex(m_p));
    pthread_mutex_destroy(Mutex(m_p));
    delete Mutex(m_p);
  }
  --g_handles;
}

DWORD CArbiterLock::Wait(DWORD dwMilliseconds) {
  if (!m_p) {
    SetError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  int rc = dwMilliseconds == INFINITE ? pthread_mutex_lock(Mutex(m_p)) : TimedLock(Mutex(m_p), dwMilliseconds);
  switch (rc) {
    case 0:
      return WAIT_OBJECT_0;
    case EOWNERDEAD:
      // The waiter now owns a lock that works normally again; only this wait
      // reports the abandonment.
      pthread_mutex_consistent(Mutex(m_p));
      return WAIT_ABANDONED;
    case ETIMEDOUT:
      return WAIT_TIMEOUT;
    default:
      SetError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
  }
}

bool CArbiterLock::Release() {
  if (!m_p) {
    SetError(ERROR_INVALID_HANDLE);
    return false;
  }
  if (pthread_mutex_unlock(Mutex(m_p)) != 0) {
    SetError(ERROR_NOT_OWNER);
    return false;
  }
  return true;
}

bool CNotifyEvent::Create() {
  Close();
  if (FailsWithLastError(FaultPoint::NotifyEvent)) return false;
  auto* event = new (std::nothrow) NotifyEvent;
  if (!event) {
    SetError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  m_p = event;
  ++g_handles;
  SetError(NO_ERROR);
  return true;
}

// A connection without its event (after Connect) waits on none: at once, with
// the last error a wait on no object leaves.
void CNotifyEvent::Wait(void* pEvent, DWORD dwMilliseconds) {
  if (!pEvent) {
    SetError(ERROR_INVALID_HANDLE);
    return;
  }
  NotifyEvent& e = *Event(pEvent);
  std::unique_lock<std::mutex> lock(e.lock);
  auto ready = [&e] { return e.signaled; };
  if (dwMilliseconds == INFINITE) {
    e.cv.wait(lock, ready);
  } else if (!e.cv.wait_for(lock, std::chrono::milliseconds(dwMilliseconds), ready)) {
    return;
  }
  e.signaled = false;
}

void CNotifyEvent::Signal(void* pEvent) {
  if (!pEvent) return;
  NotifyEvent& e = *Event(pEvent);
  {
    std::lock_guard<std::mutex> lock(e.lock);
    e.signaled = true;
  }
  e.cv.notify_all();
}

void CNotifyEvent::Close() {
  if (!m_p) return;
  delete Event(m_p);
  m_p = nullptr;
  --g_handles;
}

// Pause(0) is inline (PortInline.h): the caller yields from its own frame,
// and counts the yield through this hook when the test-only library set it
// (SetTestHooks).
void (*detail::g_noteYield)() = nullptr;

void detail::PauseFor(DWORD dwMilliseconds) {
  if (!RecordSleep(dwMilliseconds)) return;
  timespec ts{static_cast<time_t>(dwMilliseconds / 1000), static_cast<long>(dwMilliseconds % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

}  // namespace tessera::port
