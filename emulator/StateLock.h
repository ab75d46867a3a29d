// The state folder taken for one process: an advisory lock that another
// process waits for, shared by every store of this process that uses the
// folder, and released when the last of them lets go of it (or the process
// ends, however it ends).
#pragma once

#include <chrono>
#include <memory>
#include <string>

namespace tessera::emulator {

class FolderLock;

// Takes `folder` for this process, waiting up to `lockWait` for another process
// that holds it; null, with a message naming the folder, when it cannot.
std::shared_ptr<FolderLock> TakeFolder(const std::string& folder, std::chrono::milliseconds lockWait,
                                       std::string* error);

}  // namespace tessera::emulator
