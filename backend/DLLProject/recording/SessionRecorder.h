// A recording in progress, kept the same way on both systems: identities in
// the order first seen, every exchange with its bytes, result and times
// (spooled beside the file, so memory does not grow with the session), the
// pass-code bytes masked before they are kept anywhere. The Linux layer's
// hook and tessera.exe's COM tap each own one; what the host sees never
// depends on it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "recording/SessionFile.h"

namespace tessera::recording {

class TESSERA_RECORDING_API SessionRecorder {
 public:
  using Clock = std::chrono::steady_clock;

  // Starts a new recording into `path`, ending one in progress without
  // writing it. Each start is a new generation.
  void Start(const std::string& path, const std::string& host, const std::string& library);
  bool Active() const;
  uint64_t Generation() const;
  void SetHost(const std::string& host);  // of the recording in progress

  // The index of the device named `displayName`, its identity made by
  // `identity` when it is new (it joins at the end); -1 when not recording.
  int Device(const std::string& displayName, const std::function<DeviceIdentity()>& identity);
  // Reads a device's identity; false when not recording or no such device.
  bool ReadDevice(int device, const std::function<void(const DeviceIdentity&)>& read) const;
  // Changes a device's identity in place (e.g. its topology, seen later).
  void UpdateDevice(int device, const std::function<void(DeviceIdentity&)>& change);
  // The host opened the extension unit at `node` (its UVC unit id, -1 unknown).
  void NoteExtensionUnit(int device, uint32_t node, int unitId = -1);

  // One exchange of `device`, kept only while recording generation
  // `generation` (0: whichever is in progress).
  void Add(uint64_t generation, int device, Entry entry, Clock::time_point began, Clock::time_point ended);

  // Writes the file if anything changed (for `generation`, 0: whichever).
  void Flush(uint64_t generation = 0);
  // Writes the file and ends the recording; why it could not be written, or
  // empty (also when nothing was being recorded).
  std::string Finish();

 private:
  void WriteLocked();

  mutable std::mutex m_lock;
  bool m_active = false;
  bool m_dirty = false;
  uint64_t m_generation = 0;
  std::string m_path, m_error;
  Session m_session;  // the identities; the exchanges are in m_writer's spool
  std::unique_ptr<SessionWriter> m_writer;
  std::map<uint32_t, bool> m_secretReply;  // a pass-code request awaits its reply
  Clock::time_point m_start;
};

}  // namespace tessera::recording
