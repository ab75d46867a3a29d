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

// Every field of the message, named once for the library and the emulator:
// where it lies, by the exchange that carries it. Multi-byte fields are
// little-endian (XuMessage's Le32).
// The head of every message.
constexpr size_t XU_FIELD_LENGTH = 0;  // bLength
constexpr size_t XU_FIELD_OPCODE = 1;  // bOpcode
constexpr size_t XU_FIELD_LAST = 2;    // bLast: the last packet or section
constexpr size_t XU_FIELD_PARAM = 3;   // bParam: a sequence number or a sub-command
// Every reply: the camera's signed status, bytes 4-7.
constexpr size_t XU_FIELD_STATUS = 4;
// The status reply (XU_OPCODE_IMGUPD_STATUS), one byte each.
constexpr size_t XU_STATUS_CAMERA = 5;   // the camera's status
constexpr size_t XU_STATUS_RESULT = 6;   // the update's result
constexpr size_t XU_STATUS_PERCENT = 9;  // the update's progress
constexpr size_t XU_STATUS_MODEL = 40;   // the model byte
// The information request of a push (XU_OPCODE_IMGUPD_INFO) and of a pull
// (XU_OPCODE_IMGUPD_GET_INFO), and the pull's information reply.
constexpr size_t XU_INFO_PACKETS = 8;     // a push: its packet count, the low byte
constexpr size_t XU_INFO_PULL_KIND = 9;   // a pull: what it asks for (XU_PULL_KIND_*)
constexpr size_t XU_INFO_SIZE = 12;       // bytes 12-15: a push's size; in the pull's reply, the file's
constexpr size_t XU_INFO_NAME = 16;       // bytes 16-51: a section of the name a pull of kind 2 asks for
constexpr size_t XU_INFO_NAME_BYTES = 36;
// Both done requests (XU_OPCODE_IMGUPD_DONE, XU_OPCODE_IMGUPD_GET_DONE).
constexpr size_t XU_DONE_CODE = 8;   // XU_DONE_CODE_VALUE
constexpr size_t XU_DONE_PARAM = 9;  // the done parameter
constexpr size_t XU_DONE_MARK = 10;  // bytes 10-11, both XU_DONE_MARK_VALUE
constexpr uint8_t XU_DONE_CODE_VALUE = 0xFD;
constexpr uint8_t XU_DONE_MARK_VALUE = 0xFF;
// A system command (XU_OPCODE_IMGUPD_NET_INFO): its argument, bytes 8-11;
// its text at XU_TEXT_OFFSET.
constexpr size_t XU_SYSCMD_ARGUMENT = 8;
static_assert(XU_INFO_NAME + XU_INFO_NAME_BYTES == XU_MESSAGE_SIZE, "a name section fills the message");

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

  uint8_t& bLength() { return raw[XU_FIELD_LENGTH]; }
  uint8_t& bOpcode() { return raw[XU_FIELD_OPCODE]; }
  uint8_t& bLast() { return raw[XU_FIELD_LAST]; }
  uint8_t& bParam() { return raw[XU_FIELD_PARAM]; }
  uint8_t bLength() const { return raw[XU_FIELD_LENGTH]; }
  uint8_t bOpcode() const { return raw[XU_FIELD_OPCODE]; }

  void SetLe32(size_t offset, uint32_t v) { WriteLe32(raw + offset, v); }
  uint32_t Le32(size_t offset) const { return ReadLe32(raw + offset); }
  // The camera's signed status in a reply.
  int32_t Status() const { return static_cast<int32_t>(Le32(XU_FIELD_STATUS)); }
};
static_assert(sizeof(XuMessage) == XU_MESSAGE_SIZE, "the message is 52 bytes on the wire");
