// Plays a recorded session back as the camera: each request is compared with
// the recorded one and answered with the recorded reply. The first request
// that differs ends the replay; from then on the camera no longer answers.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "recording/SessionFile.h"

namespace tessera::recording {

// What a camera that stops answering gives: the Windows time-out of a
// device request (ERROR_SEM_TIMEOUT as a result).
constexpr int32_t kNoAnswer = static_cast<int32_t>(0x80070079);

struct PlayerOptions {
  bool timing = false;  // reproduce each recorded answer's delay
  // How a delay is waited; the default sleeps. Tests pass their own clock.
  std::function<void(uint64_t microseconds)> sleep;
  // For a host that answers the disabling of an event it never enabled by
  // itself (the Windows camera filter): such recorded disables are passed over.
  bool unseenDisables = false;
};

class TESSERA_RECORDING_API SessionPlayer {
 public:
  explicit SessionPlayer(Session session, PlayerOptions options = {});
  // A recording read as it is played (OpenSession): `header` without its
  // exchanges, which come from `exchanges` one at a time.
  SessionPlayer(Session header, std::unique_ptr<ExchangeSource> exchanges, PlayerOptions options = {});

  // A property request of `device`; a get is answered into `buffer`.
  int32_t Property(uint32_t device, bool isSet, uint32_t selector, uint32_t node, uint8_t* buffer,
                   uint32_t length, uint32_t* returned);
  int32_t Notification(uint32_t device, bool enable);
  // The host opens the extension unit's node. Recordings without opens
  // (hand-written ones) let every open succeed.
  int32_t Open(uint32_t device, uint32_t node);

  // The recorded session; its exchanges are not held here.
  const Session& session() const { return m_session; }
  // Empty while the host follows the recording; else the report of the
  // first deviation: its position, what was expected and what came.
  std::string Deviation() const;
  size_t Played() const;     // exchanges answered from the recording
  size_t Remaining() const;  // exchanges the host has not asked for yet

 private:
  std::string Describe(const Entry& e, const std::vector<bool>& mask) const;
  int32_t Deviate(const Entry& got, long byte);
  void Wait(const Entry& e);
  void PassUnseen(EntryKind got);
  // The next recorded exchange, read ahead; null after the last.
  const Entry* Want();
  void Advance();  // the wanted exchange was answered

  Session m_session;
  std::unique_ptr<ExchangeSource> m_exchanges;
  PlayerOptions m_options;
  mutable std::mutex m_lock;
  bool m_recordsOpens = false;
  uint64_t m_total = 0;
  uint64_t m_next = 0;
  Entry m_want;
  bool m_haveWant = false, m_ended = false;
  std::string m_readError;  // why the recording could not be read on
  std::string m_deviation;
};

}  // namespace tessera::recording
