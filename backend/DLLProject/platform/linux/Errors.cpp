// The port's last error, one per thread, and errno -> the library's error
// number, one table for the whole layer. Every room of the layer sets errors;
// this one calls none.
#include "platform/linux/Errors.h"

#include <errno.h>

#include "platform/Port.h"

namespace {

// Initial-exec: reached with one instruction instead of a call per access.
// The layer is loaded with the program (every host links it), so its few
// bytes of thread storage come from the static block.
thread_local DWORD t_lastError __attribute__((tls_model("initial-exec"))) = 0;

}  // namespace

DWORD tessera::port::LastError() { return t_lastError; }
void tessera::port::SetError(DWORD dwError) { t_lastError = dwError; }

namespace tessera::platform::detail {

DWORD ErrorFromErrno(int err) {
  switch (err) {
    case 0: return NO_ERROR;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR: return ERROR_ACCESS_DENIED;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    case EEXIST: return ERROR_FILE_EXISTS;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case EROFS: return ERROR_WRITE_PROTECT;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case EBUSY:
    case ETXTBSY: return ERROR_SHARING_VIOLATION;
    case EFBIG: return ERROR_FILE_TOO_LARGE;
    case EIO: return ERROR_IO_DEVICE;
    default: return ERROR_GEN_FAILURE;
  }
}

}  // namespace tessera::platform::detail
