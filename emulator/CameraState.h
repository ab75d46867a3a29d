// The camera's inner state and its answer to each request: one handler per
// opcode of the 52-byte protocol (and per sub-command of the system command).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Options.h"
#include "StoredImage.h"

namespace tessera::emulator {

// Camera statuses in reply bytes 4-7.
constexpr int32_t kStatusOk = 0, kStatusRefused = -1, kStatusNotFound = -2, kStatusProtocolError = -3,
                  kStatusStorageError = -4;

// What the camera keeps when it is switched off (and the state store saves).
struct KeptState {
  StoredImage pending, applied;  // the last pushed image; the firmware in use
  std::string clock = "unset";
  std::string passcodeDigest;             // SHA-256 of the pass code, never the pass code
  bool ssl = false;
  unsigned debugLogGeneration = 0;
  int updatePercent = -1;                 // -1: no update running
};

class CameraState {
 public:
  CameraState(Model model, const std::string& initialPasscode,
              std::map<std::string, std::vector<uint8_t>> files = {});

  // Answers one request into `reply` (52 zero bytes on entry) and returns the
  // selector its reply waits on.
  uint32_t Handle(const uint8_t* request, uint8_t* reply);
  // Whether the request can change the kept state (asked before Handle).
  bool MayChangeKept(const uint8_t* request) const;

  void OnViolation(std::function<void(const std::string&)> sink) { m_violation = std::move(sink); }

  // The reply to a status query as the kept state stands, the update not
  // moved on: what the camera says when it could not keep a step.
  void KeptStatus(uint8_t* reply) const;
  KeptState& Kept() { return m_kept; }
  const KeptState& Kept() const { return m_kept; }
  Model GetModel() const { return m_model; }
  static std::string Digest(const std::string& text);

 private:
  using Handler = void (CameraState::*)(const uint8_t* request, uint8_t* reply);
  struct OpcodeEntry {
    uint8_t opcode;
    bool dataPacket;  // the reply lands on the request and is read from its own selector
    bool changesKept;
    Handler handler;
  };
  using SystemHandler = int32_t (CameraState::*)(const std::string& text);
  struct SystemEntry {
    uint8_t subCommand;
    bool changesKept;
    SystemHandler handler;
  };
  static const OpcodeEntry* FindOpcode(uint8_t opcode);
  static const SystemEntry* FindSystemCommand(uint8_t subCommand);

  void OnPushInformation(const uint8_t* m, uint8_t* reply);
  void OnPushData(const uint8_t* m, uint8_t* reply);
  void OnPushDone(const uint8_t* m, uint8_t* reply);
  void OnPullInformation(const uint8_t* m, uint8_t* reply);
  void OnPullData(const uint8_t* m, uint8_t* reply);
  void OnPullDone(const uint8_t* m, uint8_t* reply);
  void OnSystemCommand(const uint8_t* m, uint8_t* reply);
  void OnStatus(const uint8_t* m, uint8_t* reply);

  int32_t OnSetTime(const std::string& text);
  int32_t OnVerifyPasscode(const std::string& text);
  int32_t OnSetPasscode(const std::string& text);
  int32_t OnStartSoftUpdate(const std::string& text);
  int32_t OnWriteDebugLogs(const std::string& text);
  int32_t OnToggleSsl(const std::string& text);

  bool FindFile(int kind, const std::string& name, std::vector<uint8_t>& out) const;
  std::string SysInfo() const;
  void Violation(const std::string& what) const;

  struct PushSession {
    bool active = false;
    uint32_t size = 0;
    uint32_t nextSeq = 0;
    StoredImage data;
  };
  struct PullSession {
    bool active = false;
    std::string name;
    std::vector<uint8_t> data;
    uint32_t sent = 0;
    uint32_t nextSeq = 0;
  };

  static const OpcodeEntry kOpcodes[];
  static const SystemEntry kSystemCommands[];

  Model m_model;
  KeptState m_kept;
  std::map<std::string, std::vector<uint8_t>> m_files;
  PushSession m_push;
  PullSession m_pull;
  std::function<void(const std::string&)> m_violation;
};

}  // namespace tessera::emulator
