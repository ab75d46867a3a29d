#include "recording/SessionRecorder.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <utility>

namespace tessera::recording {
namespace {

std::string NowUtc() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
#ifdef _WIN32
  gmtime_s(&tm, &t);
#else
  gmtime_r(&t, &tm);
#endif
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

}  // namespace

void SessionRecorder::Start(const std::string& path, const std::string& host, const std::string& library) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_active = true;
  ++m_generation;
  m_path = path;
  m_writer = std::make_unique<SessionWriter>(path);
  m_session = Session{};
  m_session.host = host;
  m_session.library = library;
  m_session.created = NowUtc();
  m_secretReply.clear();
  m_error.clear();
  m_dirty = true;
  m_start = Clock::now();
}

bool SessionRecorder::Active() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_active;
}

uint64_t SessionRecorder::Generation() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_generation;
}

void SessionRecorder::SetHost(const std::string& host) {
  std::lock_guard<std::mutex> lock(m_lock);
  if (m_active) m_session.host = host;
}

int SessionRecorder::Device(const std::string& displayName, const std::function<DeviceIdentity()>& identity) {
  std::lock_guard<std::mutex> lock(m_lock);
  if (!m_active) return -1;
  for (size_t i = 0; i < m_session.devices.size(); ++i) {
    if (m_session.devices[i].displayName == displayName) return static_cast<int>(i);
  }
  m_session.devices.push_back(identity());
  m_dirty = true;
  return static_cast<int>(m_session.devices.size() - 1);
}

bool SessionRecorder::ReadDevice(int device, const std::function<void(const DeviceIdentity&)>& read) const {
  std::lock_guard<std::mutex> lock(m_lock);
  if (!m_active || device < 0 || static_cast<size_t>(device) >= m_session.devices.size()) return false;
  read(m_session.devices[device]);
  return true;
}

void SessionRecorder::UpdateDevice(int device, const std::function<void(DeviceIdentity&)>& change) {
  std::lock_guard<std::mutex> lock(m_lock);
  if (!m_active || device < 0 || static_cast<size_t>(device) >= m_session.devices.size()) return;
  change(m_session.devices[device]);
  m_dirty = true;
}

void SessionRecorder::NoteExtensionUnit(int device, uint32_t node, int unitId) {
  UpdateDevice(device, [node, unitId](DeviceIdentity& d) {
    d.hasExtensionUnit = true;
    d.extensionUnit.node = static_cast<int>(node);
    d.extensionUnit.guid = node < d.nodes.size() ? d.nodes[node] : "";
    if (unitId >= 0) d.extensionUnit.unitId = unitId;
  });
}

void SessionRecorder::Add(uint64_t generation, int device, Entry entry, Clock::time_point began,
                          Clock::time_point ended) {
  if (device < 0) return;
  entry.device = static_cast<uint32_t>(device);
  // The secret is masked before the entry is kept anywhere.
  const bool passcode = entry.kind == EntryKind::Set && IsPasscodeRequest(entry.data);
  if (passcode) MaskPasscode(entry);
  std::lock_guard<std::mutex> lock(m_lock);
  if (!m_active || (generation && generation != m_generation)) return;
  if (entry.device >= m_session.devices.size()) return;
  // A reply to a pass-code request is masked the same way, in case the
  // camera repeats the request in it.
  bool& pending = m_secretReply[entry.device];
  if (entry.kind == EntryKind::Get) {
    if (pending) MaskPasscode(entry);
    pending = false;
  } else if (entry.kind == EntryKind::Set) {
    pending = passcode;
  }
  if (entry.kind == EntryKind::Set || entry.kind == EntryKind::Get) {
    DeviceIdentity& d = m_session.devices[entry.device];
    if (d.hasExtensionUnit && d.extensionUnit.controlLength < 0) {
      d.extensionUnit.controlLength = static_cast<int>(entry.data.size());
    }
  }
  using std::chrono::duration_cast;
  using std::chrono::microseconds;
  entry.atUs = static_cast<uint64_t>(std::max<int64_t>(0, duration_cast<microseconds>(began - m_start).count()));
  entry.tookUs = static_cast<uint64_t>(std::max<int64_t>(0, duration_cast<microseconds>(ended - began).count()));
  entry.masked.resize(entry.data.size(), false);
  // To the spool, not to memory: a long session costs no memory.
  std::string error;
  if (!m_writer->Add(entry, &error)) m_error = error;
  m_dirty = true;
}

void SessionRecorder::Flush(uint64_t generation) {
  std::lock_guard<std::mutex> lock(m_lock);
  if (m_active && (!generation || generation == m_generation) && m_dirty) WriteLocked();
}

std::string SessionRecorder::Finish() {
  std::lock_guard<std::mutex> lock(m_lock);
  if (!m_active) return m_error;
  WriteLocked();
  m_active = false;
  m_writer.reset();  // and its spool
  return m_error;
}

// A failed write is only remembered (for Finish); the caller's errno stays.
void SessionRecorder::WriteLocked() {
  const int saved = errno;
  std::string error;
  if (m_writer->Write(m_session, &error)) {
    m_error.clear();
    m_dirty = false;
  } else {
    m_error = error;
  }
  errno = saved;
}

}  // namespace tessera::recording
