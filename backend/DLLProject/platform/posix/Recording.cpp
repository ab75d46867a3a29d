/*
 * Records the exchanges with a camera's extension unit into a session, and registers a saved
 * session as virtual devices that play it back. While a recording is active, opening a control
 * yields a copy of the device whose endpoint reports each exchange to the process-wide recorder,
 * which masks pass codes, spools the entry and writes the session out on flush, finish or exit. A
 * generation number ties each such endpoint to the recording it was made in. For playback, both
 * public entry points build one device per recorded identity, all sharing a single player.
 */
#include "platform/posix/Recording.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <mutex>
#include <utility>

#include "platform/posix/Internal.h"
#include "platform/recording/Endpoints.h"

#ifndef TESSERA_PLATFORM_VERSION
// Used when the build defines no version; the text goes into the session's library field.
#define TESSERA_PLATFORM_VERSION "0.0.0"
#endif

namespace tessera::platform {
namespace {

using tessera::recording::DeviceIdentity;
using tessera::recording::Entry;
using tessera::recording::EntryKind;
using tessera::recording::Session;
using tessera::recording::Clock;

std::string NowUtc() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// The USB ids are parsed from the display name and the model is looked up from those ids, so all
// three depend on that text.
DeviceIdentity IdentityOf(const CaptureDeviceInfo& info) {
  DeviceIdentity d;
  std::u16string name = info.displayName;
  d.displayName = detail::Utf16ToUtf8(name.c_str());
  tessera::recording::UsbIdsFromPath(d.displayName, &d.usbVendor, &d.usbProduct);
  d.model = tessera::recording::ModelOf(d.usbVendor, d.usbProduct);
  for (PIN_DIRECTION p : info.pins) d.pins.push_back(p == PINDIR_OUTPUT ? "output" : "input");
  for (const TopologyNode& n : info.nodes) d.nodes.push_back(GuidText(n.type));
  return d;
}

// One recording at a time, for the whole process. It is never destroyed, so
// that a control object released late in the process's exit finds it.
class Recorder {
 public:
  // The variable is read once per process, by whichever entry point comes first. Start takes
  // m_lock, so this must be called without holding it.
  void EnsureEnvironment() {
    std::call_once(m_environment, [this] {
      const char* path = std::getenv("TESSERA_RECORD");
      if (path && *path) Start(path);
    });
  }

  void Start(const std::string& path) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_active = true;
    // Cuts off endpoints made for an earlier recording: after a step from 1 to 2, their Add and
    // Flush still pass 1 and are ignored.
    ++m_generation;
    m_path = path;
    m_writer = std::make_unique<tessera::recording::SessionWriter>(path);
    m_session = Session{};
    m_session.host = m_host;
    m_session.library = TESSERA_PLATFORM_VERSION;
    m_session.created = NowUtc();
    m_secretReply.clear();
    m_error.clear();
    m_dirty = true;
    m_start = Clock::now();
    // One handler is enough for the process, since it looks at whichever recording is active at
    // exit.
    if (!m_exitHook) {
      m_exitHook = true;
      std::atexit([] { Instance().AtExit(); });
    }
  }

  std::string Finish() {
    std::lock_guard<std::mutex> lock(m_lock);
    // With nothing active, the result of the last recording is given again, so a second call is
    // harmless.
    if (!m_active) return m_error;
    // Must come before the writer is reset: the exchanges are in its spool, not in m_session.
    WriteLocked();
    m_active = false;
    m_writer.reset();  // and its spool
    return m_error;
  }

  // Kept in m_host for recordings started later, and copied into the one in progress.
  void SetHost(const std::string& host) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_host = host;
    if (m_active) m_session.host = host;
  }

  bool Active() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_active;
  }

  // The device's index in the session; a new identity is added at the end.
  unsigned DeviceIndexLocked(const CaptureDeviceInfo& info) {
    // The display name alone decides whether a device is already known. Nothing is removed during
    // a recording, so an index stays valid until the next Start. The caller holds m_lock.
    std::string name = detail::Utf16ToUtf8(info.displayName.c_str());
    for (size_t i = 0; i < m_session.devices.size(); ++i) {
      if (m_session.devices[i].displayName == name) return static_cast<unsigned>(i);
    }
    m_session.devices.push_back(IdentityOf(info));
    m_dirty = true;
    return static_cast<unsigned>(m_session.devices.size() - 1);
  }

  void NoteDevices(const std::vector<detail::DeviceRef>& devices) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_active) return;
    for (const auto& d : devices) DeviceIndexLocked(*d);
  }

  // Notes the opened extension unit; returns the device index and generation.
  bool NoteControl(const CaptureDeviceInfo& info, ULONG node, unsigned* index, uint64_t* generation) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_active) return false;
    *index = DeviceIndexLocked(info);
    *generation = m_generation;
    // Taken only after DeviceIndexLocked has run, because its push_back can move the vector's
    // elements.
    DeviceIdentity& d = m_session.devices[*index];
    d.hasExtensionUnit = true;
    d.extensionUnit.node = static_cast<int>(node);
    d.extensionUnit.guid = node < d.nodes.size() ? d.nodes[node] : "";
    // A negative id means the unit is not known, and the field then keeps its value. In the same
    // way, a node number past the list leaves the GUID text empty.
    int unit = info.endpoint ? info.endpoint->UnitId(node) : -1;
    if (unit >= 0) d.extensionUnit.unitId = unit;
    m_dirty = true;
    return true;
  }

  void Add(uint64_t generation, Entry entry, Clock::time_point began, Clock::time_point ended) {
    // The secret is masked before the entry is kept anywhere.
    bool passcode = entry.kind == EntryKind::Set && tessera::recording::IsPasscodeRequest(entry.data);
    if (passcode) tessera::recording::MaskPasscode(entry);
    std::lock_guard<std::mutex> lock(m_lock);
    // An entry from an earlier recording must stop here: its device index belongs to another
    // device list and could lie past the end of this one.
    if (!m_active || generation != m_generation) return;
    // A reply to a pass-code request is masked the same way, in case the
    // camera repeats the request in it.
    bool& pending = m_secretReply[entry.device];
    // The flag is kept per device. After a pass-code Set, the next Get is masked and lowers the
    // flag, so in Set, Get, Get the last reply is kept as it is. A Set without a pass code lowers
    // it too.
    if (entry.kind == EntryKind::Get) {
      if (pending) tessera::recording::MaskPasscode(entry);
      pending = false;
    } else if (entry.kind == EntryKind::Set) {
      pending = passcode;
    }
    if (entry.kind == EntryKind::Set || entry.kind == EntryKind::Get) {
      DeviceIdentity& d = m_session.devices[entry.device];
      // A negative length means not yet known. The first Set or Get supplies it from its data
      // size, and later ones leave it alone.
      if (d.hasExtensionUnit && d.extensionUnit.controlLength < 0) {
        d.extensionUnit.controlLength = static_cast<int>(entry.data.size());
      }
    }
    using std::chrono::duration_cast;
    using std::chrono::microseconds;
    // Clamped at zero, because a negative difference would become a huge unsigned number. An
    // exchange running from 2.5 ms to 4 ms after m_start gives atUs 2500 and tookUs 1500.
    entry.atUs = static_cast<uint64_t>(std::max<int64_t>(0, duration_cast<microseconds>(began - m_start).count()));
    entry.tookUs = static_cast<uint64_t>(std::max<int64_t>(0, duration_cast<microseconds>(ended - began).count()));
    // Leaves one flag per data byte, false wherever masking set none.
    entry.masked.resize(entry.data.size(), false);
    // To the spool, not to memory: a long session costs no memory.
    std::string error;
    if (!m_writer->Add(entry, &error)) m_error = error;
    m_dirty = true;
  }

  void Flush(uint64_t generation) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_active && generation == m_generation && m_dirty) WriteLocked();
  }

  static Recorder& Instance() {
    static Recorder* recorder = new Recorder();
    return *recorder;
  }

 private:
  void WriteLocked() {
    // Writing the session can change errno, so it is put back for the code that triggered the
    // write. The caller holds m_lock.
    int saved = errno;
    std::string error;
    if (m_writer->Write(m_session, &error)) {
      m_error.clear();
      m_dirty = false;
    } else {
      // m_dirty stays set here, so the next Flush tries the write again.
      m_error = error;
    }
    errno = saved;
  }

  // A host that never asked how its recording went learns of a failure here.
  void AtExit() {
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_active) return;
    WriteLocked();
    m_active = false;
    m_writer.reset();
    if (!m_error.empty()) std::fprintf(stderr, "tessera: %s\n", m_error.c_str());
  }

  std::once_flag m_environment;
  std::mutex m_lock;
  bool m_active = false;
  bool m_dirty = false;
  bool m_exitHook = false;
  uint64_t m_generation = 0;
  std::string m_path, m_host, m_error;
  Session m_session;  // the identities; the exchanges are in m_writer's spool
  std::unique_ptr<tessera::recording::SessionWriter> m_writer;
  std::map<uint32_t, bool> m_secretReply;
  Clock::time_point m_start;
};

std::u16string Wide(const std::string& utf8) {
  if (utf8.empty()) return {};
  // The first call has no output buffer and returns the length needed; the second fills the
  // string. If the conversion fails, the result is empty.
  int n = MultiByteToWideChar(CP_ACP, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::u16string out(static_cast<size_t>(n > 0 ? n : 0), u'\0');
  if (n > 0) MultiByteToWideChar(CP_ACP, 0, utf8.data(), static_cast<int>(utf8.size()), &out[0], n);
  return out;
}

}  // namespace

void SetRecordingHost(const std::string& host) { Recorder::Instance().SetHost(host); }

void StartRecording(const std::string& path) {
  // The environment is dealt with first. Otherwise a later enumeration could read the variable and
  // start its path in place of this recording.
  Recorder::Instance().EnsureEnvironment();
  Recorder::Instance().Start(path);
}

std::string FinishRecording() {
  Recorder::Instance().EnsureEnvironment();
  return Recorder::Instance().Finish();
}

std::string GuidText(const GUID& g) {
  // The text takes 38 characters, which fits with its terminator; GuidFromText insists on the same
  // length.
  char buf[40];
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return buf;
}

bool GuidFromText(const std::string& text, GUID* guid) {
  unsigned v[11];
  char end = 0;
  // Exactly the eleven numbers must be read: text after the brace would fill the %c and make
  // twelve. The length test is needed as well, since a missing closing brace still gives eleven,
  // but with 37 characters. On failure guid is left untouched.
  if (text.size() != 38 ||
      std::sscanf(text.c_str(), "{%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x}%c", &v[0], &v[1], &v[2], &v[3], &v[4],
                  &v[5], &v[6], &v[7], &v[8], &v[9], &v[10], &end) != 11) {
    return false;
  }
  guid->Data1 = v[0];
  guid->Data2 = static_cast<uint16_t>(v[1]);
  guid->Data3 = static_cast<uint16_t>(v[2]);
  for (int i = 0; i < 8; ++i) guid->Data4[i] = static_cast<uint8_t>(v[3 + i]);
  return true;
}

ReplayedCamera::ReplayedCamera(std::shared_ptr<tessera::recording::SessionPlayer> player, std::vector<int> deviceIds)
    : m_player(std::move(player)), m_deviceIds(std::move(deviceIds)) {}

ReplayedCamera::~ReplayedCamera() {
  // The object owns these registrations, so the devices last only as long as it does.
  for (int id : m_deviceIds) UnregisterVirtualDevice(id);
}

std::string ReplayedCamera::Deviation() const { return m_player->Deviation(); }
size_t ReplayedCamera::Played() const { return m_player->Played(); }
size_t ReplayedCamera::Remaining() const { return m_player->Remaining(); }
const tessera::recording::Session& ReplayedCamera::session() const { return m_player->session(); }

namespace {

// Works in two passes: every node GUID is parsed before the first device is registered, so a
// malformed one returns null with no device left behind.
std::unique_ptr<ReplayedCamera> Register(Session session, std::unique_ptr<tessera::recording::ExchangeSource> exchanges,
                                         ReplayOptions options, std::string* error) {
  std::vector<CaptureDeviceInfo> infos;
  for (size_t i = 0; i < session.devices.size(); ++i) {
    const DeviceIdentity& d = session.devices[i];
    CaptureDeviceInfo info;
    info.displayName = Wide(d.displayName);
    // Emptied so that the recorded pins are the only ones, whatever the structure starts with.
    info.pins.clear();
    for (const std::string& p : d.pins) info.pins.push_back(p == "output" ? PINDIR_OUTPUT : PINDIR_INPUT);
    for (size_t k = 0; k < d.nodes.size(); ++k) {
      TopologyNode node;
      if (!GuidFromText(d.nodes[k], &node.type)) {
        *error = "device " + std::to_string(i) + ": node " + std::to_string(k) + " \"" + d.nodes[k] +
                 "\" is not a GUID in the form {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}";
        return nullptr;
      }
      info.nodes.push_back(node);
    }
    infos.push_back(std::move(info));
  }
  auto player =
      std::make_shared<tessera::recording::SessionPlayer>(std::move(session), std::move(exchanges), std::move(options));
  std::vector<int> ids;
  for (size_t i = 0; i < infos.size(); ++i) {
    // Read through the player, because session was moved into it above.
    const DeviceIdentity& d = player->session().devices[i];
    // The index i tells the shared player which recorded device this endpoint stands for. Without
    // an extension unit the unit id is -1.
    infos[i].endpoint = std::make_shared<tessera::recording::ReplayEndpoint>(
        player, static_cast<uint32_t>(i), d.hasExtensionUnit ? d.extensionUnit.unitId : -1);
    ids.push_back(RegisterVirtualDevice(std::move(infos[i])));
  }
  return std::make_unique<ReplayedCamera>(std::move(player), std::move(ids));
}

}  // namespace

std::unique_ptr<ReplayedCamera> RegisterSession(Session session, ReplayOptions options, std::string* error) {
  auto exchanges = tessera::recording::ExchangesOf(std::move(session.entries));
  // A moved-from container has unspecified contents, so it is emptied before the session goes on
  // to the player.
  session.entries.clear();
  return Register(std::move(session), std::move(exchanges), std::move(options), error);
}

std::unique_ptr<ReplayedCamera> RegisterRecording(const std::string& path, ReplayOptions options,
                                                  std::string* error) {
  // Read as it is played: the recording's length costs no memory.
  Session session;
  std::unique_ptr<tessera::recording::ExchangeSource> exchanges;
  if (!tessera::recording::OpenSession(path, &session, &exchanges, error)) return nullptr;
  // Register does not know the path, so its message is collected here and given the path as a
  // prefix.
  std::string reason;
  auto camera = Register(std::move(session), std::move(exchanges), std::move(options), &reason);
  if (!camera) *error = "recording " + path + ": " + reason;
  return camera;
}

namespace detail {

void NoteEnumerated(const std::vector<DeviceRef>& devices) {
  Recorder& r = Recorder::Instance();
  r.EnsureEnvironment();
  r.NoteDevices(devices);
}

DeviceRef RecordedControl(DeviceRef device, ULONG node) {
  Recorder& r = Recorder::Instance();
  r.EnsureEnvironment();
  unsigned index = 0;
  uint64_t generation = 0;
  // The device comes back unchanged if it has no endpoint or no recording is active, so a control
  // opened before a recording starts stays out of it. The endpoint is tested first to keep such a
  // device from being noted as having an extension unit.
  if (!device->endpoint || !r.NoteControl(*device, node, &index, &generation)) return device;
  // The wrapper goes into a copy, so other holders of the device keep the plain endpoint.
  auto copy = std::make_shared<CaptureDeviceInfo>(*device);
  copy->endpoint = std::make_shared<tessera::recording::RecordingEndpoint>(
      device->endpoint, index,
      [generation](Entry entry, Clock::time_point began, Clock::time_point ended) {
        Recorder::Instance().Add(generation, std::move(entry), began, ended);
      },
      // Released with the control object, at the end of each export call.
      [generation] { Recorder::Instance().Flush(generation); });
  return copy;
}

}  // namespace detail

}  // namespace tessera::platform
