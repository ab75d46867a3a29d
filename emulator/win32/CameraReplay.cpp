// Recorded sessions behind the virtual camera: a camera registered from a
// recording answers from it, through the same player as the Linux layer.
#include "CameraReplay.h"

#include <cstring>
#include <map>
#include <mutex>

#include "recording/Endpoints.h"
#include "recording/SessionPlayer.h"

namespace tessera::camera {
namespace {

using tessera::recording::SessionPlayer;

struct Replays {
  std::mutex lock;
  std::map<std::string, std::shared_ptr<SessionPlayer>> players;  // by recording path
  std::shared_ptr<SessionPlayer> last;
};
Replays& TheReplays() {
  static Replays* replays = new Replays;  // as long as the process, as the hub
  return *replays;
}

std::shared_ptr<SessionPlayer> Player(const std::string& path, bool fresh, std::string* error) {
  Replays& r = TheReplays();
  std::lock_guard<std::mutex> lock(r.lock);
  auto it = r.players.find(path);
  if (it != r.players.end() && !fresh) return it->second;
  // Read as it is played: the recording's length costs no memory.
  tessera::recording::Session session;
  std::unique_ptr<tessera::recording::ExchangeSource> exchanges;
  if (!tessera::recording::OpenSession(path, &session, &exchanges, error)) return nullptr;
  tessera::recording::PlayerOptions options;
  options.unseenDisables = true;  // the filter answers a disable of an unknown event itself
  auto player = std::make_shared<SessionPlayer>(std::move(session), std::move(exchanges), options);
  r.players[path] = player;
  r.last = player;
  return player;
}

}  // namespace

bool LoadRecording(const std::string& path, std::vector<RecordedCamera>* cameras, std::string* error) {
  auto player = Player(path, true, error);
  if (!player) return false;
  for (const auto& d : player->session().devices) {
    tessera::emulator::Model model;
    if (!tessera::emulator::ParseModel(d.model, &model)) continue;  // not the camera
    cameras->push_back(RecordedCamera{d.displayName, model});
  }
  if (cameras->empty()) {
    *error = "recording " + path + ": no camera of a supported model in it";
    return false;
  }
  return true;
}

std::shared_ptr<ICameraEndpoint> MakeReplaySource(const CameraInstance& instance, std::string* error) {
  auto player = Player(instance.recording, false, error);
  if (!player) return nullptr;
  const auto& devices = player->session().devices;
  for (size_t i = 0; i < devices.size(); ++i) {
    if (devices[i].displayName != instance.devicePath) continue;
    // A session that never opened the unit never reaches it either.
    // The filter has one extension unit; its node is the recorded one.
    int node = devices[i].hasExtensionUnit ? devices[i].extensionUnit.node : 2;
    return std::make_shared<tessera::recording::ReplayEndpoint>(
        player, static_cast<uint32_t>(i), devices[i].hasExtensionUnit ? devices[i].extensionUnit.unitId : -1, node);
  }
  *error = "recording " + instance.recording + ": no camera " + instance.devicePath + " in it";
  return nullptr;
}

void ResetRecordings() {
  Replays& r = TheReplays();
  std::lock_guard<std::mutex> lock(r.lock);
  r.players.clear();
  r.last.reset();
}

}  // namespace tessera::camera

// How the replay of the recording registered last went: its first deviation
// (empty while the host follows it) into `buffer`; returns the number of
// recorded exchanges not yet asked for, or -1 when no recording was loaded.
extern "C" int TesseraCameraReplayReport(char* buffer, int capacity) {
  auto& r = tessera::camera::TheReplays();
  std::shared_ptr<tessera::recording::SessionPlayer> player;
  {
    std::lock_guard<std::mutex> lock(r.lock);
    player = r.last;
  }
  if (!player) return -1;
  std::string deviation = player->Deviation();
  if (buffer && capacity > 0) {
    size_t n = deviation.size() < static_cast<size_t>(capacity - 1) ? deviation.size() : static_cast<size_t>(capacity - 1);
    std::memcpy(buffer, deviation.data(), n);
    buffer[n] = 0;
  }
  return static_cast<int>(player->Remaining());
}
