// The USB/IP wire format: the operation messages of the device list and the
// import, and the URB messages that follow an import. Every field is big
// endian except the setup packet, which travels in USB order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tessera::usbip {

constexpr uint16_t kVersion = 0x0111;
constexpr uint16_t kOpReqDevlist = 0x8005;
constexpr uint16_t kOpRepDevlist = 0x0005;
constexpr uint16_t kOpReqImport = 0x8003;
constexpr uint16_t kOpRepImport = 0x0003;

constexpr uint32_t kCmdSubmit = 1;
constexpr uint32_t kCmdUnlink = 2;
constexpr uint32_t kRetSubmit = 3;
constexpr uint32_t kRetUnlink = 4;

constexpr uint32_t kDirOut = 0;
constexpr uint32_t kDirIn = 1;

constexpr size_t kOpHeaderSize = 8;
constexpr size_t kBusIdSize = 32;
constexpr size_t kUrbHeaderSize = 48;
constexpr uint32_t kSpeedHigh = 3;

// The header every operation message starts with.
struct OpHeader {
  uint16_t version = 0;
  uint16_t code = 0;
  uint32_t status = 0;
};

// What the device list and the import reply say about the device.
struct ExportedDevice {
  std::string path;   // the sysfs path a kernel server would give; informative
  std::string busId;  // "1-1"
  uint32_t busNum = 1, devNum = 1, speed = kSpeedHigh;
  uint16_t idVendor = 0, idProduct = 0, bcdDevice = 0;
  uint8_t deviceClass = 0, deviceSubClass = 0, deviceProtocol = 0;
  uint8_t configurationValue = 1, numConfigurations = 1;
  struct Interface {
    uint8_t cls, subClass, protocol;
  };
  std::vector<Interface> interfaces;
};

// A USBIP_CMD_SUBMIT or USBIP_CMD_UNLINK header.
struct UrbCommand {
  uint32_t command = 0, seqnum = 0, devid = 0, direction = 0, ep = 0;
  // CMD_SUBMIT
  uint32_t transferFlags = 0, transferLength = 0;
  int32_t startFrame = 0, numberOfPackets = 0, interval = 0;
  uint8_t setup[8] = {};
  // CMD_UNLINK
  uint32_t unlinkSeqnum = 0;
};

// The fields of a control transfer's setup packet.
struct SetupPacket {
  uint8_t requestType, request;
  uint16_t value, index, length;
};

bool ParseOpHeader(const uint8_t* p, size_t n, OpHeader* out);
std::vector<uint8_t> PackOpHeader(uint16_t code, uint32_t status);
// The bus id of an OP_REQ_IMPORT, after its header: up to the first NUL.
std::string ParseImportBusId(const uint8_t* p, size_t n);
// OP_REP_DEVLIST with one device and its interfaces.
std::vector<uint8_t> PackDevlistReply(const std::vector<ExportedDevice>& devices);
// OP_REP_IMPORT: status 0 with the device, or a failure status alone.
std::vector<uint8_t> PackImportReply(const ExportedDevice* device);

// False when the header's command is neither CMD_SUBMIT nor CMD_UNLINK.
bool ParseUrbCommand(const uint8_t* p, size_t n, UrbCommand* out);
SetupPacket ParseSetup(const uint8_t setup[8]);
// USBIP_RET_SUBMIT: `status` 0 or a negative errno; `data` follows for an IN transfer.
std::vector<uint8_t> PackRetSubmit(uint32_t seqnum, int32_t status, const std::vector<uint8_t>& data,
                                   uint32_t actualLength);
// USBIP_RET_UNLINK: -ECONNRESET when the URB was unlinked, 0 when it had completed.
std::vector<uint8_t> PackRetUnlink(uint32_t seqnum, int32_t status);

}  // namespace tessera::usbip
