/*
 * Ties device enumeration and extension-unit controls to one process-wide session recorder, and
 * turns a stored session back into virtual cameras. When recording, the hooks in detail first let
 * the environment start a session, then note the devices and wrap a control's endpoint, so that
 * its requests reach the recorder with the generation and device index read when it was opened.
 * For replay, both register functions end in Register, which converts every device before
 * registering one, then gives the ids to a ReplayedCamera that unregisters them when destroyed.
 */
#include "platform/linux/Recording.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <mutex>
#include <utility>

#include "platform/linux/Internal.h"
#include "recording/Endpoints.h"
#include "recording/SessionRecorder.h"

#ifndef TESSERA_PLATFORM_VERSION
#define TESSERA_PLATFORM_VERSION "0.0.0"
#endif

namespace tessera::platform {
namespace {

using tessera::recording::DeviceIdentity;
using tessera::recording::Entry;
using tessera::recording::EntryKind;
using tessera::recording::Session;
using tessera::recording::Clock;

// The USB ids and the model are derived from the display name, not from the endpoint. The
// extension unit stays unset here; NoteControl adds it once a control is opened.
DeviceIdentity IdentityOf(const CaptureDeviceInfo& info) {
  DeviceIdentity d;
  std::u16string name = info.displayName;
  d.displayName = detail::Utf16ToUtf8(name.c_str());
  tessera::recording::UsbIdsFromPath(d.displayName, &d.usbVendor, &d.usbProduct);
  d.model = tessera::recording::ModelOf(d.usbVendor, d.usbProduct);
  // Whatever is not kPinOutput is stored as "input". Register makes the same two-way choice in
  // reverse, so the two must change together.
  for (PinDirection p : info.pins) d.pins.push_back(p == kPinOutput ? "output" : "input");
  for (const TopologyNode& n : info.nodes) d.nodes.push_back(GuidText(n.type));
  return d;
}

// One recording at a time, for the whole process: started by the
// environment or the host, ended by the host or at exit. It is never
// destroyed, so that a control object released late in the process's exit
// finds it.
class Recorder {
 public:
  // The variable is read once per process, so a recording that the host has finished is not
  // started again by the next enumeration. An empty value counts as unset.
  void EnsureEnvironment() {
    std::call_once(m_environment, [this] {
      const char* path = std::getenv("TESSERA_RECORD");
      if (path && *path) Start(path);
    });
  }

  // Also runs inside the call_once of EnsureEnvironment, so it must not call that method itself:
  // re-entering the same once_flag would deadlock.
  void Start(const std::string& path) {
    std::string host;
    {
      std::lock_guard<std::mutex> lock(m_lock);
      host = m_host;
      // Repeated starts share one exit handler.
      if (!m_exitHook) {
        m_exitHook = true;
        std::atexit([] { Instance().AtExit(); });
      }
    }
    m_session.Start(path, host, TESSERA_PLATFORM_VERSION);
  }

  std::string Finish() { return m_session.Finish(); }

  // The name is kept for recordings started later and also passed to the session as it is now.
  void SetHost(const std::string& host) {
    {
      std::lock_guard<std::mutex> lock(m_lock);
      m_host = host;
    }
    m_session.SetHost(host);
  }

  int DeviceIndex(const CaptureDeviceInfo& info) {
    // The callable holds `info` by reference, so it is valid only during this call.
    return m_session.Device(detail::Utf16ToUtf8(info.displayName.c_str()), [&info] { return IdentityOf(info); });
  }

  void NoteDevices(const std::vector<detail::DeviceRef>& devices) {
    if (!m_session.Active()) return;
    for (const auto& d : devices) DeviceIndex(*d);
  }

  // Notes the opened extension unit; returns the device index and generation.
  bool NoteControl(const CaptureDeviceInfo& info, ULONG node, int* index, uint64_t* generation) {
    *generation = m_session.Generation();
    *index = DeviceIndex(info);
    // A negative index means the device cannot be noted; RecordedControl then hands out the plain
    // device.
    if (*index < 0) return false;
    m_session.NoteExtensionUnit(*index, node, info.endpoint ? info.endpoint->UnitId(node) : -1);
    return true;
  }

  tessera::recording::SessionRecorder& Session() { return m_session; }

  static Recorder& Instance() {
    static Recorder* recorder = new Recorder();
    return *recorder;
  }

 private:
  // A host that never asked how its recording went learns of a failure here.
  void AtExit() {
    if (!m_session.Active()) return;
    std::string error = m_session.Finish();
    if (!error.empty()) std::fprintf(stderr, "tessera: %s\n", error.c_str());
  }

  std::once_flag m_environment;
  // Guards m_exitHook and m_host only, and is released before each call into m_session.
  std::mutex m_lock;
  bool m_exitHook = false;
  std::string m_host;
  tessera::recording::SessionRecorder m_session;
};

}  // namespace

void SetRecordingHost(const std::string& host) { Recorder::Instance().SetHost(host); }

void StartRecording(const std::string& path) {
  // Uses up the environment's single start first. Otherwise the next enumeration would start that
  // recording and end the one the host asks for here.
  Recorder::Instance().EnsureEnvironment();
  Recorder::Instance().Start(path);
}

std::string FinishRecording() {
  // Without an earlier enumeration, this starts the environment's recording and ends it at once,
  // and no later enumeration starts it again.
  Recorder::Instance().EnsureEnvironment();
  return Recorder::Instance().Finish();
}

std::string GuidText(const Guid& g) {
  // The text takes 38 characters, braces and hyphens included, plus the terminator. Fields are
  // zero-padded: a data1 of 0x1F prints as 0000001F.
  char buf[40];
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.data1, g.data2, g.data3,
                g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4], g.data4[5], g.data4[6], g.data4[7]);
  return buf;
}

// Takes digits of either case and writes *guid only on success. The last %c makes the count 12
// when text follows the closing brace, as when a short field is made up to 38 characters by a
// trailing one.
bool GuidFromText(const std::string& text, Guid* guid) {
  unsigned v[11];
  char end = 0;
  if (text.size() != 38 ||
      std::sscanf(text.c_str(), "{%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x}%c", &v[0], &v[1], &v[2], &v[3], &v[4],
                  &v[5], &v[6], &v[7], &v[8], &v[9], &v[10], &end) != 11) {
    return false;
  }
  guid->data1 = v[0];
  guid->data2 = static_cast<uint16_t>(v[1]);
  guid->data3 = static_cast<uint16_t>(v[2]);
  for (int i = 0; i < 8; ++i) guid->data4[i] = static_cast<uint8_t>(v[3 + i]);
  return true;
}

ReplayedCamera::ReplayedCamera(std::shared_ptr<tessera::recording::SessionPlayer> player, std::vector<int> deviceIds)
    : m_player(std::move(player)), m_deviceIds(std::move(deviceIds)) {}

ReplayedCamera::~ReplayedCamera() {
  for (int id : m_deviceIds) UnregisterVirtualDevice(id);
}

std::string ReplayedCamera::Deviation() const { return m_player->Deviation(); }
size_t ReplayedCamera::Played() const { return m_player->Played(); }
size_t ReplayedCamera::Remaining() const { return m_player->Remaining(); }
const tessera::recording::Session& ReplayedCamera::session() const { return m_player->session(); }

namespace {

// Works in two passes: a node that is no GUID returns null in the first, before any device is
// registered, so there is nothing to undo. `error` must not be null.
std::unique_ptr<ReplayedCamera> Register(Session session, std::unique_ptr<tessera::recording::ExchangeSource> exchanges,
                                         ReplayOptions options, std::string* error) {
  std::vector<CaptureDeviceInfo> infos;
  for (size_t i = 0; i < session.devices.size(); ++i) {
    const DeviceIdentity& d = session.devices[i];
    CaptureDeviceInfo info;
    info.displayName = detail::Utf8ToUtf16(d.displayName);
    // Drops any pins a new CaptureDeviceInfo starts with, leaving just the recorded ones.
    info.pins.clear();
    for (const std::string& p : d.pins) info.pins.push_back(p == "output" ? kPinOutput : kPinInput);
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
    // The session has been moved into the player, so identities are read back from there. Index i
    // still matches, as the first pass added one info per device.
    const DeviceIdentity& d = player->session().devices[i];
    infos[i].endpoint = std::make_shared<tessera::recording::ReplayEndpoint>(
        player, static_cast<uint32_t>(i), d.hasExtensionUnit ? d.extensionUnit.unitId : -1);
    ids.push_back(RegisterVirtualDevice(std::move(infos[i])));
  }
  return std::make_unique<ReplayedCamera>(std::move(player), std::move(ids));
}

}  // namespace

std::unique_ptr<ReplayedCamera> RegisterSession(Session session, ReplayOptions options, std::string* error) {
  auto exchanges = tessera::recording::ExchangesOf(std::move(session.entries));
  // A moved-from vector has no specified content; clearing it gives the player's session a
  // definite, empty list.
  session.entries.clear();
  return Register(std::move(session), std::move(exchanges), std::move(options), error);
}

std::unique_ptr<ReplayedCamera> RegisterRecording(const std::string& path, ReplayOptions options,
                                                  std::string* error) {
  // Read as it is played: the recording's length costs no memory.
  Session session;
  std::unique_ptr<tessera::recording::ExchangeSource> exchanges;
  if (!tessera::recording::OpenSession(path, &session, &exchanges, error)) return nullptr;
  std::string reason;
  auto camera = Register(std::move(session), std::move(exchanges), std::move(options), &reason);
  // Register names only the device and node, so the path goes in front: "recording a.rec: device
  // 0: node 2 ...".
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
  int index = -1;
  uint64_t generation = 0;
  if (!device->endpoint || !r.NoteControl(*device, node, &index, &generation)) return device;
  // The enumerated device is shared, so the wrapped endpoint goes into a copy. Replacing it in
  // place would make the next control wrap a wrapper and record each request twice.
  auto copy = std::make_shared<CaptureDeviceInfo>(*device);
  copy->endpoint = std::make_shared<tessera::recording::RecordingEndpoint>(
      device->endpoint, static_cast<uint32_t>(index),
      [generation, index](Entry entry, Clock::time_point began, Clock::time_point ended) {
        Recorder::Instance().Session().Add(generation, index, std::move(entry), began, ended);
      },
      // Released with the control object, at the end of each export call.
      [generation] { Recorder::Instance().Session().Flush(generation); });
  return copy;
}

}  // namespace detail

}  // namespace tessera::platform
