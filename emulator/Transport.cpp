/*
 * Runs a two-step exchange: a set hands a request to the camera state and leaves its answer in one
 * reply slot, and a get on the same selector collects that answer once. Transfer does this under
 * one mutex, which the public readers of changing state also take, so they see whole transfers.
 * Private helpers take no lock and rely on the caller's. Sets are numbered from 1, and that number
 * drives fault injection, unplugging and the labels on violations.
 */
#include "Transport.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "camera/XuMessage.h"

namespace tessera::emulator {

// The members are built from m_options, which is declared before them; the parameter has been
// moved from by then.
XuTransport::XuTransport(Options options)
    : m_options(std::move(options)), m_store(m_options.stateDir), m_state(m_options.model, m_options.initialPasscode, m_options.files) {
  m_state.OnViolation([this](const std::string& what) { Violation(what); });
  m_loaded = m_store.Load(m_state.Kept(), &m_stateError);
}

std::string XuTransport::StateError() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_stateError;
}

void XuTransport::Violation(const std::string& what) {
  ++m_violationTotal;
  // The count goes on past the limit while the texts stop, so Violations can tell how many were
  // left out.
  if (++m_violationsSince <= kViolationsKept)
    m_violations.push_back("request " + std::to_string(m_requests) + ": " + what);
}

// When several faults name the same request, the last one listed wins. The pointer refers into
// m_options.faults, so that vector must not change while m_currentFault is in use.
const Fault* XuTransport::FaultFor(int request) const {
  const Fault* found = nullptr;
  for (const Fault& f : m_options.faults) {
    if (f.request == request) found = &f;
  }
  return found;
}

// Once full, an entry is overwritten in place: its bytes keep their room, so
// that a transfer then costs no allocation.
TranscriptEntry& XuTransport::Record(bool isSet, uint32_t selector, const uint8_t* buffer, uint32_t len) {
  ++m_transfers;
  if (m_transcript.size() < kTranscriptKept) {
    m_transcriptLast = m_transcript.size();
    m_transcript.push_back({isSet, selector, std::vector<uint8_t>(buffer, buffer + len)});
  } else {
    m_transcriptLast = m_transcriptNext;
    // With 4096 entries kept, the 4097th transfer overwrites index 0 and this becomes 1, the new
    // oldest.
    m_transcriptNext = (m_transcriptNext + 1) % kTranscriptKept;
    TranscriptEntry& e = m_transcript[m_transcriptLast];
    e.isSet = isSet;
    e.selector = selector;
    e.bytes.assign(buffer, buffer + len);
  }
  return m_transcript[m_transcriptLast];
}

int32_t XuTransport::Transfer(uint32_t selector, bool isSet, uint8_t* buffer, uint32_t len, uint32_t* returned) {
  // Sleeps before taking the lock, so that a slow transfer does not hold up the readers.
  if (m_options.latencyMs) std::this_thread::sleep_for(std::chrono::milliseconds(m_options.latencyMs));
  std::lock_guard<std::mutex> lock(m_lock);
  if (len != XU_MESSAGE_SIZE) {
    Violation("transfer of " + std::to_string(len) + " bytes");
    return kTransferInvalidLength;
  }
  if (isSet) {
    ++m_requests;
    // Stays in force for the gets that follow, until the next set replaces it.
    m_currentFault = FaultFor(m_requests);
  }
  // The set numbered unplugAt is already counted here, so it fails itself, as does every later
  // transfer of valid length. None of them reaches the transcript or the transfer count.
  if (m_options.unplugAt && m_requests >= m_options.unplugAt) return kTransferGone;
  Record(isSet, selector, buffer, len);
  const FaultKind* fault = m_currentFault ? &m_currentFault->kind : nullptr;

  if (isSet) {
    if (fault && *fault == FaultKind::FailSet) return kTransferFailed;
    // Noted only: the request still runs and its reply replaces the unread one.
    if (m_replyPending) Violation("a request before the reply to the previous one was read");
    if (selector != OpcodeToSelector(buffer[XU_FIELD_OPCODE])) {
      Violation("opcode " + std::to_string(buffer[XU_FIELD_OPCODE]) + " on selector " + std::to_string(selector));
    }
    std::memset(m_reply, 0, sizeof m_reply);
    KeptState before;
    const bool mayChange = m_store.Enabled() && m_state.MayChangeKept(buffer);
    // Copied before Handle alters the state, and only when a save may follow, since it is needed
    // just for the rollback.
    if (mayChange) before = m_state.Kept();
    m_replySelector = m_state.Handle(buffer, m_reply);
    m_replyPending = true;
    // A change the folder does not keep is not made: the camera answers
    // that it failed, and nothing is reported kept that is not.
    if (mayChange && !m_store.Save(m_state.Kept(), &m_stateError)) {
      m_state.Kept() = std::move(before);
      // A status query has no status word to fail with: it tells the update
      // where it stands, not a step that was not kept.
      if (buffer[XU_FIELD_OPCODE] == XU_OPCODE_IMGUPD_STATUS)
        m_state.KeptStatus(m_reply);
      else
        WriteLe32(m_reply + XU_FIELD_STATUS, static_cast<uint32_t>(kStatusStorageError));
    }
    // Reply faults come after the save, so the request's effect stands although the host is shown
    // a bad answer.
    if (fault && *fault == FaultKind::WrongOpcode) m_reply[XU_FIELD_OPCODE] ^= 0x40;
    if (fault && *fault == FaultKind::NegativeStatus) WriteLe32(m_reply + XU_FIELD_STATUS, static_cast<uint32_t>(-99));
    if (fault && *fault == FaultKind::ShortData && m_reply[XU_FIELD_LENGTH] > 0 &&
        m_reply[XU_FIELD_OPCODE] == XU_OPCODE_IMGUPD_GET_DATA) {
      // Only the length field shrinks: 5 becomes 2, and 1 becomes 0.
      m_reply[XU_FIELD_LENGTH] = static_cast<uint8_t>(m_reply[XU_FIELD_LENGTH] / 2);
    }
    return kTransferOk;
  }
  if (fault && *fault == FaultKind::FailGet) {
    // The reply is lost, and a retried get fails too, as the fault lasts until the next set.
    m_replyPending = false;
    return kTransferFailed;
  }
  if (!m_replyPending || selector != m_replySelector) {
    Violation("a read of selector " + std::to_string(selector) + " with no reply there");
    std::memset(buffer, 0, len);
    // The transfer itself succeeds; the host learns of its mistake from the status word in an
    // otherwise zeroed message.
    WriteLe32(buffer + XU_FIELD_STATUS, static_cast<uint32_t>(kStatusProtocolError));
    *returned = len;
    return kTransferOk;
  }
  m_replyPending = false;
  std::memcpy(buffer, m_reply, len);
  *returned = len;
  // Record stored what the caller's buffer held on entry; the entry now gets the reply instead.
  m_transcript[m_transcriptLast].bytes.assign(buffer, buffer + len);
  return kTransferOk;
}

std::vector<std::string> XuTransport::Violations() const {
  std::lock_guard<std::mutex> lock(m_lock);
  std::vector<std::string> out = m_violations;
  // After 20 violations, 16 are listed and the last line says 4 more.
  if (m_violationsSince > m_violations.size())
    out.push_back("and " + std::to_string(m_violationsSince - m_violations.size()) + " more (the first " +
                  std::to_string(kViolationsKept) + " are shown)");
  return out;
}
std::vector<std::string> XuTransport::TakeViolations() {
  std::vector<std::string> out = Violations();
  // Locked only after Violations returns, because it takes the same non-recursive mutex.
  std::lock_guard<std::mutex> lock(m_lock);
  m_violations.clear();
  m_violationsSince = 0;
  return out;
}
uint64_t XuTransport::ViolationCount() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_violationTotal;
}
std::vector<TranscriptEntry> XuTransport::Transcript() const {
  std::lock_guard<std::mutex> lock(m_lock);
  // Unrolls the ring from its oldest entry; until it is full m_transcriptNext is 0 and the second
  // part is empty.
  std::vector<TranscriptEntry> out(m_transcript.begin() + static_cast<std::ptrdiff_t>(m_transcriptNext),
                                   m_transcript.end());
  out.insert(out.end(), m_transcript.begin(), m_transcript.begin() + static_cast<std::ptrdiff_t>(m_transcriptNext));
  return out;
}
uint64_t XuTransport::TransferCount() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_transfers;
}
void XuTransport::ClearTranscript() {
  std::lock_guard<std::mutex> lock(m_lock);
  m_transcript.clear();
  // Both indexes must restart with the emptied vector, which grows from the front again; the
  // transfer count is kept.
  m_transcriptNext = 0;
  m_transcriptLast = 0;
}
std::vector<uint8_t> XuTransport::PendingImage() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_state.Kept().pending.Bytes();
}
std::vector<uint8_t> XuTransport::AppliedImage() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_state.Kept().applied.Bytes();
}
std::string XuTransport::ClockText() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_state.Kept().clock;
}
bool XuTransport::Ssl() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_state.Kept().ssl;
}

}  // namespace tessera::emulator
