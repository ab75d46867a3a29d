// The state folder a fuzz target works in: made once under /tmp, emptied before each input so
// that no input sees what the last one left, and removed when the run ends.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace tessera::fuzz {

inline std::string& ScratchFolder() {
  static std::string folder;
  return folder;
}

inline void EmptyScratchFolder() {
  const std::string& folder = ScratchFolder();
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] != '.' || (e->d_name[1] != '\0' && e->d_name[1] != '.'))
        unlink((folder + "/" + e->d_name).c_str());
    }
    closedir(d);
  }
}

// MakeScratchFolder("tessera-fuzz-state"): /tmp/tessera-fuzz-state-XXXXXX.
inline void MakeScratchFolder(const char* name) {
  std::string pattern = std::string("/tmp/") + name + "-XXXXXX";
  if (!mkdtemp(pattern.data())) std::abort();
  ScratchFolder() = pattern;
  std::atexit([] {
    EmptyScratchFolder();
    rmdir(ScratchFolder().c_str());
  });
}

}  // namespace tessera::fuzz
