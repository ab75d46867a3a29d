// The machine-wide lock tessera holds on the real cameras for its run. The
// library's connection arbiter serialises the calls of one process only, so
// two tessera runs would otherwise interleave their messages on one camera.
// The management application does not take this lock.
#pragma once

#include <string>

namespace tessera::cli {

class CameraLock {
 public:
  CameraLock() = default;
  ~CameraLock();
  CameraLock(const CameraLock&) = delete;
  CameraLock& operator=(const CameraLock&) = delete;

  // Waits until no other tessera run holds the cameras (saying once on
  // standard error that it waits). False, with the reason and what to do,
  // when the lock cannot be had at all; the run then stops, as two runs
  // that do not share one lock would not take turns.
  bool Take(std::string* error);

 private:
#ifdef _WIN32
  void* m_mutex = nullptr;
#else
  int m_fd = -1;
#endif
};

}  // namespace tessera::cli
