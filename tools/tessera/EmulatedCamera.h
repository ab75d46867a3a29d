// The emulated camera of --emulate, for the length of one run. On Linux the
// emulator registers with the platform layer; on Windows the virtual camera
// filter is registered where DirectShow finds it (or one already registered
// is used) and what was added is removed again, also on Ctrl+C; there it
// also plays the cameras of a recording for --replay.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace tessera::cli {

class EmulatedCamera {
 public:
  EmulatedCamera();
  ~EmulatedCamera();
  EmulatedCamera(const EmulatedCamera&) = delete;
  EmulatedCamera& operator=(const EmulatedCamera&) = delete;

  // The camera of `model` ("A", "B" or "C"), keeping its state in `stateDir`
  // when one is given. False, with the reason in *error, when it cannot be had.
  bool Start(const std::string& model, const std::string& stateDir, std::string* error);
  // What the camera saw the host do wrong, one line each.
  std::vector<std::string> Violations() const;
  // Why a change was not kept in the state folder, or empty.
  std::string StateError() const;
#ifdef _WIN32
  // Instead of Start: the cameras recorded in `recording`, answering from it.
  bool StartReplay(const std::string& recording, std::string* error);
  // After the run: the replay's first deviation, or how many recorded
  // exchanges were not asked for; empty when it followed the recording.
  std::string ReplayReport() const;
#endif

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace tessera::cli
