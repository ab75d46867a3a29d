// The recorder's side of the tap: one recording for the process, kept as
// Linux keeps it (SessionRecorder), which the wrappers of ComTap.cpp feed.
#pragma once

#include <windows.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "recording/SessionFile.h"
#include "recording/SessionRecorder.h"

namespace tessera::cli {

using Clock = std::chrono::steady_clock;

// One recording for the process, kept as Linux keeps it (SessionRecorder).
// What the DLL sees never depends on it: the thread's last error is kept
// across every write.
class Recorder {
 public:
  void Start(const std::string& path, const std::string& host, const std::string& library) {
    m_session.Start(path, host, library);
  }
  // The device's index; a new identity joins at the end.
  int Device(const std::string& path) {
    return m_session.Device(path, [&path] {
      tessera::recording::DeviceIdentity d;
      d.displayName = path;
      tessera::recording::UsbIdsFromPath(path, &d.usbVendor, &d.usbProduct);
      d.model = tessera::recording::ModelOf(d.usbVendor, d.usbProduct);
      return d;
    });
  }
  bool NeedsTopology(int device) {
    bool needs = false;
    m_session.ReadDevice(device, [&needs](const tessera::recording::DeviceIdentity& d) { needs = d.nodes.empty(); });
    return needs;
  }
  void SetTopology(int device, std::vector<std::string> pins, std::vector<std::string> nodes) {
    m_session.UpdateDevice(device, [&](tessera::recording::DeviceIdentity& d) {
      d.pins = std::move(pins);
      d.nodes = std::move(nodes);
    });
  }
  void NoteExtensionUnit(int device, uint32_t node) { m_session.NoteExtensionUnit(device, node); }
  void Add(int device, tessera::recording::Entry entry, Clock::time_point began, Clock::time_point ended) {
    m_session.Add(0, device, std::move(entry), began, ended);
  }
  void Flush() {
    DWORD lastError = GetLastError();
    m_session.Flush();
    SetLastError(lastError);
  }
  std::string Finish() {
    DWORD lastError = GetLastError();
    std::string error = m_session.Finish();
    SetLastError(lastError);
    return error;
  }

 private:
  tessera::recording::SessionRecorder m_session;
};

// The process's recorder.
Recorder& TheRecorder();

// The DLL's version, from its version resource, as the library of the recording.
std::string LibraryVersion(HMODULE module);


}  // namespace tessera::cli
