// Opening a file that only makes sense as a regular file (a push source, the
// simulation file, a recording, a lock file) without blocking in the open: a
// FIFO without its other end would hold the caller for ever, and a device
// such as /dev/zero never ends.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>

#include "platform/linux/Vocabulary.h"

namespace tessera::platform {

struct RegularFile {
  int fd = -1;        // blocking again, as descriptors usually are; -1 when not opened
  int error = 0;      // the open's errno when it failed; 0 when the path is no regular file
  uint64_t size = 0;  // the file's size when opened
};

// open(path, flags | O_NONBLOCK | O_CLOEXEC, mode), kept only when it is a
// regular file.
TESSERA_PLATFORM_CXX RegularFile OpenRegularFile(const char* path, int flags, mode_t mode = 0666);

// The same as a C stream opened for reading ("r" or "rb"); null when not
// opened, with `*error` as above when given.
TESSERA_PLATFORM_CXX FILE* OpenRegularStream(const char* path, const char* mode, int* error = nullptr,
                                             uint64_t* size = nullptr);

}  // namespace tessera::platform
