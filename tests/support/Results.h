// The results the tests expect, each written once and as the number the
// caller sees (not computed the way the code computes it).
#pragma once

#include <cstdint>

#include "platform/Platform.h"

namespace results {

constexpr HRESULT kFail = static_cast<HRESULT>(0x80004005);              // E_FAIL
constexpr HRESULT kInvalidArg = static_cast<HRESULT>(0x80070057);        // E_INVALIDARG
constexpr HRESULT kPointer = static_cast<HRESULT>(0x80004003);           // E_POINTER
constexpr HRESULT kFileNotFound = static_cast<HRESULT>(0x80070002);      // ERROR_FILE_NOT_FOUND
constexpr HRESULT kPathNotFound = static_cast<HRESULT>(0x80070003);      // ERROR_PATH_NOT_FOUND
constexpr HRESULT kAccessDenied = static_cast<HRESULT>(0x80070005);      // ERROR_ACCESS_DENIED
constexpr HRESULT kNotEnoughMemory = static_cast<HRESULT>(0x80070008);   // ERROR_NOT_ENOUGH_MEMORY
constexpr HRESULT kOutOfMemory = static_cast<HRESULT>(0x8007000E);       // ERROR_OUTOFMEMORY
constexpr HRESULT kWriteFault = static_cast<HRESULT>(0x8007001D);        // ERROR_WRITE_FAULT
constexpr HRESULT kGenFailure = static_cast<HRESULT>(0x8007001F);       // ERROR_GEN_FAILURE
constexpr HRESULT kReadFault = static_cast<HRESULT>(0x8007001E);        // ERROR_READ_FAULT
constexpr HRESULT kHandleEof = static_cast<HRESULT>(0x80070026);         // ERROR_HANDLE_EOF
constexpr HRESULT kDiskFull = static_cast<HRESULT>(0x80070070);          // ERROR_DISK_FULL
constexpr HRESULT kFileTooLarge = static_cast<HRESULT>(0x800700DF);      // ERROR_FILE_TOO_LARGE
constexpr HRESULT kFileInvalid = static_cast<HRESULT>(0x800703EE);       // ERROR_FILE_INVALID
constexpr HRESULT kNotConnected = static_cast<HRESULT>(0x8007048F);      // ERROR_DEVICE_NOT_CONNECTED
constexpr HRESULT kNotFound = static_cast<HRESULT>(0x80070490);          // ERROR_NOT_FOUND
constexpr HRESULT kNotReady = static_cast<HRESULT>(0x80070015);          // ERROR_NOT_READY

}  // namespace results
