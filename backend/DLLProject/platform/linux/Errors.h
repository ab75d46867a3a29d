// The one translation of errno into the library's error numbers (the Windows
// ones), applied where the layer meets the kernel: files and their windows.
// Camera nodes have their own table (V4l2Errors.h), whose errno means
// something else.
#pragma once

#include "platform/linux/Vocabulary.h"

namespace tessera::platform::detail {

DWORD ErrorFromErrno(int err);

}  // namespace tessera::platform::detail
