// The one translation of errno into the library's error numbers (the Windows
// ones), applied where the layer meets the kernel: files and their windows.
// Camera nodes have their own table (V4l2Errors.h), whose errno means
// something else.
#pragma once

#ifdef TESSERA_LIBRARY_CODE
#error "the library's own code asks the system through platform/Port.h, not through the Linux layer's rooms"
#endif

#include "platform/linux/Vocabulary.h"

namespace tessera::platform::detail {

DWORD ErrorFromErrno(int err);

}  // namespace tessera::platform::detail
