#include "CameraEmulator.h"

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "Sha256.h"
#include "platform/ByteOrder.h"
#include "platform/DevicePath.h"

namespace tessera::emulator {
namespace {

constexpr int32_t kNotFound = -2, kRefused = -1, kProtocolError = -3;

void Status(uint8_t* reply, int32_t status) { WriteLe32(reply + 4, static_cast<uint32_t>(status)); }

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}
void WriteAll(const std::string& path, const std::vector<uint8_t>& data) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}
std::vector<uint8_t> Text(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

const char* ModelLetter(Model m) { return m == Model::A ? "A" : m == Model::B ? "B" : "C"; }

}  // namespace

std::u16string CameraEmulator::DisplayName(Model model) {
  const char* pid = model == Model::A ? "6d12" : model == Model::B ? "6d17" : "6d1b";
  return UsbVideoDevicePath("3a7e", pid, 3, "7&1f2e3d4c&0&0003");
}

CameraEmulator::CameraEmulator(Options options) : m_options(std::move(options)) {
  m_passcodeDigest = Digest(m_options.initialPasscode);
  Load();
}

CameraEmulator::~CameraEmulator() { Unplug(); }

void CameraEmulator::Plug() {
  if (m_deviceId) return;
  tessera::platform::CaptureDeviceInfo info;
  info.displayName = DisplayName(m_options.model);
  info.nodes = tessera::platform::CameraTopology(2);
  // The platform holds the endpoint; this object outlives its registration.
  info.endpoint = std::shared_ptr<tessera::platform::IXuEndpoint>(this, [](auto*) {});
  m_deviceId = tessera::platform::RegisterVirtualDevice(std::move(info));
}

void CameraEmulator::Unplug() {
  if (!m_deviceId) return;
  tessera::platform::UnregisterVirtualDevice(m_deviceId);
  m_deviceId = 0;
}

HRESULT CameraEmulator::Notification(bool, HANDLE event) {
  if (event) SetEvent(event);  // an auto-update notification is pending at once
  return S_OK;
}

void CameraEmulator::Violation(const std::string& what) {
  m_violations.push_back("request " + std::to_string(m_requests) + ": " + what);
}

HRESULT CameraEmulator::Property(ULONG selector, bool isSet, ULONG, BYTE* buffer, ULONG len,
                                 ULONG* returned) {
  if (m_options.latencyMs) std::this_thread::sleep_for(std::chrono::milliseconds(m_options.latencyMs));
  std::lock_guard<std::mutex> lock(m_lock);
  const HRESULT kGone = static_cast<HRESULT>(0x8007048F);
  if (len != 52) {
    Violation("transfer of " + std::to_string(len) + " bytes");
    return static_cast<HRESULT>(0x80070057);
  }
  if (isSet) {
    ++m_requests;
    m_currentFault = nullptr;
    for (const Fault& f : m_options.faults) {
      if (f.request == m_requests) m_currentFault = &f;
    }
  }
  if (m_options.unplugAt && m_requests >= m_options.unplugAt) return kGone;
  m_transcript.push_back({isSet, selector, std::vector<uint8_t>(buffer, buffer + len)});

  if (isSet) {
    if (m_currentFault && m_currentFault->kind == FaultKind::FailSet) return static_cast<HRESULT>(0x8007001F);
    if (m_replyPending) Violation("a request before the reply to the previous one was read");
    if (selector != static_cast<ULONG>(buffer[1] + 1)) Violation("opcode " + std::to_string(buffer[1]) + " on selector " + std::to_string(selector));
    std::memset(m_reply, 0, sizeof m_reply);
    Handle(buffer, m_reply, &m_replySelector);
    m_replyPending = true;
    if (m_currentFault && m_currentFault->kind == FaultKind::WrongOpcode) m_reply[1] ^= 0x40;
    if (m_currentFault && m_currentFault->kind == FaultKind::NegativeStatus) Status(m_reply, -99);
    if (m_currentFault && m_currentFault->kind == FaultKind::ShortData && m_reply[0] > 0 && m_reply[1] == 9) {
      m_reply[0] = static_cast<uint8_t>(m_reply[0] / 2);
    }
    if (buffer[1] != 6 && buffer[1] != 9) Save();  // not per packet
    return S_OK;
  }
  if (m_currentFault && m_currentFault->kind == FaultKind::FailGet) {
    m_replyPending = false;
    return static_cast<HRESULT>(0x8007001F);
  }
  if (!m_replyPending || selector != m_replySelector) {
    Violation("a read of selector " + std::to_string(selector) + " with no reply there");
    std::memset(buffer, 0, len);
    Status(buffer, kProtocolError);
    *returned = len;
    return S_OK;
  }
  m_replyPending = false;
  // Data replies land on the request; the others are read into a cleared buffer.
  std::memcpy(buffer, m_reply, len);
  *returned = len;
  m_transcript.back().bytes.assign(buffer, buffer + len);
  return S_OK;
}

void CameraEmulator::Handle(const uint8_t* m, uint8_t* reply, uint32_t* replySelector) {
  const uint8_t op = m[1];
  reply[1] = op;
  *replySelector = 1;
  switch (op) {
    case 5: {  // push: information
      if (m_push.active) Violation("a new push before the last one was done");
      m_push = PushSession{};
      m_push.size = ReadLe32(m + 12);
      uint32_t packets = m_push.size / 48 + (m_push.size % 48 ? 1 : 0);
      if (m[0] != 52 || m[2] != 1 || m[8] != static_cast<uint8_t>(packets)) Violation("information header or packet count");
      m_push.active = m_push.size > 0;
      Status(reply, m_push.size > 0 ? 0 : kRefused);
      break;
    }
    case 6: {  // push: data
      *replySelector = 7;
      std::memcpy(reply, m, 52);
      if (!m_push.active) {
        Violation("data before information");
        Status(reply, kProtocolError);
        break;
      }
      uint32_t left = m_push.size - static_cast<uint32_t>(m_push.data.size());
      uint32_t expect = left > 48 ? 48 : left;
      bool ok = m[3] == static_cast<uint8_t>(m_push.nextSeq) && m[0] == expect && m[2] == (left <= 48 ? 1 : 0);
      if (!ok) {
        Violation("data packet " + std::to_string(m_push.nextSeq) + ": sequence, length or last flag");
        Status(reply, kProtocolError);
        break;
      }
      m_push.data.insert(m_push.data.end(), m + 4, m + 4 + m[0]);
      ++m_push.nextSeq;
      Status(reply, 0);
      break;
    }
    case 7: {  // push: done
      static const uint8_t kDone[4] = {0xFD, 0x0C, 0xFF, 0xFF};
      if (!m_push.active || m_push.data.size() != m_push.size || std::memcmp(m + 8, kDone, 4) != 0) {
        Violation("done before all data");
        Status(reply, kProtocolError);
        m_push = PushSession{};
        break;
      }
      m_pending = std::move(m_push.data);
      m_push = PushSession{};
      Status(reply, 0);
      break;
    }
    case 8: {  // pull: information, once per name section
      if (m_push.active) Violation("pull during a push");
      if (!m_pull.active || !m_pull.data.empty() || m_pull.sent) m_pull = PullSession{};
      m_pull.active = true;
      const int kind = m[9];
      if (kind == 2) {
        size_t n = strnlen(reinterpret_cast<const char*>(m + 16), 36);
        m_pull.name.append(reinterpret_cast<const char*>(m + 16), n);
      }
      if (!m[2]) break;  // more sections follow
      if (!FindFile(kind, m_pull.name, m_pull.data)) {
        Status(reply, kNotFound);
        m_pull = PullSession{};
        break;
      }
      WriteLe32(reply + 12, static_cast<uint32_t>(m_pull.data.size()));
      Status(reply, 0);
      break;
    }
    case 9: {  // pull: data
      *replySelector = 10;
      std::memcpy(reply, m, 52);
      if (!m_pull.active || m[3] != static_cast<uint8_t>(m_pull.nextSeq)) {
        Violation("pull data out of order");
        reply[0] = 0;
        Status(reply, kProtocolError);
        break;
      }
      uint32_t left = static_cast<uint32_t>(m_pull.data.size()) - m_pull.sent;
      uint32_t n = left > 44 ? 44 : left;
      std::memset(reply + 8, 0, 44);
      std::memcpy(reply + 8, m_pull.data.data() + m_pull.sent, n);
      reply[0] = static_cast<uint8_t>(n);
      m_pull.sent += n;
      ++m_pull.nextSeq;
      Status(reply, 0);
      break;
    }
    case 10:  // pull: done
      if (m_pull.active && m_pull.sent != m_pull.data.size()) Violation("pull done before all data");
      m_pull = PullSession{};
      Status(reply, 0);
      break;
    case 13:
      Status(reply, HandleSystemCommand(m));
      break;
    case 15:
      HandleStatus(reply);
      break;
    default:
      Violation("unknown opcode " + std::to_string(op));
      Status(reply, kProtocolError);
  }
}

int32_t CameraEmulator::HandleSystemCommand(const uint8_t* m) {
  const size_t cap = m[3] == 0 ? 39 : 15;
  std::string text(reinterpret_cast<const char*>(m + 12), strnlen(reinterpret_cast<const char*>(m + 12), cap));
  switch (m[3]) {
    case 0:
      m_clock = text;
      return 0;
    case 2:
      return Digest(text) == m_passcodeDigest ? 0 : kRefused;
    case 3:
      if (text.empty()) return kRefused;  // no empty pass code
      m_passcodeDigest = Digest(text);
      return 0;
    case 4:
      if (m_pending.empty()) return kRefused;  // nothing to apply
      m_updatePercent = 0;
      return 0;
    case 5:
      ++m_debugLogGeneration;
      return 0;
    case 6:
      m_ssl = !m_ssl;
      return 0;
    default:
      Violation("unknown system command " + std::to_string(m[3]));
      return kProtocolError;
  }
}

// Status: byte 5 state (0 idle, 1 updating, 2 updated), byte 9 percent,
// byte 6 result (0 ok), byte 40 model (1, 2, 3 for A, B, C).
void CameraEmulator::HandleStatus(uint8_t* reply) {
  uint8_t state = 0, percent = 0;
  if (m_updatePercent >= 0) {
    m_updatePercent = m_updatePercent + 25 > 100 ? 100 : m_updatePercent + 25;
    percent = static_cast<uint8_t>(m_updatePercent);
    state = 1;
    if (m_updatePercent == 100) {
      m_applied = m_pending;
      m_updatePercent = -1;
      state = 2;
    }
  }
  reply[5] = state;
  reply[6] = 0;
  reply[9] = percent;
  reply[40] = static_cast<uint8_t>(static_cast<int>(m_options.model) + 1);
}

std::string CameraEmulator::SysInfo() const {
  std::ostringstream s;
  s << "model: " << ModelLetter(m_options.model) << "\nclock: " << m_clock
    << "\nssl: " << (m_ssl ? "on" : "off") << "\npending image bytes: " << m_pending.size()
    << "\napplied image bytes: " << m_applied.size() << "\n";
  return s.str();
}

// Kind 0: the firmware image in use; 1: the debug log; 3: system information;
// 2: a named file: "image.bin" (last pushed), "firmware.bin", "debug.log", "sysinfo.txt".
bool CameraEmulator::FindFile(int kind, const std::string& name, std::vector<uint8_t>& out) const {
  std::string debugLog = "debug log, generation " + std::to_string(m_debugLogGeneration) + "\n" + SysInfo();
  std::vector<uint8_t> firmware = m_applied.empty() ? Text("factory firmware\n") : m_applied;
  switch (kind) {
    case 0: out = firmware; return true;
    case 1: out = Text(debugLog); return true;
    case 3: out = Text(SysInfo()); return true;
    case 2:
      if (name == "image.bin") out = m_pending;
      else if (name == "firmware.bin") out = firmware;
      else if (name == "debug.log") out = Text(debugLog);
      else if (name == "sysinfo.txt") out = Text(SysInfo());
      else return false;
      return true;
    default:
      return false;
  }
}

void CameraEmulator::Load() {
  if (m_options.stateDir.empty()) return;
  const std::string d = m_options.stateDir + "/";
  m_pending = ReadAll(d + "pending.bin");
  m_applied = ReadAll(d + "applied.bin");
  auto clock = ReadAll(d + "clock.txt");
  if (!clock.empty()) m_clock.assign(clock.begin(), clock.end());
  auto digest = ReadAll(d + "passcode.sha256");
  if (!digest.empty()) m_passcodeDigest.assign(digest.begin(), digest.end());
  auto flags = ReadAll(d + "flags.txt");
  if (flags.size() >= 2) {
    m_ssl = flags[0] == '1';
    m_debugLogGeneration = static_cast<unsigned>(flags[1] - '0');
  }
  auto update = ReadAll(d + "update.txt");
  if (!update.empty()) m_updatePercent = std::stoi(std::string(update.begin(), update.end()));
}

void CameraEmulator::Save() const {
  if (m_options.stateDir.empty()) return;
  const std::string d = m_options.stateDir + "/";
  WriteAll(d + "pending.bin", m_pending);
  WriteAll(d + "applied.bin", m_applied);
  WriteAll(d + "clock.txt", Text(m_clock));
  WriteAll(d + "passcode.sha256", Text(m_passcodeDigest));  // never the pass code itself
  WriteAll(d + "flags.txt", Text(std::string(m_ssl ? "1" : "0") + char('0' + m_debugLogGeneration % 10)));
  WriteAll(d + "update.txt", Text(std::to_string(m_updatePercent)));
}

std::string CameraEmulator::Digest(const std::string& text) { return Sha256Hex(text); }

std::vector<std::string> CameraEmulator::Violations() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_violations;
}
std::vector<TranscriptEntry> CameraEmulator::Transcript() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_transcript;
}
void CameraEmulator::ClearTranscript() {
  std::lock_guard<std::mutex> lock(m_lock);
  m_transcript.clear();
}
std::vector<uint8_t> CameraEmulator::PendingImage() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_pending;
}
std::vector<uint8_t> CameraEmulator::AppliedImage() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_applied;
}
std::string CameraEmulator::ClockText() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_clock;
}
bool CameraEmulator::Ssl() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_ssl;
}

}  // namespace tessera::emulator
