// A software camera registered with the Linux platform layer as a virtual
// video-input device: the transport of Transport.h behind the platform's
// extension-unit endpoint.
#pragma once

#include <string>
#include <vector>

#include "Options.h"
#include "Transport.h"
#include "platform/posix/Devices.h"

namespace tessera::emulator {

class CameraEmulator : public tessera::platform::IXuEndpoint {
 public:
  explicit CameraEmulator(Options options = {});
  ~CameraEmulator() override;

  // Appears among the video-input devices until Unplug or destruction.
  // False, and nothing registered, when the state folder could not be read.
  bool Plug();
  void Unplug();
  // Why the state folder could not be read or could not keep a change.
  std::string StateError() const { return m_transport.StateError(); }

  HRESULT Property(ULONG selector, bool isSet, ULONG nodeId, BYTE* buffer, ULONG len,
                   ULONG* returned) override;
  HRESULT Notification(bool enable, HANDLE event) override;

  std::vector<std::string> Violations() const { return m_transport.Violations(); }
  std::vector<TranscriptEntry> Transcript() const { return m_transport.Transcript(); }
  void ClearTranscript() { m_transport.ClearTranscript(); }
  std::vector<uint8_t> PendingImage() const { return m_transport.PendingImage(); }
  std::vector<uint8_t> AppliedImage() const { return m_transport.AppliedImage(); }
  std::string ClockText() const { return m_transport.ClockText(); }
  bool Ssl() const { return m_transport.Ssl(); }
  static std::u16string DisplayName(Model model);

 private:
  Model m_model;
  XuTransport m_transport;
  int m_deviceId = 0;
};

}  // namespace tessera::emulator
