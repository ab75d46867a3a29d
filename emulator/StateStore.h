// The folder where an emulated camera keeps its state between runs, so that a
// push in one process and a pull in the next see the same camera.
#pragma once

#include <string>

#include "CameraState.h"

namespace tessera::emulator {

class StateStore {
 public:
  explicit StateStore(std::string folder) : m_folder(std::move(folder)) {}
  bool Enabled() const { return !m_folder.empty(); }

  // Fills `kept` from the folder; files not there keep their defaults. False,
  // with a message naming the folder or file, when the folder is missing or
  // a file cannot be read or does not hold what this store writes.
  bool Load(KeptState& kept, std::string* error) const;
  // Writes every file. False, with a message, when any of them is not kept.
  bool Save(const KeptState& kept, std::string* error) const;

 private:
#ifdef _WIN32
  std::string Path(const char* name) const { return m_folder + "\\" + name; }
#else
  std::string Path(const char* name) const { return m_folder + "/" + name; }
#endif
  std::string m_folder;
};

}  // namespace tessera::emulator
