// What answers behind the virtual camera filter: a source of extension-unit
// control transfers. The emulator is one; a recorded session can be another.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "Options.h"

namespace tessera::camera {

class ICameraSource {
 public:
  virtual ~ICameraSource() = default;
  // One control transfer of the extension unit: a set hands over `length`
  // bytes on `selector`, a get fills them; `*returned` is the count given back.
  virtual HRESULT Transfer(ULONG selector, bool isSet, BYTE* data, ULONG length, ULONG* returned) = 0;
  // The auto-update notification enabled for `event`, or disabled.
  virtual void Notification(bool enable, HANDLE event) = 0;
  // The extension unit's node object is being made; a failure fails it.
  virtual HRESULT Open() { return S_OK; }
};

// One registered camera, as the filter learns it from the device's properties.
struct CameraInstance {
  std::string devicePath;
  tessera::emulator::Model model = tessera::emulator::Model::A;
  std::string stateFolder;
  std::string recording;  // a recorded session to answer from (docs/recording.md)
};

// Makes the source for an instance; null with a message when it cannot.
using CameraSourceFactory = std::shared_ptr<ICameraSource> (*)(const CameraInstance& instance, std::string* error);

// The process's cameras: one source per device path, shared by every filter
// bound to that device, so that state lasts from one call to the next.
std::shared_ptr<ICameraSource> AcquireCamera(const CameraInstance& instance, std::string* error);
// Drops the source of a device path, so that the next filter makes a new one.
void ForgetCamera(const std::string& devicePath);
// Another kind of source for the cameras made from now on (null: the emulator).
void SetCameraSourceFactory(CameraSourceFactory factory);

}  // namespace tessera::camera
