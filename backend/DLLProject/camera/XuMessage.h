// The 52-byte message exchanged with the camera's extension unit: its layout,
// opcodes and selectors. A leaf: fixed-width types, no platform header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "camera/ByteOrder.h"

constexpr size_t XU_MESSAGE_SIZE = 52;
constexpr size_t XU_PAYLOAD_OFFSET = 4;
constexpr size_t XU_PUSH_DATA_BYTES = 48;  // bytes 4-51 of a push data packet
constexpr size_t XU_PULL_DATA_OFFSET = 8;
constexpr size_t XU_PULL_DATA_BYTES = 44;  // bytes 8-51 of a pull data reply
static_assert(XU_PAYLOAD_OFFSET + XU_PUSH_DATA_BYTES == XU_MESSAGE_SIZE, "push packet fills the message");
static_assert(XU_PULL_DATA_OFFSET + XU_PULL_DATA_BYTES == XU_MESSAGE_SIZE, "pull packet fills the message");
// The text of a system command (the clock, a pass code) starts at byte 12; a
// pass code fills bytes 12-27, with its length in units in byte 0.
constexpr size_t XU_TEXT_OFFSET = 12;
constexpr size_t XU_PASSCODE_FIELD = 16;

enum : uint8_t {
  XU_OPCODE_IMGUPD_INFO = 5,
  XU_OPCODE_IMGUPD_DATA = 6,
  XU_OPCODE_IMGUPD_DONE = 7,
  XU_OPCODE_IMGUPD_GET_INFO = 8,
  XU_OPCODE_IMGUPD_GET_DATA = 9,
  XU_OPCODE_IMGUPD_GET_DONE = 10,
  XU_OPCODE_IMGUPD_NET_INFO = 13,
  XU_OPCODE_IMGUPD_STATUS = 15,
};

// Sub-commands of XU_OPCODE_IMGUPD_NET_INFO, carried in bParam.
enum : uint8_t {
  XU_SYSCMD_SET_TIME = 0,
  XU_SYSCMD_VERIFY_PASSCODE = 2,
  XU_SYSCMD_SET_PASSCODE = 3,
  XU_SYSCMD_START_SOFT_UPDATE = 4,
  XU_SYSCMD_WRITE_DEBUG_LOGS = 5,
  XU_SYSCMD_TOGGLE_SSL = 6,
};

// What a pull asks for, in byte 9 of its info request.
enum : uint8_t {
  XU_PULL_KIND_FILE = 0,
  XU_PULL_KIND_DEBUG = 1,
  XU_PULL_KIND_ARB = 2,  // a file the request names
  XU_PULL_KIND_SYSINFO = 3,
};

// Replies of notified and completion exchanges are read from here.
constexpr uint8_t XU_SELECTOR_STATUS = 1;

// A request goes to selector opcode + 1.
inline uint8_t OpcodeToSelector(uint8_t bOpcode) { return static_cast<uint8_t>(bOpcode + 1); }

struct XuMessage {
  uint8_t raw[XU_MESSAGE_SIZE];

  XuMessage() { Clear(); }
  void Clear() { std::memset(raw, 0, sizeof raw); }

  uint8_t& bLength() { return raw[0]; }
  uint8_t& bOpcode() { return raw[1]; }
  uint8_t& bLast() { return raw[2]; }
  uint8_t& bParam() { return raw[3]; }
  uint8_t bLength() const { return raw[0]; }
  uint8_t bOpcode() const { return raw[1]; }

  void SetLe32(size_t offset, uint32_t v) { WriteLe32(raw + offset, v); }
  uint32_t Le32(size_t offset) const { return ReadLe32(raw + offset); }
  // The camera's signed status in bytes 4-7 of a reply.
  int32_t Status() const { return static_cast<int32_t>(Le32(4)); }
};
static_assert(sizeof(XuMessage) == XU_MESSAGE_SIZE, "the message is 52 bytes on the wire");
