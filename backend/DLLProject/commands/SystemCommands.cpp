#include "commands/SystemCommands.h"

#include <cstring>

#include "base/Holders.h"
#include "base/Text.h"
#include "camera/XuMessage.h"
#include "device/XuExchange.h"
#include "platform/Port.h"

namespace {

constexpr size_t kTextOffset = XU_TEXT_OFFSET;
constexpr size_t kPasscodeField = XU_PASSCODE_FIELD;
// 52 - 12 = 40 bytes, so up to 39 bytes of time text and the zero.
constexpr size_t kTimeField = XU_MESSAGE_SIZE - XU_TEXT_OFFSET;  // bytes 12-51

// The message is request and reply in one: after a good exchange its bytes 4-7 become the result,
// so a negative camera status reads as a failed HRESULT.
HRESULT SendSystemCommand(CPanoVideoCaptureDevice* pPano, XuMessage& msg) {
  HRESULT hr = XuExchangeNotified(*pPano, msg);
  return XuReplyResult(hr, msg);
}

HRESULT SimpleCommand(CPanoVideoCaptureDevice* pPano, BYTE bSubCommand) {
  if (!pPano) return E_INVALIDARG;
  XuMessage msg;
  msg.bOpcode() = XU_OPCODE_IMGUPD_NET_INFO;
  msg.bParam() = bSubCommand;
  return SendSystemCommand(pPano, msg);
}

// An opcode-13 command carrying text: at most cbField - 1 bytes of the
// converted text and a zero in the field, byte 0 the whole length mod 256.
HRESULT TextCommand(CPanoVideoCaptureDevice* pPano, BYTE bSubCommand, DWORD dwArgument,
                    const WCHAR* pwszText, size_t cbField) {
  XuMessage msg;
  msg.bOpcode() = XU_OPCODE_IMGUPD_NET_INFO;
  msg.bParam() = bSubCommand;
  msg.SetLe32(XU_SYSCMD_ARGUMENT, dwArgument);
  if (pwszText[0]) {
    tessera::port::SetError(NO_ERROR);
    CArrayHolder<char> szText(ToChar(pwszText));
    if (!szText) {
      // Sending an empty field instead would set an empty pass code.
      DWORD dwError = tessera::port::LastError();
      return dwError != NO_ERROR ? HRESULT_FROM_WIN32(dwError) : E_FAIL;
    }
    const size_t cbText = std::strlen(szText.Get());
    const size_t cbCopy = cbText < cbField - 1 ? cbText : cbField - 1;
    std::memcpy(msg.raw + kTextOffset, szText.Get(), cbCopy);
    msg.raw[kTextOffset + cbCopy] = 0;
    msg.bLength() = static_cast<BYTE>(cbText);
  }
  return SendSystemCommand(pPano, msg);
}

HRESULT PasscodeCommand(const WCHAR* pwszPassCode, BYTE bSubCommand, DWORD dwArgument,
                        CPanoVideoCaptureDevice* pPano) {
  if (!pwszPassCode || !pPano) return E_INVALIDARG;
  // Counting stops at 17, one past the limit, so a long string is refused without being walked to
  // its end.
  size_t cUnits = 0;
  while (pwszPassCode[cUnits] && cUnits <= TESSERA_MAX_PASSCODE_UNITS) ++cUnits;
  if (cUnits > TESSERA_MAX_PASSCODE_UNITS) return E_INVALIDARG;
  return TextCommand(pPano, bSubCommand, dwArgument, pwszPassCode, kPasscodeField);
}

}  // namespace

HRESULT HandleWriteDebugLogs(CPanoVideoCaptureDevice* pPano) {
  return SimpleCommand(pPano, XU_SYSCMD_WRITE_DEBUG_LOGS);
}

HRESULT HandleStartSoftUpdate(CPanoVideoCaptureDevice* pPano) {
  return SimpleCommand(pPano, XU_SYSCMD_START_SOFT_UPDATE);
}

HRESULT HandleToggleSSL(CPanoVideoCaptureDevice* pPano) {
  return SimpleCommand(pPano, XU_SYSCMD_TOGGLE_SSL);
}

HRESULT HandleDeviceStatus(CPanoVideoCaptureDevice* pPano, int* pStatus, int* pPercent, int* pResult,
                           int* pModel) {
  if (!pPano) return E_INVALIDARG;
  XuMessage msg;
  msg.bOpcode() = XU_OPCODE_IMGUPD_STATUS;
  msg.bLast() = 1;
  HRESULT hr = XuExchangeNotified(*pPano, msg);
  if (FAILED(hr)) return hr;
  *pStatus = msg.raw[XU_STATUS_CAMERA];
  *pPercent = msg.raw[XU_STATUS_PERCENT];
  *pResult = msg.raw[XU_STATUS_RESULT];
  *pModel = msg.raw[XU_STATUS_MODEL];
  return hr;
}

HRESULT HandleVerifyPasscode(const WCHAR* pwszPassCode, BYTE bVerifyArg, CPanoVideoCaptureDevice* pPano) {
  return PasscodeCommand(pwszPassCode, XU_SYSCMD_VERIFY_PASSCODE, bVerifyArg, pPano);
}

HRESULT HandleSetPasscode(const WCHAR* pwszPassCode, CPanoVideoCaptureDevice* pPano) {
  return PasscodeCommand(pwszPassCode, XU_SYSCMD_SET_PASSCODE, 0, pPano);
}

HRESULT HandleSetDeviceTime(const WCHAR* pwszTime, CPanoVideoCaptureDevice* pPano) {
  if (!pwszTime || !pPano) return E_INVALIDARG;
  return TextCommand(pPano, XU_SYSCMD_SET_TIME, 0, pwszTime, kTimeField);
}
