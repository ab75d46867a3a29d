// The camera path's error tables. What each errno means comes from the
// uvcvideo driver and the V4L2 core:
//
// UVCIOC_CTRL_QUERY (uvc_xu_ctrl_query, uvc_query_ctrl):
//   ENOENT    the unit is not an extension unit of this node's chain, the
//             selector is not one of its controls, or the driver could not
//             read the control's length and flags       -> ERROR_NOT_FOUND
//   EBADRQC   the control does not support the request  -> ERROR_NOT_SUPPORTED
//   ENOBUFS   the size differs from the control's length
//                                                        -> ERROR_INSUFFICIENT_BUFFER
//   EINVAL    unknown request, or the camera's "invalid value within range"
//                                                        -> ERROR_INVALID_PARAMETER
//   ERANGE    the camera's "out of range"               -> ERROR_INVALID_DATA
//   EBUSY     the camera's "not ready"                  -> ERROR_BUSY
//   EILSEQ, EACCES
//             the camera's "wrong state" (6.1 says EILSEQ, later kernels EACCES)
//                                                        -> ERROR_INVALID_STATE
//   EREMOTE   the camera's "power" error                -> ERROR_NOT_READY
//   EPIPE, EPROTO, EOVERFLOW, EIO
//             a stall without a usable error code, a protocol or transfer
//             error, or the camera's "invalid unit/control/request"
//                                                        -> ERROR_GEN_FAILURE
//   ETIMEDOUT the control transfer timed out            -> ERROR_SEM_TIMEOUT
//   ENODEV, ESHUTDOWN
//             the camera or its host controller is gone -> ERROR_DEVICE_NOT_CONNECTED
//   ENOTTY    not a UVC node (a metadata node)          -> ERROR_NOT_SUPPORTED
//   EFAULT    the buffer is not readable or writable    -> ERROR_NOACCESS
//   ENOMEM                                               -> ERROR_NOT_ENOUGH_MEMORY
//   EINTR     interrupted while waiting for the control lock: repeated by the caller
//
// open() of /dev/videoN (V4L2 core and uvc_v4l2_open):
//   EACCES, EPERM          no access to the node        -> E_ACCESSDENIED
//   ENOENT, ENODEV, ENXIO  the node or the camera is gone
//                                                        -> ERROR_DEVICE_NOT_CONNECTED
//   EBUSY                                                -> ERROR_BUSY
//   anything else: the file-error table.
#include "platform/linux/V4l2Errors.h"

#include <errno.h>

#include "platform/linux/Errors.h"

namespace tessera::platform::detail {

HRESULT HResultFromNodeOpenErrno(int err) {
  switch (err) {
    case EACCES:
    case EPERM: return E_ACCESSDENIED;
    case ENOENT:
    case ENODEV:
    case ENXIO: return HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED);
    case EBUSY: return HRESULT_FROM_WIN32(ERROR_BUSY);
    default: return HRESULT_FROM_WIN32(ErrorFromErrno(err));
  }
}

DWORD ErrorFromUvcIoctl(int err) {
  switch (err) {
    case 0: return NO_ERROR;
    case ENOENT: return ERROR_NOT_FOUND;
    case EBADRQC:
    case ENOTTY: return ERROR_NOT_SUPPORTED;
    case ENOBUFS: return ERROR_INSUFFICIENT_BUFFER;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case ERANGE: return ERROR_INVALID_DATA;
    case EBUSY: return ERROR_BUSY;
    case EILSEQ:
    case EACCES: return ERROR_INVALID_STATE;
    case EREMOTE: return ERROR_NOT_READY;
    case ETIMEDOUT: return ERROR_SEM_TIMEOUT;
    case ENODEV:
    case ESHUTDOWN: return ERROR_DEVICE_NOT_CONNECTED;
    case EFAULT: return ERROR_NOACCESS;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EPIPE:
    case EPROTO:
    case EOVERFLOW:
    case EIO:
    default: return ERROR_GEN_FAILURE;
  }
}

}  // namespace tessera::platform::detail
