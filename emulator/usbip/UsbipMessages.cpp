/*
 * Turns USB/IP messages from bytes into structs and back. The packers build a message by
 * appending, so the order of the Put calls is the wire layout. Operation messages come first on a
 * connection; after an import the two sides exchange URB messages, whose headers are 48 bytes in
 * both directions. Nothing here keeps state or touches a socket.
 */
#include "usbip/UsbipMessages.h"

#include <algorithm>
#include <cstring>

namespace tessera::usbip {
namespace {

uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t Be32(const uint8_t* p) {
  // The cast comes before the shift: a byte of 0x80 or more promoted to int would not fit when
  // moved up 24 bits.
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
         p[3];
}
void Put16(std::vector<uint8_t>& v, uint16_t x) {
  v.push_back(static_cast<uint8_t>(x >> 8));
  v.push_back(static_cast<uint8_t>(x));
}
void Put32(std::vector<uint8_t>& v, uint32_t x) {
  for (int shift = 24; shift >= 0; shift -= 8) v.push_back(static_cast<uint8_t>(x >> shift));
}
// A NUL-padded text field of fixed width.
void PutText(std::vector<uint8_t>& v, const std::string& s, size_t width) {
  // One byte is kept for the NUL: a 40-character bus id in its 32-byte field is cut to 31.
  size_t n = std::min(s.size(), width - 1);
  v.insert(v.end(), s.begin(), s.begin() + static_cast<std::ptrdiff_t>(n));
  v.insert(v.end(), width - n, 0);
}

// Writes 312 bytes: 288 of text, 12 for the three 32-bit fields, 6 for the ids and 6 single bytes.
// Only the number of interfaces is included, and an import reply ends here.
void PutDevice(std::vector<uint8_t>& v, const ExportedDevice& d) {
  PutText(v, d.path, 256);
  PutText(v, d.busId, kBusIdSize);
  Put32(v, d.busNum);
  Put32(v, d.devNum);
  Put32(v, d.speed);
  Put16(v, d.idVendor);
  Put16(v, d.idProduct);
  Put16(v, d.bcdDevice);
  v.push_back(d.deviceClass);
  v.push_back(d.deviceSubClass);
  v.push_back(d.deviceProtocol);
  v.push_back(d.configurationValue);
  v.push_back(d.numConfigurations);
  v.push_back(static_cast<uint8_t>(d.interfaces.size()));
}

}  // namespace

bool ParseOpHeader(const uint8_t* p, size_t n, OpHeader* out) {
  if (n < kOpHeaderSize) return false;
  out->version = Be16(p);
  out->code = Be16(p + 2);
  out->status = Be32(p + 4);
  return true;
}

std::vector<uint8_t> PackOpHeader(uint16_t code, uint32_t status) {
  std::vector<uint8_t> v;
  Put16(v, kVersion);
  Put16(v, code);
  Put32(v, status);
  return v;
}

// The field need not hold a NUL: 32 nonzero bytes give an id of 32 characters.
std::string ParseImportBusId(const uint8_t* p, size_t n) {
  size_t len = 0;
  while (len < n && len < kBusIdSize && p[len]) ++len;
  return std::string(reinterpret_cast<const char*>(p), len);
}

std::vector<uint8_t> PackDevlistReply(const std::vector<ExportedDevice>& devices) {
  std::vector<uint8_t> v = PackOpHeader(kOpRepDevlist, 0);
  Put32(v, static_cast<uint32_t>(devices.size()));
  for (const ExportedDevice& d : devices) {
    PutDevice(v, d);
    for (const auto& i : d.interfaces) {
      v.push_back(i.cls);
      v.push_back(i.subClass);
      v.push_back(i.protocol);
      v.push_back(0);
    }
  }
  return v;
}

std::vector<uint8_t> PackImportReply(const ExportedDevice* device) {
  std::vector<uint8_t> v = PackOpHeader(kOpRepImport, device ? 0 : 1);
  if (device) PutDevice(v, *device);
  return v;
}

bool ParseUrbCommand(const uint8_t* p, size_t n, UrbCommand* out) {
  if (n < kUrbHeaderSize) return false;
  out->command = Be32(p);
  out->seqnum = Be32(p + 4);
  out->devid = Be32(p + 8);
  out->direction = Be32(p + 12);
  out->ep = Be32(p + 16);
  // The two commands share the first 20 bytes; from there the same offsets mean different things.
  if (out->command == kCmdSubmit) {
    out->transferFlags = Be32(p + 20);
    out->transferLength = Be32(p + 24);
    out->startFrame = static_cast<int32_t>(Be32(p + 28));
    out->numberOfPackets = static_cast<int32_t>(Be32(p + 32));
    out->interval = static_cast<int32_t>(Be32(p + 36));
    // Copied raw, as these 8 bytes are little endian and ParseSetup takes them apart.
    std::memcpy(out->setup, p + 40, 8);
    return true;
  }
  if (out->command == kCmdUnlink) {
    out->unlinkSeqnum = Be32(p + 20);
    return true;
  }
  return false;
}

// Low byte first: 34 00 in the last two bytes is a length of 0x0034, or 52.
SetupPacket ParseSetup(const uint8_t s[8]) {
  return SetupPacket{s[0], s[1], static_cast<uint16_t>(s[2] | s[3] << 8), static_cast<uint16_t>(s[4] | s[5] << 8),
                     static_cast<uint16_t>(s[6] | s[7] << 8)};
}

std::vector<uint8_t> PackRetSubmit(uint32_t seqnum, int32_t status, const std::vector<uint8_t>& data,
                                   uint32_t actualLength) {
  std::vector<uint8_t> v;
  Put32(v, kRetSubmit);
  Put32(v, seqnum);
  Put32(v, 0);  // devid, direction and ep are not repeated in a reply
  Put32(v, 0);
  Put32(v, 0);
  Put32(v, static_cast<uint32_t>(status));
  // Passed apart from the data, since an OUT transfer reports a count but sends no bytes back.
  Put32(v, actualLength);
  Put32(v, 0);  // start frame
  Put32(v, 0);  // number of packets: none, not an isochronous transfer
  Put32(v, 0);           // error count
  v.insert(v.end(), 8, 0);
  v.insert(v.end(), data.begin(), data.end());
  return v;
}

std::vector<uint8_t> PackRetUnlink(uint32_t seqnum, int32_t status) {
  std::vector<uint8_t> v;
  Put32(v, kRetUnlink);
  Put32(v, seqnum);
  Put32(v, 0);
  Put32(v, 0);
  Put32(v, 0);
  Put32(v, static_cast<uint32_t>(status));
  // Pads the six words above, 24 bytes, to the 48 of a URB header.
  v.insert(v.end(), 24, 0);
  return v;
}

}  // namespace tessera::usbip
