// Recording a camera session and replaying it as a camera, at the point where
// the layer hands out the extension unit's control object. Real (V4L2) and
// virtual cameras are recorded alike; a recording registers as a virtual
// camera. The file format is in docs/recording.md.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/linux/Devices.h"
#include "recording/SessionPlayer.h"

namespace tessera::platform {

// ---- recording ---------------------------------------------------------------
// The layer records when TESSERA_RECORD names a file, from the first device
// enumeration on; the file is written whenever an extension-unit control is
// released and when the process ends. A recording never changes what the
// layer answers.

// Names the host in recordings, e.g. "tessera 1.0.0".
TESSERA_PLATFORM_CXX void SetRecordingHost(const std::string& host);
// Starts a new recording into `path` (ending one in progress without writing it).
TESSERA_PLATFORM_CXX void StartRecording(const std::string& path);
// Writes the recording and ends it. Returns why the file could not be
// written, or an empty text (also when nothing was being recorded).
TESSERA_PLATFORM_CXX std::string FinishRecording();

// ---- replay ------------------------------------------------------------------
using ReplayOptions = tessera::recording::PlayerOptions;

// The devices of a recording, registered as virtual cameras that answer
// from it. Destroying it unregisters them.
class TESSERA_PLATFORM_CXX ReplayedCamera {
 public:
  ReplayedCamera(std::shared_ptr<tessera::recording::SessionPlayer> player, std::vector<int> deviceIds);
  ~ReplayedCamera();
  ReplayedCamera(const ReplayedCamera&) = delete;
  ReplayedCamera& operator=(const ReplayedCamera&) = delete;

  // Empty while the host follows the recording, else the report of the
  // first deviation (position, expected and received bytes in hex).
  std::string Deviation() const;
  size_t Played() const;
  size_t Remaining() const;  // recorded exchanges not yet asked for
  const tessera::recording::Session& session() const;

 private:
  std::shared_ptr<tessera::recording::SessionPlayer> m_player;
  std::vector<int> m_deviceIds;
};

// Loads `path` and registers its devices; null with *error on a missing,
// damaged or too new file.
TESSERA_PLATFORM_CXX std::unique_ptr<ReplayedCamera> RegisterRecording(const std::string& path,
                                                                       ReplayOptions options,
                                                                       std::string* error);
// The same for a session already in memory.
TESSERA_PLATFORM_CXX std::unique_ptr<ReplayedCamera> RegisterSession(tessera::recording::Session session,
                                                                     ReplayOptions options, std::string* error);

TESSERA_PLATFORM_CXX std::string GuidText(const Guid& guid);
TESSERA_PLATFORM_CXX bool GuidFromText(const std::string& text, Guid* guid);

namespace detail {
// Notes the devices an enumeration offers as identities of the session.
void NoteEnumerated(const std::vector<DeviceRef>& devices);
// The device behind an extension unit's control object: `device` itself, or
// while recording a copy whose endpoint records every request.
DeviceRef RecordedControl(DeviceRef device, ULONG node);
}  // namespace detail

}  // namespace tessera::platform
