// The one translation of errno into Windows error numbers, applied where the
// layer meets the kernel (files, mappings, V4L2 ioctls).
#pragma once

#include "platform/linux/Win32Api.h"

namespace tessera::platform::detail {

DWORD Win32ErrorFromErrno(int err);

}  // namespace tessera::platform::detail
