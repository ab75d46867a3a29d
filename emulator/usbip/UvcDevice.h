// The emulated camera as a USB device: its descriptors (a high-speed UVC 1.1
// camera whose video-control interface is interface 3, with the extension
// unit of 16 controls), and the answers to the control requests a host and
// uvcvideo send to endpoint 0. The extension unit's GET_CUR and SET_CUR
// reach the transport, so the camera behind this door is the one behind the
// other two.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "EmulatorEndpoint.h"
#include "Options.h"
#include "Transport.h"
#include "camera/Protocol.h"
#include "usbip/UsbipMessages.h"

namespace tessera::usbip {

// The USB-level faults, on top of the transport's own.
struct UsbFaults {
  unsigned controlLength = tessera::camera::kControlLength;  // what GET_LEN answers for every extension-unit control
  struct Stall {
    int request;   // the k-th SET_CUR of the extension unit (from 1) stalls ...
    uint8_t code;  // ... and the request-error-code control then says this
  };
  std::vector<Stall> stalls;
  int setupStallCode = -1;      // >= 0: GET_LEN and GET_INFO of the extension unit stall with this code
  int silentAt = 0;             // the k-th SET_CUR is answered only after silentMs
  unsigned silentMs = 0;
  int vanishAtSetup = 0;        // the device goes, unanswering, at the first GET_LEN of this selector
  int detachAfter = 0;          // the device goes away once the reply to the k-th SET_CUR is read
};

// Unit and terminal ids of the camera's video function.
constexpr uint8_t kControlInterface = tessera::camera::kModelA.controlInterface;  // the same for every product
constexpr uint8_t kStreamingInterface = 4;
constexpr uint8_t kCameraTerminalId = 1;
constexpr uint8_t kProcessingUnitId = 2;
constexpr uint8_t kExtensionUnitId = 6;
constexpr uint8_t kOutputTerminalId = 7;
constexpr uint8_t kInterruptEndpoint = 0x83;
constexpr uint8_t kBulkEndpoint = 0x82;
constexpr unsigned kExtensionControls = tessera::camera::kLastSelector;

std::vector<uint8_t> DeviceDescriptor(emulator::Model model);
std::vector<uint8_t> ConfigurationDescriptor();
ExportedDevice Exported(emulator::Model model, const std::string& busId);

// What endpoint 0 answers to one control transfer.
struct ControlReply {
  int32_t status = 0;         // 0, or -EPIPE for a stall
  std::vector<uint8_t> data;  // IN: the bytes returned
  uint32_t actualLength = 0;  // OUT: the bytes taken
  unsigned delayMs = 0;       // the answer is held back this long
  bool detach = false;        // the device goes once this answer is given
  bool unanswered = false;    // ... or before any answer
};

class UvcDevice {
 public:
  UvcDevice(emulator::Options options, UsbFaults faults);

  bool Ready() const { return m_camera->Transport().Ready(); }
  std::string StateError() const { return m_camera->Transport().StateError(); }
  std::vector<std::string> Violations() const { return m_camera->Transport().Violations(); }
  std::vector<std::string> TakeViolations() { return m_camera->Transport().TakeViolations(); }
  uint64_t ViolationCount() const { return m_camera->Transport().ViolationCount(); }
  emulator::Model GetModel() const { return m_camera->Transport().GetModel(); }

  ControlReply Control(const SetupPacket& setup, const std::vector<uint8_t>& out);

 private:
  ControlReply Standard(const SetupPacket& s);
  ControlReply ControlInterfaceRequest(const SetupPacket& s, const std::vector<uint8_t>& out);
  ControlReply StreamingRequest(const SetupPacket& s, const std::vector<uint8_t>& out);
  ControlReply ExtensionUnit(const SetupPacket& s, const std::vector<uint8_t>& out);
  ControlReply Stall(uint8_t code);
  ControlReply In(std::vector<uint8_t> data, uint16_t length);

  std::shared_ptr<emulator::EmulatorEndpoint> m_camera;  // the one emulator adapter
  UsbFaults m_faults;
  std::mutex m_lock;
  uint8_t m_requestError = 0;  // the request-error-code control's value
  int m_sets = 0;
  std::vector<uint8_t> m_probe, m_commit;
};

}  // namespace tessera::usbip
