#include "device/XuExchange.h"

#include <cstdio>


namespace {

HRESULT Fail(XuStep* pFailed, XuStep step, HRESULT hr) {
  if (pFailed) *pFailed = step;
  return hr;
}

// The get and opcode test shared by every form.
HRESULT ReadReply(CPanoVideoCaptureDevice& device, XuMessage& msg, BYTE bOpcode, BYTE bSelector,
                  XuStep* pFailed) {
  HRESULT hr = device.GetXU(bSelector, msg.raw, XU_MESSAGE_SIZE);
  if (FAILED(hr)) return Fail(pFailed, XuStep::Get, hr);
  if (msg.bOpcode() != bOpcode) return Fail(pFailed, XuStep::Opcode, E_FAIL);
  return hr;
}

}  // namespace

HRESULT XuExchangeNotified(CPanoVideoCaptureDevice& device, XuMessage& msg, XuStep* pFailed) {
  if (pFailed) *pFailed = XuStep::None;
  const BYTE bOpcode = msg.bOpcode();
  HRESULT hr = device.SetXU(OpcodeToSelector(bOpcode), msg.raw, XU_MESSAGE_SIZE);
  if (FAILED(hr)) return Fail(pFailed, XuStep::Set, hr);
  // After Connect the device holds no event, so this returns at once.
  WaitForSingleObject(device.EventHandle(), INFINITE);
  msg.Clear();
  return ReadReply(device, msg, bOpcode, XU_SELECTOR_STATUS, pFailed);
}

HRESULT XuExchangeDataPacket(CPanoVideoCaptureDevice& device, XuMessage& msg, XuStep* pFailed) {
  if (pFailed) *pFailed = XuStep::None;
  const BYTE bOpcode = msg.bOpcode();
  const BYTE bSelector = OpcodeToSelector(bOpcode);
  HRESULT hr = device.SetXU(bSelector, msg.raw, XU_MESSAGE_SIZE);
  if (FAILED(hr)) return Fail(pFailed, XuStep::Set, hr);
  Sleep(0);
  // The reply lands on top of the request.
  return ReadReply(device, msg, bOpcode, bSelector, pFailed);
}

HRESULT XuExchangeCompletion(CPanoVideoCaptureDevice& device, XuMessage& msg, const char* context,
                             XuStep* pFailed) {
  if (pFailed) *pFailed = XuStep::None;
  const BYTE bOpcode = msg.bOpcode();
  HRESULT hr = device.SetXU(OpcodeToSelector(bOpcode), msg.raw, XU_MESSAGE_SIZE);
  printf("DEBUG:%s Sent XU_OPCODE_IMGUPD_DONE, status:%d\n", context, static_cast<int>(hr));
  if (FAILED(hr)) return Fail(pFailed, XuStep::Set, hr);
  msg.Clear();
  return ReadReply(device, msg, bOpcode, XU_SELECTOR_STATUS, pFailed);
}
