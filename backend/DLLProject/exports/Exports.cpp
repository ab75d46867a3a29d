// The fourteen camera exports and their common frame.
#include <cstring>
#include <optional>

#include "TesseraBackEnd.h"
#include "base/Holders.h"
#include "base/Text.h"
#include "base/Trace.h"
#include "commands/SystemCommands.h"
#include "exports/ConnectionArbitor.h"
#include "transfer/ImageUpdate.h"

// The public header names the pull kinds that the library numbers.
static_assert(PULL_KIND_FILE == TESSERA_PULL_KIND_FILE && PULL_KIND_DEBUG == TESSERA_PULL_KIND_DEBUG &&
                  PULL_KIND_ARB == TESSERA_PULL_KIND_ARB && PULL_KIND_SYSINFO == TESSERA_PULL_KIND_SYSINFO,
              "the pull kinds of the library and of its public header agree");

namespace {

// The wide text an export converts; released after the device object is gone.
class CExportText {
 public:
  const WCHAR* Convert(const char* sz) {
    m_wide.Reset(ToWChar(sz));
    return m_wide.Get();
  }
  const WCHAR* Get() const { return m_wide.Get(); }

 private:
  CArrayHolder<WCHAR> m_wide;
};

// The frame: take the arbiter, build the device object, run the export's
// body, give the arbiter back, destroy the device, release the text.
template <typename Body>
int CameraExport(int nNotTaken, Body&& body) {
  if (ConnectionArbitor::GetInstance()->WaitForAvailablity() < 0) return nNotTaken;
  CExportText text;
  // On the export's stack, destroyed only after the arbiter has been given back.
  std::optional<CPanoVideoCaptureDevice> device(std::in_place);
  int result = body(*device, text);
  if (!ConnectionArbitor::GetInstance()->MakeAvailable()) result = -100;
  device.reset();
  return result;
}

// Connect, then the operation; each failure traced with the export's name.
template <typename Operation>
HRESULT ConnectAndRun(CPanoVideoCaptureDevice& device, const char* szExport, const char* szFailure,
                      Operation&& operation) {
  HRESULT hr = device.Connect();
  if (FAILED(hr)) {
    TraceLog("Connect to Device failed!", szExport, hr);
    return hr;
  }
  hr = operation();
  if (FAILED(hr) && szFailure) TraceLog(szFailure, szExport, hr);
  return hr;
}

// A push or pull: the request record is filled before the connect.
template <typename Transfer>
int TransferExport(const char* szExport, const char* szFailure, const char* szFilePath,
                   Transfer&& transfer) {
  return CameraExport(-100, [&](CPanoVideoCaptureDevice& device, CExportText& text) {
    CommandRecord g_Options;
    std::memset(&g_Options, 0, sizeof g_Options);
    g_Options.dwCommandType = 1;
    FillCommandRecord(text.Convert(szFilePath), &g_Options);
    return ConnectAndRun(device, szExport, szFailure,
                         [&] { return transfer(&g_Options, &device); });
  });
}

int PullExport(const char* szExport, const char* szFilePath, int nPullKind, const char* szDeviceFile) {
  return TransferExport(szExport, "HandlePullFile failed!", szFilePath,
                        [&](CommandRecord* pRecord, CPanoVideoCaptureDevice* pDevice) {
                          return HandlePullFile(pRecord, pDevice, nPullKind, szDeviceFile);
                        });
}

// A command whose text is converted after the connect.
template <typename Command>
int TextExport(const char* szExport, const char* szFailure, const char* szText, Command&& command) {
  return CameraExport(-100, [&](CPanoVideoCaptureDevice& device, CExportText& text) {
    return ConnectAndRun(device, szExport, szFailure,
                         [&] { return command(text.Convert(szText), &device); });
  });
}

int CommandExport(const char* szExport, const char* szFailure,
                  HRESULT (*pfnCommand)(CPanoVideoCaptureDevice*)) {
  return CameraExport(-100, [&](CPanoVideoCaptureDevice& device, CExportText&) {
    return ConnectAndRun(device, szExport, szFailure, [&] { return pfnCommand(&device); });
  });
}

}  // namespace

extern "C" {

int TESSERA_CDECL pullFile_opt(const char* szFilePath, int nPullKind, const char* szDeviceFile) {
  return PullExport("pullFile_opt", szFilePath, nPullKind, szDeviceFile);
}

int TESSERA_STDCALL GetDeviceStatus(int* pStatus, int* pPercent, int* pResult, int* pModel) {
  // A missing output is refused before the arbiter, the camera or anything is touched.
  if (!pStatus || !pPercent || !pResult || !pModel) return static_cast<int>(E_POINTER);
  return CameraExport(-1, [&](CPanoVideoCaptureDevice& device, CExportText&) {
    int t_status = 1000, t_percent = 1000, t_result = 1000, t_model = 0;
    HRESULT hr = ConnectAndRun(device, "GetDeviceStatus", nullptr, [&] {
      return HandleDeviceStatus(&device, &t_status, &t_percent, &t_result, &t_model);
    });
    *pStatus = t_status;
    *pPercent = t_percent;
    *pResult = t_result;
    *pModel = t_model;
    return hr;
  });
}

int TESSERA_CDECL SetDeviceTime(const char* szTime) {
  return TextExport("SetDeviceTime", nullptr, szTime, HandleSetDeviceTime);
}

int TESSERA_CDECL SetPassword(const char* szPassCode) {
  return TextExport("SetPassword", "SetPasscode!", szPassCode, HandleSetPasscode);
}

int TESSERA_CDECL VerifyPassword(const char* szPassCode) {
  return TextExport("VerifyPassword", "Verify Passcode failed!", szPassCode,
                    [](const WCHAR* pwsz, CPanoVideoCaptureDevice* pDevice) {
                      return HandleVerifyPasscode(pwsz, 13, pDevice);
                    });
}

int TESSERA_CDECL StartSoftUpdate(void) {
  return CommandExport("StartSoftUpdate", "StartSoftupdate failed!", HandleStartSoftUpdate);
}

int TESSERA_CDECL ToggleSSL(void) {
  return CommandExport("ToggleSSL", "Toggle SSL failed!", HandleToggleSSL);
}

int TESSERA_CDECL WriteDebugLogs(void) {
  return CommandExport("WriteDebugLogs", "WriteDebugLogs failed!", HandleWriteDebugLogs);
}

int TESSERA_CDECL getDeviceType(void) {
  return CameraExport(-1, [](CPanoVideoCaptureDevice& device, CExportText&) {
    return device.ProbeDeviceType();
  });
}

int TESSERA_CDECL pullFile(const char* szFilePath) {
  return PullExport("pullFile", szFilePath, PULL_KIND_FILE, nullptr);
}

int TESSERA_CDECL pullFileArb(const char* szFilePath, const char* szDeviceFile) {
  return PullExport("pullFileArb", szFilePath, PULL_KIND_ARB, szDeviceFile);
}

int TESSERA_CDECL pullFileDebug(const char* szFilePath) {
  return PullExport("pullFileDebug", szFilePath, PULL_KIND_DEBUG, nullptr);
}

int TESSERA_CDECL pullFileSysInfo(const char* szFilePath) {
  return PullExport("pullFileSysInfo", szFilePath, PULL_KIND_SYSINFO, nullptr);
}

int TESSERA_CDECL pushFile(const char* szFilePath) {
  return TransferExport("pushFile", "HandleImageUpdate() failed!", szFilePath, HandleImageUpdate);
}

}  // extern "C"
