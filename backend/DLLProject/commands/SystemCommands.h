// One-message commands: the opcode-13 system commands (debug logs, software
// update, SSL, pass codes, time) and the opcode-15 status query.
#pragma once

#include "device/XuChannel.h"
#include "platform/Platform.h"

HRESULT HandleWriteDebugLogs(CPanoVideoCaptureDevice* pPano);
HRESULT HandleStartSoftUpdate(CPanoVideoCaptureDevice* pPano);
HRESULT HandleToggleSSL(CPanoVideoCaptureDevice* pPano);

// Overwrites the four values only when the camera answers with a status reply.
HRESULT HandleDeviceStatus(CPanoVideoCaptureDevice* pPano, int* pStatus, int* pPercent, int* pResult,
                           int* pModel);

constexpr size_t TESSERA_MAX_PASSCODE_UNITS = 16;
HRESULT HandleVerifyPasscode(const WCHAR* pwszPassCode, BYTE bVerifyArg, CPanoVideoCaptureDevice* pPano);
HRESULT HandleSetPasscode(const WCHAR* pwszPassCode, CPanoVideoCaptureDevice* pPano);

HRESULT HandleSetDeviceTime(const WCHAR* pwszTime, CPanoVideoCaptureDevice* pPano);
