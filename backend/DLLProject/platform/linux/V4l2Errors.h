// How the uvcvideo driver's errors reach the library: one table for opening a
// /dev/video node and one for the extension-unit ioctl. Both are separate
// from the file-error table (ErrorFromErrno), because the same errno
// means something else here: EACCES from the ioctl is the camera's "wrong
// state", not a permission, and ENOENT is a unit the chain lacks, not a file.
#pragma once

#include "platform/linux/Vocabulary.h"

// Windows error numbers that only the camera path uses.
#ifndef ERROR_INVALID_DATA
#define ERROR_INVALID_DATA 13
#endif
#ifndef ERROR_BAD_LENGTH
#define ERROR_BAD_LENGTH 24
#endif
#ifndef ERROR_NOT_SUPPORTED
#define ERROR_NOT_SUPPORTED 50
#endif
#ifndef ERROR_SEM_TIMEOUT
#define ERROR_SEM_TIMEOUT 121
#endif
#ifndef ERROR_NOACCESS
#define ERROR_NOACCESS 998
#endif
#ifndef ERROR_INVALID_STATE
#define ERROR_INVALID_STATE 5023
#endif
#ifndef E_ACCESSDENIED
#define E_ACCESSDENIED ((HRESULT)0x80070005)
#endif

namespace tessera::platform::detail {

// open() of a /dev/videoN node, as an HRESULT.
TESSERA_PLATFORM_CXX HRESULT HResultFromNodeOpenErrno(int err);

// UVCIOC_CTRL_QUERY, as a Windows error number. EINTR never gets here: the
// caller repeats the request.
TESSERA_PLATFORM_CXX DWORD ErrorFromUvcIoctl(int err);

}  // namespace tessera::platform::detail
