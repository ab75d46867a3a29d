// Cameras registered from a recorded session (docs/recording.md).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "CameraSource.h"

namespace tessera::camera {

struct RecordedCamera {
  std::string devicePath;  // as recorded
  tessera::emulator::Model model;
};

// Loads the recording afresh (a replay starts from its first exchange) and
// lists its cameras; false with the reason for a missing, damaged or newer
// file, or one without a camera of a supported model.
bool LoadRecording(const std::string& path, std::vector<RecordedCamera>* cameras, std::string* error);
// The source of an instance registered from a recording.
std::shared_ptr<ICameraEndpoint> MakeReplaySource(const CameraInstance& instance, std::string* error);
// Forgets the loaded recordings.
void ResetRecordings();

}  // namespace tessera::camera
