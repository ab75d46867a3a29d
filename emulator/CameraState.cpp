#include "CameraState.h"

#include <cstring>
#include <sstream>

#include "Sha256.h"
#include "camera/XuMessage.h"

namespace tessera::emulator {
namespace {

void PutStatus(uint8_t* reply, int32_t status) { WriteLe32(reply + XU_FIELD_STATUS, static_cast<uint32_t>(status)); }
std::vector<uint8_t> Text(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Bytes 8-11 of the push's done message: its code, the done parameter the
// library sends (12), and the mark.
const uint8_t kPushDoneMark[4] = {XU_DONE_CODE_VALUE, 0x0C, XU_DONE_MARK_VALUE, XU_DONE_MARK_VALUE};
static_assert(XU_DONE_PARAM == XU_DONE_CODE + 1 && XU_DONE_MARK == XU_DONE_CODE + 2,
              "the mark as the message lays it out");
// The text of a system command starts at byte 12: the clock text has 39
// bytes there, a pass code 15.
constexpr size_t kSystemTextOffset = XU_TEXT_OFFSET, kClockTextBytes = XU_MESSAGE_SIZE - XU_TEXT_OFFSET - 1,
                 kPasscodeBytes = XU_PASSCODE_FIELD - 1;
// Name sections of a pull of a named file.
constexpr size_t kPullNameOffset = XU_INFO_NAME, kPullNameBytes = XU_INFO_NAME_BYTES;
constexpr int kPullKindFile = XU_PULL_KIND_FILE, kPullKindDebug = XU_PULL_KIND_DEBUG, kPullKindArb = XU_PULL_KIND_ARB,
              kPullKindSysInfo = XU_PULL_KIND_SYSINFO;

}  // namespace

// The two flags are dataPacket and changesKept. A handler that writes m_kept needs the second one
// set, or MayChangeKept answers false for its opcode.
const CameraState::OpcodeEntry CameraState::kOpcodes[] = {
    {XU_OPCODE_IMGUPD_INFO, false, false, &CameraState::OnPushInformation},
    {XU_OPCODE_IMGUPD_DATA, true, false, &CameraState::OnPushData},
    {XU_OPCODE_IMGUPD_DONE, false, true, &CameraState::OnPushDone},
    {XU_OPCODE_IMGUPD_GET_INFO, false, false, &CameraState::OnPullInformation},
    {XU_OPCODE_IMGUPD_GET_DATA, true, false, &CameraState::OnPullData},
    {XU_OPCODE_IMGUPD_GET_DONE, false, false, &CameraState::OnPullDone},
    {XU_OPCODE_IMGUPD_NET_INFO, false, true, &CameraState::OnSystemCommand},
    {XU_OPCODE_IMGUPD_STATUS, false, true, &CameraState::OnStatus},
};

// Verifying the pass code is the one command here that leaves m_kept alone.
const CameraState::SystemEntry CameraState::kSystemCommands[] = {
    {XU_SYSCMD_SET_TIME, true, &CameraState::OnSetTime},
    {XU_SYSCMD_VERIFY_PASSCODE, false, &CameraState::OnVerifyPasscode},
    {XU_SYSCMD_SET_PASSCODE, true, &CameraState::OnSetPasscode},
    {XU_SYSCMD_START_SOFT_UPDATE, true, &CameraState::OnStartSoftUpdate},
    {XU_SYSCMD_WRITE_DEBUG_LOGS, true, &CameraState::OnWriteDebugLogs},
    {XU_SYSCMD_TOGGLE_SSL, true, &CameraState::OnToggleSsl},
};

CameraState::CameraState(Model model, const std::string& initialPasscode,
                         std::map<std::string, std::vector<uint8_t>> files)
    : m_model(model), m_files(std::move(files)) {
  m_kept.passcodeDigest = Digest(initialPasscode);
}

std::string CameraState::Digest(const std::string& text) { return Sha256Hex(text); }

void CameraState::Violation(const std::string& what) const {
  if (m_violation) m_violation(what);
}

const CameraState::OpcodeEntry* CameraState::FindOpcode(uint8_t opcode) {
  for (const OpcodeEntry& e : kOpcodes) {
    if (e.opcode == opcode) return &e;
  }
  return nullptr;
}

const CameraState::SystemEntry* CameraState::FindSystemCommand(uint8_t subCommand) {
  for (const SystemEntry& e : kSystemCommands) {
    if (e.subCommand == subCommand) return &e;
  }
  return nullptr;
}

bool CameraState::MayChangeKept(const uint8_t* request) const {
  const OpcodeEntry* e = FindOpcode(request[XU_FIELD_OPCODE]);
  if (!e || !e->changesKept) return false;
  if (request[XU_FIELD_OPCODE] == XU_OPCODE_IMGUPD_NET_INFO) {
    const SystemEntry* s = FindSystemCommand(request[XU_FIELD_PARAM]);
    return s && s->changesKept;
  }
  // A status query changes nothing unless an update is running.
  return request[XU_FIELD_OPCODE] != XU_OPCODE_IMGUPD_STATUS || m_kept.updatePercent >= 0;
}

uint32_t CameraState::Handle(const uint8_t* m, uint8_t* reply) {
  const OpcodeEntry* e = FindOpcode(m[XU_FIELD_OPCODE]);
  if (!e) {
    reply[XU_FIELD_OPCODE] = m[XU_FIELD_OPCODE];
    Violation("unknown opcode " + std::to_string(m[XU_FIELD_OPCODE]));
    PutStatus(reply, kStatusProtocolError);
    return XU_SELECTOR_STATUS;
  }
  if (e->dataPacket) std::memcpy(reply, m, XU_MESSAGE_SIZE);
  reply[XU_FIELD_OPCODE] = m[XU_FIELD_OPCODE];
  (this->*e->handler)(m, reply);
  return e->dataPacket ? OpcodeToSelector(m[XU_FIELD_OPCODE]) : XU_SELECTOR_STATUS;
}

void CameraState::OnPushInformation(const uint8_t* m, uint8_t* reply) {
  if (m_push.active) Violation("a new push before the last one was done");
  m_push = PushSession{};
  m_push.size = ReadLe32(m + XU_INFO_SIZE);
  uint32_t packets = m_push.size / XU_PUSH_DATA_BYTES + (m_push.size % XU_PUSH_DATA_BYTES ? 1 : 0);
  if (m[XU_FIELD_LENGTH] != XU_MESSAGE_SIZE || m[XU_FIELD_LAST] != 1 ||
      m[XU_INFO_PACKETS] != static_cast<uint8_t>(packets)) {
    Violation("information header or packet count");
  }
  m_push.active = m_push.size > 0;
  PutStatus(reply, m_push.size > 0 ? kStatusOk : kStatusRefused);
}

void CameraState::OnPushData(const uint8_t* m, uint8_t* reply) {
  if (!m_push.active) {
    Violation("data before information");
    PutStatus(reply, kStatusProtocolError);
    return;
  }
  uint32_t left = m_push.size - static_cast<uint32_t>(m_push.data.size());
  uint32_t expect = left > XU_PUSH_DATA_BYTES ? XU_PUSH_DATA_BYTES : left;
  bool ok = m[XU_FIELD_PARAM] == static_cast<uint8_t>(m_push.nextSeq) && m[XU_FIELD_LENGTH] == expect &&
            m[XU_FIELD_LAST] == (left <= XU_PUSH_DATA_BYTES ? 1 : 0);
  if (!ok) {
    Violation("data packet " + std::to_string(m_push.nextSeq) + ": sequence, length or last flag");
    PutStatus(reply, kStatusProtocolError);
    return;
  }
  if (!m_push.data.Append(m + XU_PAYLOAD_OFFSET, m[XU_FIELD_LENGTH])) {
    PutStatus(reply, kStatusStorageError);  // the packet is not taken; the host may not go on
    return;
  }
  ++m_push.nextSeq;
  PutStatus(reply, kStatusOk);
}

void CameraState::OnPushDone(const uint8_t* m, uint8_t* reply) {
  if (!m_push.active || m_push.data.size() != m_push.size ||
      std::memcmp(m + XU_DONE_CODE, kPushDoneMark, sizeof kPushDoneMark) != 0) {
    Violation("done before all data");
    PutStatus(reply, kStatusProtocolError);
    m_push = PushSession{};
    return;
  }
  m_kept.pending = std::move(m_push.data);
  m_push = PushSession{};
  PutStatus(reply, kStatusOk);
}

void CameraState::OnPullInformation(const uint8_t* m, uint8_t* reply) {
  if (m_push.active) Violation("pull during a push");
  if (!m_pull.active || !m_pull.data.empty() || m_pull.sent) m_pull = PullSession{};
  m_pull.active = true;
  const int kind = m[XU_INFO_PULL_KIND];
  if (kind == kPullKindArb) {
    const char* name = reinterpret_cast<const char*>(m + kPullNameOffset);
    m_pull.name.append(name, strnlen(name, kPullNameBytes));
  }
  if (!m[XU_FIELD_LAST]) return;  // more name sections follow
  if (!FindFile(kind, m_pull.name, m_pull.data)) {
    PutStatus(reply, kStatusNotFound);
    m_pull = PullSession{};
    return;
  }
  WriteLe32(reply + XU_INFO_SIZE, static_cast<uint32_t>(m_pull.data.size()));
  PutStatus(reply, kStatusOk);
}

void CameraState::OnPullData(const uint8_t* m, uint8_t* reply) {
  if (!m_pull.active || m[XU_FIELD_PARAM] != static_cast<uint8_t>(m_pull.nextSeq)) {
    Violation("pull data out of order");
    reply[XU_FIELD_LENGTH] = 0;
    PutStatus(reply, kStatusProtocolError);
    return;
  }
  uint32_t left = static_cast<uint32_t>(m_pull.data.size()) - m_pull.sent;
  uint32_t n = left > XU_PULL_DATA_BYTES ? XU_PULL_DATA_BYTES : left;
  std::memset(reply + XU_PULL_DATA_OFFSET, 0, XU_PULL_DATA_BYTES);
  if (n) std::memcpy(reply + XU_PULL_DATA_OFFSET, m_pull.data.data() + m_pull.sent, n);
  reply[XU_FIELD_LENGTH] = static_cast<uint8_t>(n);
  m_pull.sent += n;
  ++m_pull.nextSeq;
  PutStatus(reply, kStatusOk);
}

void CameraState::OnPullDone(const uint8_t*, uint8_t* reply) {
  // Stopping early is reported, yet the session still ends and the host gets OK.
  if (m_pull.active && m_pull.sent != m_pull.data.size()) Violation("pull done before all data");
  m_pull = PullSession{};
  PutStatus(reply, kStatusOk);
}

void CameraState::OnSystemCommand(const uint8_t* m, uint8_t* reply) {
  const size_t cap = m[XU_FIELD_PARAM] == XU_SYSCMD_SET_TIME ? kClockTextBytes : kPasscodeBytes;
  const char* p = reinterpret_cast<const char*>(m + kSystemTextOffset);
  std::string text(p, strnlen(p, cap));
  if (const SystemEntry* e = FindSystemCommand(m[XU_FIELD_PARAM])) {
    PutStatus(reply, (this->*e->handler)(text));
    return;
  }
  Violation("unknown system command " + std::to_string(m[XU_FIELD_PARAM]));
  PutStatus(reply, kStatusProtocolError);
}

int32_t CameraState::OnSetTime(const std::string& text) {
  m_kept.clock = text;
  return kStatusOk;
}

int32_t CameraState::OnVerifyPasscode(const std::string& text) {
  // A wrong pass code is an ordinary refusal, not a protocol violation.
  return Digest(text) == m_kept.passcodeDigest ? kStatusOk : kStatusRefused;
}

int32_t CameraState::OnSetPasscode(const std::string& text) {
  if (text.empty()) return kStatusRefused;  // no empty pass code
  m_kept.passcodeDigest = Digest(text);
  return kStatusOk;
}

int32_t CameraState::OnStartSoftUpdate(const std::string&) {
  if (m_kept.pending.empty()) return kStatusRefused;  // nothing to apply
  // Zero marks an update as running and -1 as none. No timer moves it on, only OnStatus; a second
  // start during an update sets it back to zero.
  m_kept.updatePercent = 0;
  return kStatusOk;
}

int32_t CameraState::OnWriteDebugLogs(const std::string&) {
  ++m_kept.debugLogGeneration;
  return kStatusOk;
}

int32_t CameraState::OnToggleSsl(const std::string&) {
  m_kept.ssl = !m_kept.ssl;
  return kStatusOk;
}

// Status: byte 5 state (0 idle, 1 updating, 2 updated), byte 9 percent,
// byte 6 result (0 ok), byte 40 model (1, 2, 3 for A, B, C). Every query
// advances a running update by 25 %.
void CameraState::OnStatus(const uint8_t*, uint8_t* reply) {
  uint8_t state = 0, percent = 0;
  if (m_kept.updatePercent >= 0) {
    m_kept.updatePercent = m_kept.updatePercent + 25 > 100 ? 100 : m_kept.updatePercent + 25;
    percent = static_cast<uint8_t>(m_kept.updatePercent);
    state = 1;
    if (m_kept.updatePercent == 100) {
      m_kept.applied = m_kept.pending;
      m_kept.updatePercent = -1;
      state = 2;
    }
  }
  reply[XU_STATUS_CAMERA] = state;
  reply[XU_STATUS_RESULT] = 0;
  reply[XU_STATUS_PERCENT] = percent;
  reply[XU_STATUS_MODEL] = static_cast<uint8_t>(static_cast<int>(m_model) + 1);
}

void CameraState::KeptStatus(uint8_t* reply) const {
  const bool updating = m_kept.updatePercent >= 0;
  reply[5] = updating ? 1 : 0;
  reply[6] = 0;
  reply[9] = updating ? static_cast<uint8_t>(m_kept.updatePercent) : 0;
  reply[40] = static_cast<uint8_t>(static_cast<int>(m_model) + 1);
}

std::string CameraState::SysInfo() const {
  std::ostringstream s;
  s << "model: " << ModelLetter(m_model) << "\nclock: " << m_kept.clock
    << "\nssl: " << (m_kept.ssl ? "on" : "off") << "\npending image bytes: " << m_kept.pending.size()
    << "\napplied image bytes: " << m_kept.applied.size() << "\n";
  return s.str();
}

// Kind 0: the firmware image in use; 1: the debug log; 3: system information;
// 2: a named file: "image.bin" (last pushed), "firmware.bin", "debug.log", "sysinfo.txt".
bool CameraState::FindFile(int kind, const std::string& name, std::vector<uint8_t>& out) const {
  std::string debugLog = "debug log, generation " + std::to_string(m_kept.debugLogGeneration) + "\n" + SysInfo();
  // Until an update has been applied, a fixed text serves as the firmware.
  auto firmware = [&] { return m_kept.applied.empty() ? Text("factory firmware\n") : m_kept.applied.Bytes(); };
  switch (kind) {
    case kPullKindFile: out = firmware(); return true;
    case kPullKindDebug: out = Text(debugLog); return true;
    case kPullKindSysInfo: out = Text(SysInfo()); return true;
    case kPullKindArb:
      // Found even before any push, as an empty file. The built-in names are tried first, so a
      // supplied file of the same name is not served.
      if (name == "image.bin") out = m_kept.pending.Bytes();
      else if (name == "firmware.bin") out = firmware();
      else if (name == "debug.log") out = Text(debugLog);
      else if (name == "sysinfo.txt") out = Text(SysInfo());
      else if (m_files.count(name)) out = m_files.at(name);
      else return false;
      return true;
    default:
      return false;
  }
}

}  // namespace tessera::emulator
