#include "device/XuExchange.h"

#include <cstdio>


namespace {

HRESULT Fail(XuStep* pFailed, XuStep step, HRESULT hr) {
  if (pFailed) *pFailed = step;
  return hr;
}

}  // namespace

HRESULT XuExchangeNotified(CPanoVideoCaptureDevice& device, XuMessage& msg, XuStep* pFailed) {
  if (pFailed) *pFailed = XuStep::None;
  const BYTE bOpcode = msg.bOpcode();
  HRESULT hr = device.SetXU(OpcodeToSelector(bOpcode), msg.raw, XU_MESSAGE_SIZE);
  if (FAILED(hr)) return Fail(pFailed, XuStep::Set, hr);
  // After Connect the device holds no event, so this returns at once.
  tessera::port::CNotifyEvent::Wait(device.EventHandle(), INFINITE);
  msg.Clear();
  return XuReadReply(device, msg, bOpcode, XU_SELECTOR_STATUS, pFailed);
}

HRESULT XuExchangeCompletion(CPanoVideoCaptureDevice& device, XuMessage& msg, const char* context,
                             XuStep* pFailed) {
  if (pFailed) *pFailed = XuStep::None;
  const BYTE bOpcode = msg.bOpcode();
  HRESULT hr = device.SetXU(OpcodeToSelector(bOpcode), msg.raw, XU_MESSAGE_SIZE);
  // Printed before the test, so a failed set shows too.
  printf("DEBUG:%s Sent XU_OPCODE_IMGUPD_DONE, status:%d\n", context, static_cast<int>(hr));
  if (FAILED(hr)) return Fail(pFailed, XuStep::Set, hr);
  msg.Clear();
  return XuReadReply(device, msg, bOpcode, XU_SELECTOR_STATUS, pFailed);
}
