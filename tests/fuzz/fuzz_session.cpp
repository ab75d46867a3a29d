// The recording reader and the player for libFuzzer. Any input either is
// refused with a reason or reads as a session; a session read must write out
// and read back as the same text (the round trip), and a host that sends a
// session's own requests must be answered by its player to the end, with the
// recorded results and replies.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "recording/SessionFile.h"
#include "recording/SessionPlayer.h"

using namespace tessera::recording;

namespace {

[[noreturn]] void Broken(const char* what, const std::string& detail) {
  std::fprintf(stderr, "session oracle broken: %s\n%s\n", what, detail.c_str());
  std::abort();
}

void Play(const Session& session) {
  SessionPlayer player(session);
  for (size_t i = 0; i < session.entries.size(); ++i) {
    const Entry& e = session.entries[i];
    int32_t result = 0;
    std::string buffer(e.data.begin(), e.data.end());
    uint32_t returned = 0;
    switch (e.kind) {
      case EntryKind::Set:
      case EntryKind::Get:
        if (e.kind == EntryKind::Get) buffer.assign(e.data.size(), '\x5a');
        result = player.Property(e.device, e.kind == EntryKind::Set, e.selector, e.node,
                                 reinterpret_cast<uint8_t*>(&buffer[0]), static_cast<uint32_t>(e.data.size()),
                                 &returned);
        if (e.kind == EntryKind::Get && std::memcmp(buffer.data(), e.data.data(), e.data.size()) != 0) {
          Broken("a get is not answered with the recorded bytes", std::to_string(i));
        }
        if (returned != e.returned) Broken("a recorded byte count is not given back", std::to_string(i));
        break;
      case EntryKind::Enable:
      case EntryKind::Disable: result = player.Notification(e.device, e.kind == EntryKind::Enable); break;
      case EntryKind::Open: result = player.Open(e.device, e.node); break;
    }
    if (!player.Deviation().empty()) Broken("the player deviates from its own session", player.Deviation());
    if (result != e.result) Broken("a recorded result is not given back", std::to_string(i));
  }
  if (player.Remaining() != 0) Broken("exchanges left after the whole session was asked for", "");
  // One more request is a deviation, and from then on nothing answers.
  uint8_t extra[52] = {};
  uint32_t returned = 0;
  if (player.Property(0, true, 1, 0, extra, sizeof extra, &returned) != kNoAnswer || player.Deviation().empty()) {
    Broken("a request past the end is answered", "");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  Session session;
  std::string error;
  if (!ReadSession(text, &session, &error)) {
    if (error.empty()) Broken("a refusal without a reason", text);
    return 0;
  }
  const std::string written = WriteSession(session);
  Session back;
  if (!ReadSession(written, &back, &error)) Broken("what was written does not read back", error + "\n" + written);
  if (WriteSession(back) != written) Broken("the round trip changes the session", written);
  if (back.entries.size() != session.entries.size() || back.devices.size() != session.devices.size()) {
    Broken("the round trip loses exchanges or devices", written);
  }
  Play(back);
  return 0;
}
