// The three exchange forms every sender uses, over the device's channel.
#pragma once

#include "device/XuChannel.h"
#include "camera/XuMessage.h"

// Which step ended an exchange that failed.
enum class XuStep { None, Set, Get, Opcode };

// Notified exchange (opcodes 5, 8, 13, 15): set, wait on the device's event,
// clear, get from XU_SELECTOR_STATUS, opcode test.
HRESULT XuExchangeNotified(CPanoVideoCaptureDevice& device, XuMessage& msg, XuStep* pFailed = nullptr);
// Data-packet exchange (opcodes 6, 9): set, yield, get from the request's own
// selector into the uncleared buffer, opcode test.
HRESULT XuExchangeDataPacket(CPanoVideoCaptureDevice& device, XuMessage& msg, XuStep* pFailed = nullptr);
// Completion exchange (opcodes 7, 10): set, the "Sent XU_OPCODE_IMGUPD_DONE"
// line with `context`, clear, get from XU_SELECTOR_STATUS, opcode test.
HRESULT XuExchangeCompletion(CPanoVideoCaptureDevice& device, XuMessage& msg, const char* context,
                             XuStep* pFailed = nullptr);

// A sender's result: the exchange's failure, or else the camera's status.
inline HRESULT XuReplyResult(HRESULT hrExchange, const XuMessage& reply) {
  return FAILED(hrExchange) ? hrExchange : reply.Status();
}
