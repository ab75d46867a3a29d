// The three exchange forms every sender uses, over the device's channel.
#pragma once

#include "device/XuChannel.h"
#include "camera/XuMessage.h"

// Which step ended an exchange that failed.
enum class XuStep { None, Set, Get, Opcode };

// Notified exchange (opcodes 5, 8, 13, 15): set, wait on the device's event,
// clear, get from XU_SELECTOR_STATUS, opcode test.
HRESULT XuExchangeNotified(CPanoVideoCaptureDevice& device, XuMessage& msg, XuStep* pFailed = nullptr);
// The get and opcode test shared by every form.
inline HRESULT XuReadReply(CPanoVideoCaptureDevice& device, XuMessage& msg, BYTE bOpcode, BYTE bSelector,
                           XuStep* pFailed) {
  HRESULT hr = device.GetXU(bSelector, msg.raw, XU_MESSAGE_SIZE);
  if (FAILED(hr)) {
    if (pFailed) *pFailed = XuStep::Get;
    return hr;
  }
  if (msg.bOpcode() != bOpcode) {
    if (pFailed) *pFailed = XuStep::Opcode;
    return E_FAIL;
  }
  return hr;
}

// Data-packet exchange (opcodes 6, 9): set, yield, get from the request's own
// selector into the uncleared buffer, opcode test. Inline, with SetXU and
// GetXU, so that a packet's sender yields with no frames of its own above
// it: the returns through those frames after the yield's system call are
// what the processor mispredicts, once per packet.
inline HRESULT XuExchangeDataPacket(CPanoVideoCaptureDevice& device, XuMessage& msg, XuStep* pFailed = nullptr) {
  if (pFailed) *pFailed = XuStep::None;
  const BYTE bOpcode = msg.bOpcode();
  const BYTE bSelector = OpcodeToSelector(bOpcode);
  HRESULT hr = device.SetXU(bSelector, msg.raw, XU_MESSAGE_SIZE);
  if (FAILED(hr)) {
    if (pFailed) *pFailed = XuStep::Set;
    return hr;
  }
  tessera::port::Pause(0);
  // The reply lands on top of the request.
  return XuReadReply(device, msg, bOpcode, bSelector, pFailed);
}
// Completion exchange (opcodes 7, 10): set, the "Sent XU_OPCODE_IMGUPD_DONE"
// line with `context`, clear, get from XU_SELECTOR_STATUS, opcode test.
HRESULT XuExchangeCompletion(CPanoVideoCaptureDevice& device, XuMessage& msg, const char* context,
                             XuStep* pFailed = nullptr);

// A sender's result: the exchange's failure, or else the camera's status.
inline HRESULT XuReplyResult(HRESULT hrExchange, const XuMessage& reply) {
  return FAILED(hrExchange) ? hrExchange : reply.Status();
}
