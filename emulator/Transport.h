// The camera's end of the extension-unit control transfers: 52-byte sets
// and gets, with the host's protocol checked strictly, the latest transfers
// in a transcript, faults injected on request, and the kept state saved after
// each request that changes it. The same code behind the Linux virtual
// device and the Windows camera filter.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "CameraState.h"
#include "camera/Protocol.h"
#include "Options.h"
#include "StateStore.h"

namespace tessera::emulator {

// Results of a control transfer, as the platform reports them.
constexpr int32_t kTransferOk = 0;
constexpr int32_t kTransferInvalidLength = static_cast<int32_t>(0x80070057);  // E_INVALIDARG
constexpr int32_t kTransferFailed = static_cast<int32_t>(0x8007001F);         // ERROR_GEN_FAILURE
constexpr int32_t kTransferGone = static_cast<int32_t>(0x8007048F);           // ERROR_DEVICE_NOT_CONNECTED

class XuTransport {
 public:
  explicit XuTransport(Options options);

  // False when the state folder could not be read; StateError says why.
  bool Ready() const { return m_loaded; }
  // The last state-folder failure (loading, or keeping a change), or empty.
  std::string StateError() const;

  // One control transfer on `selector`: a set hands over `len` bytes, a get
  // fills them; `*returned` is the count given back.
  int32_t Transfer(uint32_t selector, bool isSet, uint8_t* buffer, uint32_t len, uint32_t* returned);

  Model GetModel() const { return m_options.model; }
  // The protocol violations seen since the last TakeViolations: the first
  // kViolationsKept of them, then one line with how many more there were. A
  // host that keeps sending bad requests costs no more memory than one that
  // sends a few.
  static constexpr size_t kViolationsKept = 16;
  std::vector<std::string> Violations() const;
  // The same, and the next ones are counted afresh (one connection's).
  std::vector<std::string> TakeViolations();
  // Every violation since the camera was made, taken ones included.
  uint64_t ViolationCount() const;
  // The last kTranscriptKept transfers, oldest first: a long push costs the
  // transcript no more memory than a short one.
  static constexpr size_t kTranscriptKept = 4096;
  std::vector<TranscriptEntry> Transcript() const;
  void ClearTranscript();
  // Every transfer since the camera was made, the ring's overwritten ones
  // included: what "nothing more was sent" is checked against.
  uint64_t TransferCount() const;
  std::vector<uint8_t> PendingImage() const;
  std::vector<uint8_t> AppliedImage() const;
  std::string ClockText() const;
  bool Ssl() const;

 private:
  const Fault* FaultFor(int request) const;
  TranscriptEntry& Record(bool isSet, uint32_t selector, const uint8_t* buffer, uint32_t len);
  void Violation(const std::string& what);

  Options m_options;
  StateStore m_store;
  mutable std::mutex m_lock;
  CameraState m_state;
  bool m_loaded = false;
  std::string m_stateError;
  int m_requests = 0;
  bool m_replyPending = false;
  uint32_t m_replySelector = 0;
  uint8_t m_reply[tessera::camera::kControlLength] = {};
  const Fault* m_currentFault = nullptr;
  std::vector<std::string> m_violations;  // the first kViolationsKept since the last take
  uint64_t m_violationsSince = 0;          // ... and how many there were in all
  uint64_t m_violationTotal = 0;
  std::vector<TranscriptEntry> m_transcript;  // a ring once full
  size_t m_transcriptNext = 0;                // the oldest entry once full
  size_t m_transcriptLast = 0;
  uint64_t m_transfers = 0;
};

}  // namespace tessera::emulator
