// A software camera registered with the Linux platform layer as a virtual
// video-input device: the emulator's endpoint (EmulatorEndpoint.h) behind
// the platform's extension-unit node.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "EmulatorEndpoint.h"
#include "Options.h"

namespace tessera::emulator {

class CameraEmulator {
 public:
  explicit CameraEmulator(Options options = {});
  ~CameraEmulator();
  CameraEmulator(const CameraEmulator&) = delete;
  CameraEmulator& operator=(const CameraEmulator&) = delete;

  // Appears among the video-input devices until Unplug or destruction.
  // False, and nothing registered, when the state folder could not be read.
  bool Plug();
  void Unplug();
  // Why the state folder could not be read or could not keep a change.
  std::string StateError() const { return Wire().StateError(); }

  // The camera side itself, as the platform holds it while plugged.
  const std::shared_ptr<EmulatorEndpoint>& Endpoint() const { return m_endpoint; }

  std::vector<std::string> Violations() const { return Wire().Violations(); }
  std::vector<TranscriptEntry> Transcript() const { return Wire().Transcript(); }
  void ClearTranscript() { m_endpoint->Transport().ClearTranscript(); }
  uint64_t TransferCount() const { return Wire().TransferCount(); }
  std::vector<uint8_t> PendingImage() const { return Wire().PendingImage(); }
  std::vector<uint8_t> AppliedImage() const { return Wire().AppliedImage(); }
  std::string ClockText() const { return Wire().ClockText(); }
  bool Ssl() const { return Wire().Ssl(); }
  static std::u16string DisplayName(Model model);

 private:
  const XuTransport& Wire() const { return m_endpoint->Transport(); }

  Model m_model;
  std::shared_ptr<EmulatorEndpoint> m_endpoint;
  int m_deviceId = 0;
};

}  // namespace tessera::emulator
