// What answers behind the virtual camera filter: the camera-side endpoint of
// each registered camera. The emulator is one; a recorded session another.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "Options.h"
#include "camera/CameraEndpoint.h"

namespace tessera::camera {

// The camera side of the contract (camera/CameraEndpoint.h): the emulator
// (EmulatorEndpoint.h), or a recorded session.
using tessera::camera::ICameraEndpoint;

// One registered camera, as the filter learns it from the device's properties.
struct CameraInstance {
  std::string devicePath;
  tessera::emulator::Model model = tessera::emulator::Model::A;
  std::string stateFolder;
  std::string recording;  // a recorded session to answer from (docs/recording.md)
};

// Makes the source for an instance; null with a message when it cannot.
using CameraSourceFactory = std::shared_ptr<ICameraEndpoint> (*)(const CameraInstance& instance, std::string* error);

// The process's cameras: one source per device path, shared by every filter
// bound to that device, so that state lasts from one call to the next.
std::shared_ptr<ICameraEndpoint> AcquireCamera(const CameraInstance& instance, std::string* error);
// Drops the source of a device path, so that the next filter makes a new one.
void ForgetCamera(const std::string& devicePath);
// Another kind of source for the cameras made from now on (null: the emulator).
void SetCameraSourceFactory(CameraSourceFactory factory);

}  // namespace tessera::camera
