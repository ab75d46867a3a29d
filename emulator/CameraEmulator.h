// A software camera: the camera's end of the 52-byte extension-unit protocol,
// registered with the Linux platform layer as a virtual video-input device.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/posix/Devices.h"

namespace tessera::emulator {

enum class Model { A, B, C };

// What to do to one request (the k-th set, counting from 1).
enum class FaultKind { FailSet, FailGet, WrongOpcode, NegativeStatus, ShortData };
struct Fault {
  int request;
  FaultKind kind;
};

struct Options {
  Model model = Model::A;
  std::string stateDir;           // empty: nothing is kept between runs
  std::string initialPasscode = "0000";  // the camera's factory setting
  unsigned latencyMs = 0;         // added to every control transfer
  std::vector<Fault> faults;
  int unplugAt = 0;               // from this request on the camera is gone (0: never)
};

struct TranscriptEntry {
  bool isSet;
  uint32_t selector;
  std::vector<uint8_t> bytes;
};

class CameraEmulator : public tessera::platform::IXuEndpoint {
 public:
  explicit CameraEmulator(Options options = {});
  ~CameraEmulator() override;

  // Appears among the video-input devices until Unplug or destruction.
  void Plug();
  void Unplug();

  HRESULT Property(ULONG selector, bool isSet, ULONG nodeId, BYTE* buffer, ULONG len,
                   ULONG* returned) override;
  HRESULT Notification(bool enable, HANDLE event) override;

  std::vector<std::string> Violations() const;
  std::vector<TranscriptEntry> Transcript() const;
  void ClearTranscript();
  std::vector<uint8_t> PendingImage() const;
  std::vector<uint8_t> AppliedImage() const;
  std::string ClockText() const;
  bool Ssl() const;
  static std::u16string DisplayName(Model model);

 private:
  struct PushSession {
    bool active = false;
    uint32_t size = 0;
    uint32_t nextSeq = 0;
    std::vector<uint8_t> data;
  };
  struct PullSession {
    bool active = false;
    std::string name;
    std::vector<uint8_t> data;
    uint32_t sent = 0;
    uint32_t nextSeq = 0;
  };

  void Handle(const uint8_t* request, uint8_t* reply, uint32_t* replySelector);
  int32_t HandleSystemCommand(const uint8_t* m);
  void HandleStatus(uint8_t* reply);
  bool FindFile(int kind, const std::string& name, std::vector<uint8_t>& out) const;
  std::string SysInfo() const;
  void Violation(const std::string& what);
  void Load();
  void Save() const;
  static std::string Digest(const std::string& text);

  Options m_options;
  mutable std::mutex m_lock;
  int m_deviceId = 0;
  int m_requests = 0;
  bool m_replyPending = false;
  uint32_t m_replySelector = 0;
  uint8_t m_reply[52] = {};
  const Fault* m_currentFault = nullptr;
  std::vector<std::string> m_violations;
  std::vector<TranscriptEntry> m_transcript;

  PushSession m_push;
  PullSession m_pull;
  std::vector<uint8_t> m_pending, m_applied;
  int m_updatePercent = -1;  // -1: no update running
  std::string m_clock = "unset";
  std::string m_passcodeDigest;
  bool m_ssl = false;
  unsigned m_debugLogGeneration = 0;
};

}  // namespace tessera::emulator
