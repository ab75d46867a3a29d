// The folder where an emulated camera keeps its state between runs, so that a
// push in one process and a pull in the next see the same camera.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "CameraState.h"

namespace tessera::emulator {

class FolderLock;

class StateStore {
 public:
  // Waits up to `lockWait` for a folder that another process holds.
  explicit StateStore(std::string folder, std::chrono::milliseconds lockWait = kLockWait);
  ~StateStore();
  StateStore(const StateStore&) = delete;
  StateStore& operator=(const StateStore&) = delete;
  bool Enabled() const { return !m_folder.empty(); }

  // Takes the folder for this process (another process waits its turn, up
  // to the store's lockWait) and fills `kept` from it; files not there keep their
  // defaults. False, with a message naming the folder or file, when the
  // folder is missing or held too long elsewhere, or a file cannot be read or
  // does not hold what this store writes (an image whose size or digest is
  // not the one recorded beside it included).
  bool Load(KeptState& kept, std::string* error);
  // Writes the files whose content changed since the last load or save,
  // each whole or not at all. False, with a message, when any is not kept.
  bool Save(const KeptState& kept, std::string* error);

  // Well inside the time a test or a user gives one run, so that a folder
  // held elsewhere ends in its message rather than in a timeout.
  static constexpr std::chrono::milliseconds kLockWait{60000};
  // The most a text file of the folder (clock.txt, passcode.sha256,
  // flags.txt, update.txt, images.sha256) may hold; a larger one is corrupt.
  static constexpr uint64_t kTextLimit = 4096;

 private:
  bool Lock(std::string* error);
  bool SaveImages(const KeptState& kept, std::string* error);

#ifdef _WIN32
  std::string Path(const char* name) const { return m_folder + "\\" + name; }
#else
  std::string Path(const char* name) const { return m_folder + "/" + name; }
#endif
  std::string m_folder;
  std::chrono::milliseconds m_lockWait;
  std::shared_ptr<FolderLock> m_lock;
  KeptState m_saved;                     // what the folder holds, as last loaded or saved
  std::map<std::string, bool> m_onDisk;  // by file name: whether m_saved's value is in the folder
};

}  // namespace tessera::emulator
