// What the camera's extension unit is, beyond the message itself: the
// property set its controls live in, their number and length, the pace of a
// pull, and where a request carries a pass code.
#pragma once

#include <cstddef>
#include <cstdint>

#include "camera/Guid.h"
#include "camera/XuMessage.h"

namespace tessera::camera {

// {6B2D94C7-3EA5-4F1C-8D7A-C5E90B3F2A64}: the extension unit's property set.
constexpr Guid kXuPropertySet = {0x6B2D94C7, 0x3EA5, 0x4F1C, {0x8D, 0x7A, 0xC5, 0xE9, 0x0B, 0x3F, 0x2A, 0x64}};

// Every control of the unit carries one message.
constexpr uint32_t kControlLength = XU_MESSAGE_SIZE;
// Its controls are selectors 1 to 16.
constexpr uint32_t kFirstSelector = 1;
constexpr uint32_t kLastSelector = 16;

// The pause before each packet of a pull: the camera's own pace.
constexpr uint32_t kPullPaceMs = 15;

// A pass-code request (system command, verify or set) holds the secret in
// byte 0 (its length) and in its pass-code field.
constexpr size_t kPassCodeFirst = XU_TEXT_OFFSET;
constexpr size_t kPassCodeEnd = XU_TEXT_OFFSET + XU_PASSCODE_FIELD;  // one past the last byte

constexpr bool IsPassCodeRequest(const uint8_t* data, size_t size) {
  return size >= kPassCodeEnd && data[1] == XU_OPCODE_IMGUPD_NET_INFO &&
         (data[3] == XU_SYSCMD_VERIFY_PASSCODE || data[3] == XU_SYSCMD_SET_PASSCODE);
}
// The bytes of a pass-code request that are secret.
constexpr bool IsPassCodeByte(size_t index) {
  return index == 0 || (index >= kPassCodeFirst && index < kPassCodeEnd);
}
// Zeroes the secret bytes (of those there are), calling `marked(i)` for each.
template <typename Marked>
void MaskPassCode(uint8_t* data, size_t size, Marked marked) {
  for (size_t i = 0; i < size && i < kPassCodeEnd; ++i) {
    if (!IsPassCodeByte(i)) continue;
    data[i] = 0;
    marked(i);
  }
}
inline void MaskPassCode(uint8_t* data, size_t size) {
  MaskPassCode(data, size, [](size_t) {});
}

}  // namespace tessera::camera
