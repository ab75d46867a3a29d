/*
 * Answers the control requests a USB host sends to endpoint 0 of an emulated UVC camera, and
 * builds its descriptors. Control takes the lock and routes each request by type and interface:
 * standard requests, the video-control interface with its extension unit, or the streaming
 * interface with its probe and commit blocks. Extension-unit GET_CUR and SET_CUR go on to the
 * emulated camera, and configured faults can replace, delay or follow the answer. A refusal stalls
 * and leaves its reason in one shared code, which the host can then fetch.
 */
#include "usbip/UvcDevice.h"

#include <cerrno>

namespace tessera::usbip {
namespace {

constexpr uint8_t kSetCur = 0x01, kGetCur = 0x81, kGetMin = 0x82, kGetMax = 0x83, kGetRes = 0x84, kGetLen = 0x85,
                  kGetInfo = 0x86, kGetDef = 0x87;
// Request error codes of the video-control interface.
constexpr uint8_t kErrorInvalidUnit = 5, kErrorInvalidControl = 6, kErrorInvalidRequest = 7,
                  kErrorInvalidValue = 8;
constexpr uint8_t kRequestErrorCodeControl = 2;
constexpr uint8_t kProbeControl = 1, kCommitControl = 2;
constexpr size_t kProbeSize = 34;  // the streaming control of UVC 1.1

// YUY2
constexpr uint8_t kYuy2Guid[16] = {'Y', 'U', 'Y', '2', 0x00, 0x00, 0x10, 0x00,
                                   0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};


void Append(std::vector<uint8_t>& v, std::initializer_list<unsigned> bytes) {
  for (unsigned b : bytes) v.push_back(static_cast<uint8_t>(b));
}
void Le16(std::vector<uint8_t>& v, unsigned x) { Append(v, {x & 0xFF, (x >> 8) & 0xFF}); }
void Le32(std::vector<uint8_t>& v, uint32_t x) { Append(v, {x & 0xFF, (x >> 8) & 0xFF, (x >> 16) & 0xFF, x >> 24}); }
// Overwrites two bytes already in the vector, low byte first, to fill in a length known only once
// the rest is built. The vector must hold at least at + 2 bytes; it is not grown.
void SetLe16(std::vector<uint8_t>& v, size_t at, size_t x) {
  v[at] = static_cast<uint8_t>(x);
  v[at + 1] = static_cast<uint8_t>(x >> 8);
}

// The 34-byte block in wire order: 2 + 2 + 4 bytes, five 16-bit zeros, three 32-bit values and 4
// closing bytes. Format, frame, interval and frame size (640 * 480 * 2 = 614400) must agree with
// ConfigurationDescriptor.
std::vector<uint8_t> DefaultProbe() {
  std::vector<uint8_t> p;
  Le16(p, 0);        // bmHint
  Append(p, {1, 1});  // format 1, frame 1
  Le32(p, 333333);   // 30 frames a second
  Le16(p, 0);
  Le16(p, 0);
  Le16(p, 0);
  Le16(p, 0);
  Le16(p, 0);
  Le32(p, 640 * 480 * 2);  // dwMaxVideoFrameSize
  Le32(p, 512);            // dwMaxPayloadTransferSize
  Le32(p, 48000000);       // dwClockFrequency
  Append(p, {0, 0, 0, 0});
  return p;
}

}  // namespace

// The ids, the class triple 0xEF, 0x02, 0x01 and the release 1.00 are repeated in Exported; change
// them together, or the device list disagrees with endpoint 0.
std::vector<uint8_t> DeviceDescriptor(emulator::Model model) {
  std::vector<uint8_t> d;
  // USB 2.0, a composite device with interface associations, 64-byte endpoint 0, no strings.
  Append(d, {18, 1, 0x00, 0x02, 0xEF, 0x02, 0x01, 64});
  Le16(d, emulator::ProductOf(model).vendorId);
  Le16(d, emulator::ProductOf(model).productId);
  Append(d, {0x00, 0x01, 0, 0, 0, 1});
  return d;
}

// Built front to back with zeros where total lengths belong; SetLe16 fills those in once each
// block is complete. The whole is 230 bytes. Every descriptor begins with its own length, so
// adding a field means changing that first byte too.
std::vector<uint8_t> ConfigurationDescriptor() {
  std::vector<uint8_t> c = {9, 2, 0, 0, 5, 1, 0, 0x80, 250};
  // Interfaces 0 to 2: the camera's other functions, not the video one.
  for (unsigned i = 0; i < 3; ++i) Append(c, {9, 4, i, 0, 0, 0xFF, 0x00, 0x00, 0});
  Append(c, {8, 0x0B, kControlInterface, 2, 0x0E, 0x03, 0x00, 0});  // the video function
  Append(c, {9, 4, kControlInterface, 0, 1, 0x0E, 0x01, 0x00, 0});
  std::vector<uint8_t> units;
  // Camera terminal and processing unit, with no controls of their own.
  Append(units, {18, 0x24, 0x02, kCameraTerminalId, 0x01, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0});
  Append(units, {11, 0x24, 0x05, kProcessingUnitId, kCameraTerminalId, 0, 0, 2, 0, 0, 0});
  Append(units, {27, 0x24, 0x06, kExtensionUnitId});
  // The unit's property set on Windows is its GUID, in descriptor byte order.
  uint8_t guid[16];
  tessera::camera::WriteGuid(guid, tessera::camera::kXuPropertySet);
  units.insert(units.end(), guid, guid + 16);
  // The control count, one input fed by the processing unit, then a two-byte bitmap with all 16
  // bits set, one for each control.
  Append(units, {kExtensionControls, 1, kProcessingUnitId, 2, 0xFF, 0xFF, 0});
  Append(units, {9, 0x24, 0x03, kOutputTerminalId, 0x01, 0x01, 0, kExtensionUnitId, 0});
  std::vector<uint8_t> header = {13, 0x24, 0x01, 0x10, 0x01, 0, 0};
  Le32(header, 48000000);
  Append(header, {1, kStreamingInterface});
  // This length covers the header and the units, not the endpoint descriptors after them: 13 + 18
  // + 11 + 27 + 9 = 78.
  SetLe16(header, 5, header.size() + units.size());
  c.insert(c.end(), header.begin(), header.end());
  c.insert(c.end(), units.begin(), units.end());
  Append(c, {7, 5, kInterruptEndpoint, 0x03, 16, 0, 6});
  Append(c, {5, 0x25, 0x03, 16, 0});
  // One streaming interface: bulk, one uncompressed 640x480 format.
  Append(c, {9, 4, kStreamingInterface, 0, 1, 0x0E, 0x02, 0x00, 0});
  std::vector<uint8_t> vs = {14, 0x24, 0x01, 1, 0, 0, kBulkEndpoint, 0, kOutputTerminalId, 0, 0, 0, 1, 0};
  Append(vs, {27, 0x24, 0x04, 1, 1});
  vs.insert(vs.end(), kYuy2Guid, kYuy2Guid + 16);
  Append(vs, {16, 1, 0, 0, 0, 0});
  Append(vs, {30, 0x24, 0x05, 1, 0});
  Le16(vs, 640);
  Le16(vs, 480);
  Le32(vs, 640 * 480 * 16 * 30);
  Le32(vs, 640 * 480 * 16 * 30);
  Le32(vs, 640 * 480 * 2);
  Le32(vs, 333333);
  Append(vs, {1});
  Le32(vs, 333333);
  SetLe16(vs, 4, vs.size());
  c.insert(c.end(), vs.begin(), vs.end());
  Append(c, {7, 5, kBulkEndpoint, 0x02, 0x00, 0x02, 0});
  SetLe16(c, 2, c.size());
  return c;
}

// The five interface triples follow the order of ConfigurationDescriptor: three vendor ones, video
// control, video streaming.
ExportedDevice Exported(emulator::Model model, const std::string& busId) {
  ExportedDevice d;
  d.path = "/sys/devices/tessera-camera/usb1/" + busId;
  d.busId = busId;
  d.idVendor = emulator::ProductOf(model).vendorId;
  d.idProduct = emulator::ProductOf(model).productId;
  d.bcdDevice = 0x0100;
  d.deviceClass = 0xEF;
  d.deviceSubClass = 0x02;
  d.deviceProtocol = 0x01;
  d.interfaces = {{0xFF, 0, 0}, {0xFF, 0, 0}, {0xFF, 0, 0}, {0x0E, 0x01, 0x00}, {0x0E, 0x02, 0x00}};
  return d;
}

UvcDevice::UvcDevice(emulator::Options options, UsbFaults faults)
    : m_camera(std::make_shared<emulator::EmulatorEndpoint>(std::move(options))), m_faults(faults), m_probe(DefaultProbe()), m_commit(DefaultProbe()) {}

// The code stays until the host reads it, another stall replaces it or a request that resets it
// succeeds; 0 means no reason.
ControlReply UvcDevice::Stall(uint8_t code) {
  m_requestError = code;
  ControlReply r;
  r.status = -EPIPE;
  return r;
}

// A host may ask for less than there is: it can read the first 9 bytes of the configuration, find
// the total of 230 in bytes 2 and 3, and ask again for all of it. Shorter data is not padded.
ControlReply UvcDevice::In(std::vector<uint8_t> data, uint16_t length) {
  if (data.size() > length) data.resize(length);
  ControlReply r;
  r.actualLength = static_cast<uint32_t>(data.size());
  r.data = std::move(data);
  return r;
}

// The lock is held for the whole request, the camera transfer included, so the error code, the
// SET_CUR count and the probe blocks change for one request at a time.
ControlReply UvcDevice::Control(const SetupPacket& s, const std::vector<uint8_t>& out) {
  std::lock_guard<std::mutex> lock(m_lock);
  // Bits 5 and 6 give the type, bits 0 to 4 the recipient: 0x21 is a class request (0x20) to an
  // interface (1).
  uint8_t type = s.requestType & 0x60, recipient = s.requestType & 0x1F;
  if (type == 0x00) return Standard(s);
  if (type != 0x20 || recipient != 0x01) return Stall(kErrorInvalidRequest);
  uint8_t intf = static_cast<uint8_t>(s.index & 0xFF);
  if (intf == kControlInterface) return ControlInterfaceRequest(s, out);
  if (intf == kStreamingInterface) return StreamingRequest(s, out);
  return Stall(kErrorInvalidRequest);
}

ControlReply UvcDevice::Standard(const SetupPacket& s) {
  ControlReply ok;
  switch (s.request) {
    case 0x00:  // GET_STATUS
      return In({0, 0}, s.length);
    case 0x06: {  // GET_DESCRIPTOR
      uint8_t kind = static_cast<uint8_t>(s.value >> 8), index = static_cast<uint8_t>(s.value);
      if (kind == 1) return In(DeviceDescriptor(m_camera->Transport().GetModel()), s.length);
      if (kind == 2 && index == 0) return In(ConfigurationDescriptor(), s.length);
      if (kind == 3 && index == 0) return In({4, 3, 0x09, 0x04}, s.length);  // English (United States)
      return Stall(0);  // no strings, no qualifier, no BOS
    }
    case 0x08:  // GET_CONFIGURATION
      return In({1}, s.length);
    case 0x0A:  // GET_INTERFACE
      return In({0}, s.length);
    case 0x01:  // CLEAR_FEATURE
    case 0x03:  // SET_FEATURE
    case 0x05:  // SET_ADDRESS
    case 0x09:  // SET_CONFIGURATION
      return ok;
    case 0x0B:  // SET_INTERFACE: every interface has alternate setting 0 only
      return s.value == 0 ? ok : Stall(0);
    default:
      return Stall(0);
  }
}

// The index holds the entity in its high byte and the interface in its low one; the value holds
// the selector in its high byte. Index 0x0603 with value 0x0200 is selector 2 of the extension
// unit on interface 3.
ControlReply UvcDevice::ControlInterfaceRequest(const SetupPacket& s, const std::vector<uint8_t>& out) {
  uint8_t entity = static_cast<uint8_t>(s.index >> 8), selector = static_cast<uint8_t>(s.value >> 8);
  if (entity == 0) {
    if (selector != kRequestErrorCodeControl) return Stall(kErrorInvalidControl);
    if (s.request == kGetCur) {
      // Reading the code clears it, so a second read returns 0.
      uint8_t code = m_requestError;
      m_requestError = 0;
      return In({code}, s.length);
    }
    if (s.request == kGetInfo) return In({0x01}, s.length);
    return Stall(kErrorInvalidRequest);
  }
  if (entity == kExtensionUnitId) return ExtensionUnit(s, out);
  if (entity == kCameraTerminalId || entity == kProcessingUnitId || entity == kOutputTerminalId)
    return Stall(kErrorInvalidControl);
  return Stall(kErrorInvalidUnit);
}

ControlReply UvcDevice::StreamingRequest(const SetupPacket& s, const std::vector<uint8_t>& out) {
  uint8_t selector = static_cast<uint8_t>(s.value >> 8);
  if (selector != kProbeControl && selector != kCommitControl) return Stall(kErrorInvalidControl);
  std::vector<uint8_t>& control = selector == kProbeControl ? m_probe : m_commit;
  switch (s.request) {
    case kSetCur:
      // 26 bytes is the block size of UVC 1.0. Such a block is stored with 8 zeros behind it, so
      // the control keeps its 34 bytes.
      if (out.size() < 26) return Stall(kErrorInvalidValue);
      control = out;
      control.resize(kProbeSize);
      m_requestError = 0;
      return ControlReply{0, {}, static_cast<uint32_t>(out.size())};
    case kGetCur: m_requestError = 0; return In(control, s.length);
    case kGetMin:
    case kGetMax:
    case kGetDef: m_requestError = 0; return In(DefaultProbe(), s.length);
    case kGetLen: return In({kProbeSize, 0}, s.length);
    case kGetInfo: return In({0x03}, s.length);
    default: return Stall(kErrorInvalidRequest);
  }
}

// Length, capabilities and limits are answered inside the switch; GET_CUR and SET_CUR leave it for
// the camera transfer below.
ControlReply UvcDevice::ExtensionUnit(const SetupPacket& s, const std::vector<uint8_t>& out) {
  uint8_t selector = static_cast<uint8_t>(s.value >> 8);
  if (selector < 1 || selector > kExtensionControls) return Stall(kErrorInvalidControl);
  const unsigned length = m_faults.controlLength;
  switch (s.request) {
    case kGetLen:
      // Selectors start at 1, so 0 turns this fault off. Clearing it makes the device vanish once,
      // not at every later GET_LEN.
      if (selector == m_faults.vanishAtSetup) {
        m_faults.vanishAtSetup = 0;
        ControlReply gone;
        gone.unanswered = gone.detach = true;
        return gone;
      }
      if (m_faults.setupStallCode >= 0) return Stall(static_cast<uint8_t>(m_faults.setupStallCode));
      m_requestError = 0;
      // Two bytes, low first: a length of 4096 goes out as 0x00, 0x10.
      return In({static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8)}, s.length);
    case kGetInfo:
      if (m_faults.setupStallCode >= 0) return Stall(static_cast<uint8_t>(m_faults.setupStallCode));
      m_requestError = 0;
      return In({0x03}, s.length);  // GET and SET supported
    case kGetMin:
    case kGetMax:
    case kGetRes:
    case kGetDef: m_requestError = 0; return In(std::vector<uint8_t>(length, 0), s.length);
    case kSetCur:
    case kGetCur: break;
    default: return Stall(kErrorInvalidRequest);
  }
  const bool isSet = s.request == kSetCur;
  int k = 0;
  if (isSet) {
    // Counts SET_CUR requests over all selectors, from 1, including those stalled below. With a
    // stall for request 3, the third one ends here and does not reach the camera.
    k = ++m_sets;
    for (const UsbFaults::Stall& st : m_faults.stalls) {
      if (st.request == k) return Stall(st.code);
    }
  }
  std::vector<uint8_t> buffer = isSet ? out : std::vector<uint8_t>(s.length, 0);
  uint32_t returned = 0;
  int32_t r = m_camera->Transfer(selector, isSet, 0, buffer.data(), static_cast<uint32_t>(buffer.size()), &returned);
  ControlReply reply;
  if (r == emulator::kTransferGone) {
    reply.unanswered = true;  // gone before it answered: the host sees the device leave
    reply.detach = true;
    return reply;
  }
  if (r == emulator::kTransferInvalidLength) return Stall(kErrorInvalidValue);
  if (r < 0) return Stall(0);  // a failed transfer: a stall with no reason given
  m_requestError = 0;
  if (isSet) {
    reply.actualLength = static_cast<uint32_t>(out.size());
    // The camera already has the data; only the answer waits. k is at least 1 here, so a silentAt
    // of 0 delays nothing.
    if (k == m_faults.silentAt) reply.delayMs = m_faults.silentMs;
  } else {
    // With detachAfter 2, a successful GET_CUR that follows the second SET_CUR carries the detach.
    reply.data = std::move(buffer);
    reply.actualLength = static_cast<uint32_t>(reply.data.size());
    // Once the host has read the reply to the k-th request.
    if (m_faults.detachAfter && m_sets == m_faults.detachAfter) reply.detach = true;
  }
  return reply;
}

}  // namespace tessera::usbip
