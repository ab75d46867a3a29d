// A hostile camera for libFuzzer: every reply and every set, get and
// notification outcome comes from the input, which also picks one export and
// its arguments. Besides crashes it checks the rules of the wire: selectors,
// packet numbers, nothing sent after a step that ended the call, failures
// never reported as success, and the leak ledger back where it was.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "TesseraBackEnd.h"
#include "platform/Port.h"
#include "platform/linux/Devices.h"
#include "platform/linux/testing/Testing.h"

namespace {

// The selector on which replies are read, except those to data packets, which come back on the
// selector of their request.
constexpr BYTE kSelectorStatus = 1;

struct Request;
// Points at the camera's own log, so a broken rule can print the traffic from anywhere. It is null
// until the fuzzer is initialised, and PrintLog then prints nothing.
const std::vector<Request>* g_log = nullptr;
void PrintLog();

// Aborting makes libFuzzer report the input as a crash and keep it. The log has to be printed
// first, as nothing runs afterwards.
[[noreturn]] void Violation(const char* what, size_t request) {
  std::fprintf(stderr, "wire rule broken at request %zu: %s\n", request, what);
  PrintLog();
  std::abort();
}

// Hands out the fuzz input front to back. Once it is used up, Byte returns 0 and numbers are
// filled with zero bytes, so a short input still gives a complete and repeatable run.
class Input {
 public:
  void Reset(const uint8_t* p, size_t n) {
    m_p = p;
    m_n = n;
  }
  bool Empty() const { return m_n == 0; }
  uint8_t Byte() {
    if (m_n == 0) return 0;
    --m_n;
    return *m_p++;
  }
  uint32_t Le32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(Byte()) << (8 * i);
    return v;
  }
  std::string Text(size_t maxLength) {
    // The length byte is reduced to 0..maxLength: with a maximum of 120, a byte of 125 gives 125 %
    // 121 = 4 characters. The text may come out shorter if the input ends.
    size_t n = Byte() % (maxLength + 1);
    std::string s;
    for (size_t i = 0; i < n && !Empty(); ++i) {
      char c = static_cast<char>(Byte());
      // The exports take C strings, so a zero byte would cut the text short; it is replaced.
      s += c ? c : 'a';
    }
    return s;
  }

 private:
  const uint8_t* m_p = nullptr;
  size_t m_n = 0;
};

// One transfer as the camera saw it. After a failed get the bytes stay all zero, since no reply
// was made.
struct Request {
  bool isSet;
  ULONG selector;
  BYTE bytes[52];  // a set: what the library sent; a get: what the camera answered
  HRESULT result;
};

void PrintLog() {
  if (!g_log) return;
  for (size_t k = 0; k < g_log->size(); ++k) {
    const Request& r = (*g_log)[k];
    std::fprintf(stderr, "  %3zu %s sel %2lu result %08x:", k, r.isSet ? "set" : "get",
                 static_cast<unsigned long>(r.selector), static_cast<unsigned>(r.result));
    for (int i = 0; i < 16; ++i) std::fprintf(stderr, " %02x", r.bytes[i]);
    std::fprintf(stderr, "\n");
  }
}

// All four are failures by their top bit. The first is also the answer once the input has run out.
const HRESULT kOutcomes[] = {static_cast<HRESULT>(0x80004005), static_cast<HRESULT>(0x8007001F),
                             static_cast<HRESULT>(0x8007048F), static_cast<HRESULT>(0x80070057)};

class HostileCamera : public tessera::platform::ICameraEndpoint {
 public:
  Input input;
  std::vector<Request> log;
  bool connectFailed = false;

  // Sets are logged before they return, because the reply to the next get is built from the newest
  // set in the log. A failed get leaves the caller's buffer as it was.
  HRESULT Transfer(ULONG selector, bool isSet, ULONG, BYTE* buffer, ULONG len, ULONG* returned) override {
    if (len != 52) Violation("a transfer that is not 52 bytes", log.size());
    Request r{isSet, selector, {}, S_OK};
    if (isSet) {
      std::memcpy(r.bytes, buffer, 52);
      r.result = Outcome();
      log.push_back(r);
      return r.result;
    }
    r.result = Outcome();
    if (SUCCEEDED(r.result)) {
      Reply(buffer);
      std::memcpy(r.bytes, buffer, 52);
      *returned = input.Byte() % 64;
    }
    log.push_back(r);
    return r.result;
  }

  // The connect enables the notification and then probes it with a disable;
  // a failure of either fails the connect. Other disables are not checked.
  HRESULT Notification(bool enable, HANDLE event) override {
    const bool probe = !enable && m_lastWasEnable;
    m_lastWasEnable = enable;
    if (enable && event) tessera::port::CNotifyEvent::Signal(event);
    if (input.Byte() >= 16) return S_OK;
    if (enable || probe) connectFailed = true;
    return kOutcomes[enable ? 1 : 0];
  }
  void Start() {
    log.clear();
    connectFailed = false;
    m_lastWasEnable = false;
  }

 private:
  bool m_lastWasEnable = false;

  // When the input runs out, every step fails: a transfer that trusts a
  // huge size ends at the next request.
  HRESULT Outcome() {
    if (input.Empty()) return kOutcomes[0];
    uint8_t b = input.Byte();
    // 24 of the 256 byte values fail, 8 give S_FALSE and the rest S_OK. S_FALSE counts as success,
    // so a get that draws it still carries a reply.
    if (b < 24) return kOutcomes[b % 4];
    if (b < 32) return S_FALSE;
    return S_OK;
  }

  // A reply to the last set: right or wrong opcode, any length byte, a
  // status of 0, 1, -1 or anything, any size.
  void Reply(BYTE* buffer) {
    const BYTE* request = nullptr;
    for (auto it = log.rbegin(); it != log.rend(); ++it) {
      if (it->isSet) {
        request = it->bytes;
        break;
      }
    }
    // One byte steers the whole reply. The low three bits at zero give a free opcode, bit 3 a free
    // length, bits 4 and 5 choose the status, bit 6 adds a size and bit 7 leaves it uncapped. For
    // example, 0x51 means right opcode, status 1 and a size below 1024.
    const uint8_t mode = input.Byte();
    const BYTE opcode = request ? request[1] : 0;
    // For 6 and 9 the buffer keeps what the library passed in, so bytes not set below go back to
    // it unchanged.
    if (opcode != 6 && opcode != 9) std::memset(buffer, 0, 52);  // the others are read into a cleared buffer
    buffer[1] = (mode & 7) == 0 ? input.Byte() : opcode;
    if (mode & 8) buffer[0] = input.Byte();
    uint32_t status = 0;
    switch ((mode >> 4) & 3) {
      case 0: status = 0; break;
      case 1: status = 1; break;
      case 2: status = 0xFFFFFFFFu; break;
      default: status = input.Le32(); break;
    }
    for (int i = 0; i < 4; ++i) buffer[4 + i] = static_cast<BYTE>(status >> (8 * i));
    if (mode & 0x40) {
      uint32_t size = input.Le32();
      // At most 1023 bytes, which is 24 data requests of 44.
      if (!(mode & 0x80)) size &= 0x3FF;  // mostly small enough to finish
      for (int i = 0; i < 4; ++i) buffer[12 + i] = static_cast<BYTE>(size >> (8 * i));
    }
    if (opcode == 15) {
      // Bytes 5 and 6 overwrite the middle of the status written above, so for opcode 15 bytes 4
      // to 7 do not form one number. CheckCall leaves this opcode out of its rule on negative
      // statuses.
      buffer[5] = input.Byte();
      buffer[6] = input.Byte();
      buffer[9] = input.Byte();
      buffer[40] = input.Byte();
    }
  }
};

int32_t Le32(const BYTE* p) {
  // The bytes are widened to unsigned first, since shifting a byte of 0x80 or more by 24 would not
  // fit a signed int.
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                              (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24));
}

bool IsKnownOpcode(BYTE op) {
  return (op >= 5 && op <= 10) || op == 13 || op == 15;
}

// The rules of the wire for one export call.
void CheckCall(const std::vector<Request>& log, int result, bool connects, bool connectFailed) {
  // The log holds transfers only, not notification calls, so it must be empty when the connect
  // failed.
  if (!connects && !log.empty()) Violation("traffic from an export that talks to no camera", 0);
  if (connectFailed && !log.empty()) Violation("traffic after the connect failed", 0);
  if (connects && connectFailed && result >= 0) Violation("a failed connect reported as success", 0);

  uint32_t pushSize = 0, pullSize = 0;
  bool pushAnnounced = false, pullAnnounced = false;
  uint32_t pushPackets = 0, pullPackets = 0;
  // Walks the log as pairs of a set and the get that answers it. Violation does not return, so
  // each check may rely on those before it.
  for (size_t k = 0; k < log.size(); ++k) {
    const Request& r = log[k];
    const bool last = k + 1 == log.size();
    if (r.isSet) {
      const BYTE op = r.bytes[1];
      if (!IsKnownOpcode(op)) Violation("an unknown opcode", k);
      // Opcode 5 goes to selector 6, 6 to 7, and so on for each known opcode.
      if (r.selector != static_cast<ULONG>(op) + 1) Violation("a request on the wrong selector", k);
      if (k > 0 && log[k - 1].isSet) Violation("a set before the last set's reply was read", k);
      if (FAILED(r.result) && !last) Violation("traffic after a failed set", k + 1);
      if (op == 5) {
        pushSize = static_cast<uint32_t>(Le32(r.bytes + 12));
        pushAnnounced = true;
      }
      if (op == 6) {
        if (!pushAnnounced) Violation("push data before the information", k);
        // The wire has one byte for the number, so packet 256 is expected to carry 0.
        if (r.bytes[3] != static_cast<BYTE>(pushPackets)) Violation("a push packet out of sequence", k);
        ++pushPackets;
        if (pushPackets > pushSize / 48 + (pushSize % 48 ? 1 : 0)) Violation("more push packets than the size needs", k);
      }
      if (op == 7) {
        if (pushPackets != pushSize / 48 + (pushSize % 48 ? 1 : 0)) Violation("push done before all packets", k);
      }
      if (op == 9) {
        if (!pullAnnounced) Violation("pull data before the information", k);
        if (r.bytes[3] != static_cast<BYTE>(pullPackets)) Violation("a pull packet out of sequence", k);
        ++pullPackets;
        // Dividing first and adding one for a remainder avoids the overflow that rounding up by
        // addition would cause with a camera-chosen size near 2 to the power 32.
        if (pullPackets > pullSize / 44 + (pullSize % 44 ? 1 : 0)) Violation("more pull requests than the size needs", k);
      }
      // A done message without earlier information is allowed: a named pull with an empty name
      // sends nothing else.
      if (op == 10 && pullAnnounced && pullPackets != pullSize / 44 + (pullSize % 44 ? 1 : 0)) {
        Violation("pull done before all packets", k);
      }
      continue;
    }
    // A get answers the set just before it.
    if (k == 0 || !log[k - 1].isSet || FAILED(log[k - 1].result)) Violation("a get without its set", k);
    const Request& set = log[k - 1];
    const BYTE op = set.bytes[1];
    const ULONG expected = (op == 6 || op == 9) ? set.selector : kSelectorStatus;
    if (r.selector != expected) Violation("a reply read from the wrong selector", k);
    // A reply counts as failed if the read failed, if it echoes another opcode, or if a data reply
    // claims more than the 44 bytes a message can carry.
    const bool failed = FAILED(r.result) || r.bytes[1] != op || (op == 9 && r.bytes[0] > 44);
    const int32_t status = Le32(r.bytes + 4);
    bool ends = false;
    switch (op) {
      case 5:
      case 6:
        ends = failed || status < 0;
        break;
      case 8:
        if (!failed) {
          // Each good reply replaces the size, so with several name sections the latest one
          // counts.
          pullSize = static_cast<uint32_t>(Le32(r.bytes + 12));
          pullAnnounced = true;
        }
        // Byte 2 is 1 on the last or only section. There any nonzero status ends the pull, even a
        // positive one, while opcodes 5, 6 and 9 stop only at negative ones. A failure on an
        // earlier section does not end the call.
        ends = set.bytes[2] == 1 && (failed || status != 0);
        // Testing for the last entry first keeps the index k + 1 inside the log.
        if (set.bytes[2] == 0 && !last && (!log[k + 1].isSet || log[k + 1].bytes[1] != 8)) {
          Violation("a name section not followed by the next", k + 1);
        }
        break;
      case 9:
        ends = failed || status < 0;
        break;
      default:  // done messages and commands: the last exchange of a call
        ends = true;
    }
    if (ends && !last) Violation("traffic after the step that ended the call", k + 1);
    if (last && failed && result >= 0) Violation("a failed exchange reported as success", k);
    if (last && !failed && status < 0 && op != 15 && result >= 0) {
      Violation("a negative camera status reported as success", k);
    }
  }
  // A failed set has no get after it, so the reply checks in the loop do not cover it.
  if (!log.empty() && log.back().isSet && FAILED(log.back().result) && result >= 0) {
    Violation("a failed set reported as success", log.size() - 1);
  }
}

HostileCamera* g_camera = nullptr;
std::string g_pushPath, g_pullPath;

void WriteFileBytes(const std::string& path, Input& input) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  // A first byte divisible by 5, or an exhausted input, makes an empty file. Otherwise the size is
  // at most 255 + 256 = 511 bytes, or 11 packets.
  const size_t n = input.Byte() % 5 == 0 ? 0 : input.Byte() + (input.Byte() & 1) * 256u;
  for (size_t i = 0; i < n; ++i) std::fputc(static_cast<int>(i * 7 + 3), f);
  std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The library prints a line per packet; none of it is needed here unless
  // TESSERA_FUZZ_VERBOSE is set to read a finding.
  if (!getenv("TESSERA_FUZZ_VERBOSE") && !std::freopen("/dev/null", "w", stdout)) std::abort();
  // mkdtemp writes the final name over the X characters, so this must be a writable array and not
  // a pointer to a literal.
  char dir[] = "/tmp/tessera_fuzz_XXXXXX";
  if (!mkdtemp(dir)) std::abort();
  g_pushPath = std::string(dir) + "/push.bin";
  g_pullPath = std::string(dir) + "/pull.bin";
  // The exit handler cannot capture the local array, so the folder name is kept in a static. It is
  // built before the handler is registered and is therefore destroyed only after the handler has
  // run.
  static std::string s_dir = dir;
  std::atexit([] {
    std::remove(g_pushPath.c_str());
    std::remove(g_pullPath.c_str());
    rmdir(s_dir.c_str());
  });

  tessera::platform::SetRealCamerasEnabled(false);
  tessera::platform::SetRealSleep(false);  // the pull's pauses are counted, not waited
  auto camera = std::make_shared<HostileCamera>();
  // g_camera and g_log are plain pointers into the camera. The shared pointer passed on in
  // info.endpoint has to keep it alive for the later runs.
  g_camera = camera.get();
  g_log = &camera->log;
  const char* name =
      "\\\\?\\usb#vid_3a7e&pid_6d12&mi_03#6&2a1b3c4d&0&0003#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\global";
  tessera::platform::CaptureDeviceInfo info;
  info.displayName = std::u16string(name, name + std::strlen(name));
  info.nodes = tessera::platform::CameraTopology(2);
  info.endpoint = camera;
  tessera::platform::RegisterVirtualDevice(std::move(info));
  getDeviceType();  // creates the arbiter, which lives for the process, before any ledger is read
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input& in = g_camera->input;
  // The input is consumed in a fixed order: the choice of export, then its arguments, then
  // whatever is left for the camera's answers. Changing that order changes the meaning of every
  // saved input.
  in.Reset(data, size);
  g_camera->Start();

  // Indexed by choices 0 to 6. Only choice 2, which is kind 2, also draws a name; the others pass
  // null. The last three values are no regular kind.
  static const int kKinds[] = {0, 1, 2, 3, -1, 4, 1000};
  const uint8_t choice = in.Byte() % 18;
  std::string text;
  const char* pText = nullptr;
  if (choice == 7 || (choice >= 11 && choice <= 13) || choice == 2) {
    // The text is drawn even when null is passed, so the camera's part of the input starts at the
    // same place either way.
    const bool null = in.Byte() == 0xFF;
    text = in.Text(choice == 13 ? 60 : 120);
    pText = null ? nullptr : text.c_str();
  }
  if (choice == 9) WriteFileBytes(g_pushPath, in);

  // Taken right before the call, so that the difference afterwards belongs to the export alone.
  const tessera::platform::LedgerCounts before = tessera::platform::Ledger();
  int result = 0;
  bool connects = true;
  switch (choice) {
    case 0: case 1: case 2: case 3: case 4: case 5: case 6:
      result = pullFile_opt(g_pullPath.c_str(), kKinds[choice], pText);
      break;
    case 7: result = pullFileArb(g_pullPath.c_str(), pText); break;
    case 8: {
      const uint8_t which = in.Byte() % 3;
      result = which == 0 ? pullFile(g_pullPath.c_str())
               : which == 1 ? pullFileDebug(g_pullPath.c_str())
                            : pullFileSysInfo(g_pullPath.c_str());
      break;
    }
    case 9: result = pushFile(g_pushPath.c_str()); break;
    case 10: {
      int s = -7, p = -7, r = -7, m = -7;
      result = GetDeviceStatus(&s, &p, &r, &m);
      break;
    }
    case 11: result = VerifyPassword(pText); break;
    case 12: result = SetPassword(pText); break;
    case 13: result = SetDeviceTime(pText); break;
    case 14: result = WriteDebugLogs(); break;
    case 15: result = StartSoftUpdate(); break;
    case 16: result = ToggleSSL(); break;
    default:
      // Choice 17 asks for the model only. It must find the registered camera without a single
      // transfer, which CheckCall confirms through the empty log.
      result = getDeviceType();
      connects = false;
      if (result <= 0) Violation("the model probe found no camera", 0);
  }
  CheckCall(g_camera->log, result, connects, g_camera->connectFailed);
  // Whatever the outcome, failed connects and cut-off transfers included, the export must have
  // released all it acquired. The number reported is the length of the log, as no single request
  // is to blame.
  if (tessera::platform::Ledger() != before) Violation("a handle, view or COM object left alive", g_camera->log.size());
  return 0;
}
