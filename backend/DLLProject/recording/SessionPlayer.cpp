#include "recording/SessionPlayer.h"

#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

namespace tessera::recording {
namespace {

const char* OpText(EntryKind k) {
  switch (k) {
    case EntryKind::Set: return "set";
    case EntryKind::Get: return "get";
    case EntryKind::Enable: return "enable notification";
    case EntryKind::Disable: return "disable notification";
    case EntryKind::Open: return "open node";
  }
  return "";
}

bool IsProperty(EntryKind k) { return k == EntryKind::Set || k == EntryKind::Get; }

}  // namespace

SessionPlayer::SessionPlayer(Session session, PlayerOptions options)
    : SessionPlayer(Session{}, nullptr, std::move(options)) {
  m_exchanges = ExchangesOf(std::move(session.entries));
  session.entries.clear();
  m_session = std::move(session);
  m_recordsOpens = m_exchanges->HasOpens();
  m_total = m_exchanges->Count();
}

SessionPlayer::SessionPlayer(Session header, std::unique_ptr<ExchangeSource> exchanges, PlayerOptions options)
    : m_session(std::move(header)), m_exchanges(std::move(exchanges)), m_options(std::move(options)) {
  m_session.entries.clear();
  if (m_exchanges) {
    m_recordsOpens = m_exchanges->HasOpens();
    m_total = m_exchanges->Count();
  }
  if (!m_options.sleep) {
    m_options.sleep = [](uint64_t us) { std::this_thread::sleep_for(std::chrono::microseconds(us)); };
  }
}

const Entry* SessionPlayer::Want() {
  if (!m_haveWant && !m_ended) {
    std::string error;
    m_haveWant = m_exchanges && m_exchanges->Next(&m_want, &error);
    if (!m_haveWant) {
      m_ended = true;
      m_readError = error;
    }
  }
  return m_haveWant ? &m_want : nullptr;
}

void SessionPlayer::Advance() {
  m_haveWant = false;
  ++m_next;
}

std::string SessionPlayer::Describe(const Entry& e, const std::vector<bool>& mask) const {
  std::string o;
  if (m_session.devices.size() > 1) o += "device " + std::to_string(e.device) + ": ";
  o += OpText(e.kind);
  if (e.kind == EntryKind::Open) return o + " " + std::to_string(e.node);
  if (!IsProperty(e.kind)) return o;
  o += " selector " + std::to_string(e.selector) + ", node " + std::to_string(e.node) + ", " +
       std::to_string(e.data.size()) + " bytes";
  if (e.kind == EntryKind::Set) o += ": " + HexBytes(e.data, mask, true);
  return o;
}

int32_t SessionPlayer::Deviate(const Entry& got, long byte) {
  const uint64_t total = m_total;
  // A secret the host sent is shown masked, as the recording holds it.
  Entry shown = got;
  shown.masked.assign(shown.data.size(), false);
  if (shown.kind == EntryKind::Set && IsPasscodeRequest(shown.data)) MaskPasscode(shown);
  std::string o = "replay deviates at exchange " + std::to_string(m_next + 1) + " of " + std::to_string(total);
  const Entry* next = Want();
  if (!next && !m_readError.empty()) {
    o += ": the recording cannot be read there (" + m_readError + ")\n  expected: nothing more\n";
  } else if (!next) {
    o += ": the recording ends there\n  expected: nothing more\n";
  } else {
    const Entry& want = *next;
    if (byte >= 0) {
      o += ", byte " + std::to_string(byte);
      for (size_t i = 0; i < want.masked.size() && i < shown.masked.size(); ++i) {
        if (want.masked[i]) shown.masked[i] = true;
      }
    }
    o += ":\n  expected: " + Describe(want, want.masked) + "\n";
  }
  o += "  got:      " + Describe(shown, shown.masked) + "\n";
  o += "  the replayed camera answers nothing more";
  m_deviation = o;
  return kNoAnswer;
}

void SessionPlayer::PassUnseen(EntryKind got) {
  if (!m_options.unseenDisables || got == EntryKind::Disable) return;
  while (const Entry* want = Want()) {
    if (want->kind != EntryKind::Disable) break;
    Advance();
  }
}

void SessionPlayer::Wait(const Entry& e) {
  if (m_options.timing && e.tookUs) m_options.sleep(e.tookUs);
}

int32_t SessionPlayer::Property(uint32_t device, bool isSet, uint32_t selector, uint32_t node, uint8_t* buffer,
                                uint32_t length, uint32_t* returned) {
  std::lock_guard<std::mutex> lock(m_lock);
  if (returned) *returned = 0;
  if (!m_deviation.empty()) return kNoAnswer;
  Entry got = TransferEntry(device, isSet, selector, node, buffer, length);
  if (!isSet || !buffer) got.data.resize(length);
  PassUnseen(got.kind);
  const Entry* next = Want();
  if (!next) return Deviate(got, -1);
  const Entry& want = *next;
  if (want.kind != got.kind || want.device != device || want.selector != selector || want.node != node ||
      want.data.size() != length) {
    return Deviate(got, -1);
  }
  if (isSet) {
    for (size_t i = 0; i < length; ++i) {
      bool masked = i < want.masked.size() && want.masked[i];
      if (!masked && want.data[i] != got.data[i]) return Deviate(got, static_cast<long>(i));
    }
  }
  Wait(want);
  if (!isSet && buffer) std::memcpy(buffer, want.data.data(), want.data.size());
  if (returned) *returned = want.returned;
  const int32_t result = want.result;
  Advance();
  return result;
}

int32_t SessionPlayer::Notification(uint32_t device, bool enable) {
  std::lock_guard<std::mutex> lock(m_lock);
  if (!m_deviation.empty()) return kNoAnswer;
  Entry got;
  got.kind = enable ? EntryKind::Enable : EntryKind::Disable;
  got.device = device;
  PassUnseen(got.kind);
  const Entry* want = Want();
  if (!want) return Deviate(got, -1);
  if (want->kind != got.kind || want->device != device) return Deviate(got, -1);
  Wait(*want);
  const int32_t result = want->result;
  Advance();
  return result;
}

int32_t SessionPlayer::Open(uint32_t device, uint32_t node) {
  std::lock_guard<std::mutex> lock(m_lock);
  if (!m_deviation.empty()) return kNoAnswer;
  if (!m_recordsOpens) return 0;
  Entry got;
  got.kind = EntryKind::Open;
  got.device = device;
  got.node = node;
  PassUnseen(got.kind);
  const Entry* want = Want();
  if (!want) return Deviate(got, -1);
  if (want->kind != got.kind || want->device != device || want->node != node) return Deviate(got, -1);
  Wait(*want);
  const int32_t result = want->result;
  Advance();
  return result;
}

std::string SessionPlayer::Deviation() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_deviation;
}

size_t SessionPlayer::Played() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return static_cast<size_t>(m_next);
}

size_t SessionPlayer::Remaining() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return static_cast<size_t>(m_total - m_next);
}

}  // namespace tessera::recording
