// Kernel objects on Linux: mutexes, events, waits, Sleep.
#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "camera/PacketPath.h"
#include "platform/Port.h"
#include "platform/linux/Internal.h"
#include "platform/linux/testing/Faults.h"
#include "platform/linux/testing/Sleeps.h"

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

}  // namespace

using namespace tessera::platform;
using namespace tessera::platform::detail;

namespace {

// A Windows mutex: owned per thread, recursive, and abandoned when its owner
// ends. A robust recursive pthread mutex gives all three.
struct MutexObject : KernelObject {
  static constexpr ObjectKind kKind = ObjectKind::Mutex;
  pthread_mutex_t* mutex = new pthread_mutex_t;
  MutexObject() : KernelObject(kKind) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(mutex, &attr);
    pthread_mutexattr_destroy(&attr);
  }
  ~MutexObject() override {
    // A mutex still held by another thread stays allocated: the kernel's
    // robust list of that thread may still point at it.
    if (pthread_mutex_trylock(mutex) == 0) {
      pthread_mutex_unlock(mutex);
      pthread_mutex_destroy(mutex);
      delete mutex;
    }
  }
};

struct EventObject : KernelObject {
  static constexpr ObjectKind kKind = ObjectKind::Event;
  EventObject() : KernelObject(kKind) {}
  std::mutex lock;
  std::condition_variable cv;
  bool signaled = false;
  bool manualReset = false;
};

DWORD WaitMutex(MutexObject& m, DWORD ms) {
  int rc;
  if (ms == INFINITE) {
    rc = pthread_mutex_lock(m.mutex);
  } else {
    rc = TimedLock(m.mutex, ms);
  }
  switch (rc) {
    case 0:
      return WAIT_OBJECT_0;
    case EOWNERDEAD:
      // As on Windows, the waiter now owns a mutex that works normally again;
      // only this wait reports the abandonment.
      pthread_mutex_consistent(m.mutex);
      return WAIT_ABANDONED;
    case ETIMEDOUT:
      return WAIT_TIMEOUT;
    default:
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
  }
}

DWORD WaitEvent(EventObject& e, DWORD ms) {
  std::unique_lock<std::mutex> lock(e.lock);
  auto ready = [&] { return e.signaled; };
  if (ms == INFINITE) {
    e.cv.wait(lock, ready);
  } else if (!e.cv.wait_for(lock, std::chrono::milliseconds(ms), ready)) {
    return WAIT_TIMEOUT;
  }
  if (!e.manualReset) e.signaled = false;
  return WAIT_OBJECT_0;
}

}  // namespace

TESSERA_PLATFORM_API HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL bInitialOwner, LPCWSTR lpName) {
  if (FailsWithLastError(FaultPoint::CreateMutex)) return nullptr;
  if (lpName) {  // named mutexes would cross processes; the library uses none
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto m = std::make_shared<MutexObject>();
  if (bInitialOwner) pthread_mutex_lock(m->mutex);
  SetLastError(0);
  return InsertHandle(m);
}

TESSERA_PLATFORM_API BOOL ReleaseMutex(HANDLE hMutex) {
  auto m = LookupAs<MutexObject>(hMutex);
  if (!m) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (pthread_mutex_unlock(m->mutex) != 0) {
    SetLastError(ERROR_NOT_OWNER);
    return FALSE;
  }
  return TRUE;
}

TESSERA_PLATFORM_API HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState,
                                         LPCWSTR lpName) {
  if (FailsWithLastError(FaultPoint::CreateEvent)) return nullptr;
  if (lpName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto e = std::make_shared<EventObject>();
  e->manualReset = bManualReset != 0;
  e->signaled = bInitialState != 0;
  SetLastError(0);
  return InsertHandle(e);
}

TESSERA_PLATFORM_API BOOL SetEvent(HANDLE hEvent) {
  auto e = LookupAs<EventObject>(hEvent);
  if (!e) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  {
    std::lock_guard<std::mutex> lock(e->lock);
    e->signaled = true;
  }
  e->cv.notify_all();
  return TRUE;
}

TESSERA_PLATFORM_API DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
  // The null handle names nothing; a notified exchange waits on it after Connect.
  std::shared_ptr<KernelObject> object = hHandle ? LookupHandle(hHandle) : nullptr;
  if (object && object->kind == ObjectKind::Mutex) {
    return WaitMutex(static_cast<MutexObject&>(*object), dwMilliseconds);
  }
  if (object && object->kind == ObjectKind::Event) {
    return WaitEvent(static_cast<EventObject&>(*object), dwMilliseconds);
  }
  SetLastError(ERROR_INVALID_HANDLE);
  return WAIT_FAILED;
}

TESSERA_PLATFORM_API void Sleep(DWORD dwMilliseconds) { tessera::port::Pause(dwMilliseconds); }

// The port's pauses (platform/Port.h); the library's packets yield here.
TESSERA_PACKET_PATH void tessera::port::Pause(DWORD dwMilliseconds) {
  // Every packet yields once: counted and handed on, with nothing else.
  if (dwMilliseconds == 0) {
    RecordYield();
    sched_yield();
    return;
  }
  if (!RecordSleep(dwMilliseconds)) return;
  timespec ts{static_cast<time_t>(dwMilliseconds / 1000),
              static_cast<long>(dwMilliseconds % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}
