// The process's cameras and the emulator as their default source, with the
// few controls a test host uses to arm faults and read what the camera saw.
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "CameraReplay.h"
#include "CameraSource.h"
#include "EmulatorEndpoint.h"
#include "camera/XuMessage.h"
#include "StateStore.h"
#include "Transport.h"

namespace tessera::camera {
namespace {

using tessera::emulator::EmulatorEndpoint;

struct Hub {
  std::mutex lock;
  std::map<std::string, std::shared_ptr<ICameraEndpoint>> cameras;
  std::vector<std::pair<tessera::emulator::Model, std::shared_ptr<EmulatorEndpoint>>> emulators;  // in creation order
  tessera::emulator::Options options;  // faults, pass code, latency for new emulators
  CameraSourceFactory factory = nullptr;
};
Hub& TheHub() {
  static Hub* hub = new Hub;  // lives as long as the process: filters may outlive static destruction
  return *hub;
}

std::shared_ptr<EmulatorEndpoint> EmulatorOf(char model) {
  tessera::emulator::Model m;
  if (!tessera::emulator::ParseModel(std::string(1, model), &m)) return nullptr;
  Hub& hub = TheHub();
  std::lock_guard<std::mutex> lock(hub.lock);
  for (auto& e : hub.emulators) {
    if (e.first == m) return e.second;
  }
  return nullptr;
}

}  // namespace

std::shared_ptr<ICameraEndpoint> AcquireCamera(const CameraInstance& instance, std::string* error) {
  Hub& hub = TheHub();
  std::lock_guard<std::mutex> lock(hub.lock);
  auto it = hub.cameras.find(instance.devicePath);
  if (it != hub.cameras.end()) return it->second;
  std::shared_ptr<ICameraEndpoint> source;
  if (!instance.recording.empty()) {
    source = MakeReplaySource(instance, error);
  } else if (hub.factory) {
    source = hub.factory(instance, error);
  } else {
    tessera::emulator::Options options = hub.options;
    options.model = instance.model;
    options.stateDir = instance.stateFolder;
    auto emulator = std::make_shared<EmulatorEndpoint>(options);
    if (!emulator->Transport().Ready()) {
      *error = emulator->Transport().StateError();
      return nullptr;
    }
    hub.emulators.emplace_back(instance.model, emulator);
    source = emulator;
  }
  if (source) hub.cameras[instance.devicePath] = source;
  return source;
}

void ForgetCamera(const std::string& devicePath) {
  Hub& hub = TheHub();
  std::lock_guard<std::mutex> lock(hub.lock);
  hub.cameras.erase(devicePath);
}

void SetCameraSourceFactory(CameraSourceFactory factory) {
  Hub& hub = TheHub();
  std::lock_guard<std::mutex> lock(hub.lock);
  hub.factory = factory;
}

}  // namespace tessera::camera

using tessera::camera::EmulatorOf;
using tessera::camera::TheHub;

// Test controls, exported by name. Options: "faults=3:fail-get,5:wrong-opcode;
// unplug-at=4;passcode=1234;latency-ms=2", any part left out.
extern "C" HRESULT TesseraCameraReset(const char* options) {
  tessera::emulator::Options parsed;
  std::string text = options ? options : "", error;
  for (const std::string& part : tessera::emulator::SplitParts(text, ';')) {
    size_t eq = part.find('=');
    std::string key = part.substr(0, eq), value = eq == std::string::npos ? "" : part.substr(eq + 1);
    if (key == "faults") {
      if (!tessera::emulator::ParseFaults(value, &parsed.faults, &error)) return E_INVALIDARG;
    } else if (key == "unplug-at") {
      parsed.unplugAt = std::atoi(value.c_str());
    } else if (key == "passcode") {
      parsed.initialPasscode = value;
    } else if (key == "latency-ms") {
      parsed.latencyMs = static_cast<unsigned>(std::atoi(value.c_str()));
    } else if (!part.empty()) {
      return E_INVALIDARG;
    }
  }
  auto& hub = TheHub();
  std::lock_guard<std::mutex> lock(hub.lock);
  hub.cameras.clear();
  hub.emulators.clear();
  hub.options = parsed;
  return S_OK;
}

// The violations the first emulated camera of `model` recorded, one a line.
// Returns their number, or -1 when no such camera has been bound.
extern "C" int TesseraCameraViolations(char model, char* buffer, int capacity) {
  auto e = EmulatorOf(model);
  if (!e) return -1;
  auto violations = e->Transport().Violations();
  std::string all;
  for (auto& v : violations) all += v + "\n";
  if (buffer && capacity > 0) {
    size_t n = all.size() < static_cast<size_t>(capacity - 1) ? all.size() : static_cast<size_t>(capacity - 1);
    std::memcpy(buffer, all.data(), n);
    buffer[n] = 0;
  }
  return static_cast<int>(violations.size());
}

// That camera's transcript, kTranscriptEntryBytes per transfer: 1 for a set
// or 0 for a get, the selector (4 bytes, little-endian), the 52 bytes.
// Returns the number of transfers (entries beyond `capacity` are left out),
// or -1 when no such camera has been bound.
extern "C" int TesseraCameraTranscript(char model, unsigned char* buffer, int capacity) {
  constexpr size_t kTranscriptEntryBytes = 5 + XU_MESSAGE_SIZE;
  auto e = EmulatorOf(model);
  if (!e) return -1;
  auto t = e->Transport().Transcript();
  size_t room = buffer && capacity > 0 ? static_cast<size_t>(capacity) / kTranscriptEntryBytes : 0;
  for (size_t i = 0; i < t.size() && i < room; ++i) {
    unsigned char* p = buffer + i * kTranscriptEntryBytes;
    std::memset(p, 0, kTranscriptEntryBytes);
    p[0] = t[i].isSet ? 1 : 0;
    for (int k = 0; k < 4; ++k) p[1 + k] = static_cast<unsigned char>(t[i].selector >> (8 * k));
    std::memcpy(p + 5, t[i].bytes.data(), t[i].bytes.size() < XU_MESSAGE_SIZE ? t[i].bytes.size() : XU_MESSAGE_SIZE);
  }
  return static_cast<int>(t.size());
}

// Whether a state folder can be used: 1, or 0 with the reason in `error`.
extern "C" int TesseraCameraCheckState(const char* folder, char* error, int capacity) {
  tessera::emulator::KeptState kept;
  std::string why;
  if (tessera::emulator::StateStore(folder ? folder : "").Load(kept, &why)) return 1;
  if (error && capacity > 0) {
    size_t n = why.size() < static_cast<size_t>(capacity - 1) ? why.size() : static_cast<size_t>(capacity - 1);
    std::memcpy(error, why.data(), n);
    error[n] = 0;
  }
  return 0;
}

extern "C" void TesseraCameraClearTranscript(char model) {
  if (auto e = EmulatorOf(model)) e->Transport().ClearTranscript();
}
