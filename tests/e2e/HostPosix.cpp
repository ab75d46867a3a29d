// The end-to-end host on Linux: libTesseraBackEndDLL.so loaded with dlopen
// and found by symbol, cameras registered with the platform layer as virtual
// devices (the emulator, or a recording replayed), and the layer's leak
// ledger for what a call left behind.
#include <dlfcn.h>

#include <cstdlib>
#include <map>
#include <memory>

#include "CameraEmulator.h"
#include "Host.h"
#include "platform/linux/Devices.h"
#include "platform/linux/Recording.h"
#include "platform/linux/testing/Testing.h"

namespace e2e {
namespace {

using tessera::emulator::CameraEmulator;

// Start fills this table and Lib hands it out. The pointers stay callable after Finish, which
// leaves the library loaded.
Exports g_lib;
void* g_handle = nullptr;
// Owns the emulated cameras, keyed by model letter. A letter given twice keeps just the later
// camera.
std::map<char, std::unique_ptr<CameraEmulator>> g_cameras;
std::unique_ptr<tessera::platform::ReplayedCamera> g_replay;

// "faults=...;unplug-at=N;passcode=...;latency-ms=N" into the emulator's options.
bool ParseOptions(const std::string& text, tessera::emulator::Options* options) {
  for (const std::string& part : tessera::emulator::SplitParts(text, ';')) {
    // Splits at the first '=', so a value may hold more of them: "passcode=a=b" sets the code
    // "a=b". A ';' always ends the part.
    const size_t eq = part.find('=');
    if (eq == std::string::npos) return false;
    const std::string key = part.substr(0, eq), value = part.substr(eq + 1);
    std::string error;
    if (key == "faults") {
      // The parser's error text goes no further; Plug's caller learns only that the options were
      // refused.
      if (!tessera::emulator::ParseFaults(value, &options->faults, &error)) return false;
    } else if (key == "unplug-at") {
      options->unplugAt = std::atoi(value.c_str());
    } else if (key == "passcode") {
      options->initialPasscode = value;
    } else if (key == "latency-ms") {
      options->latencyMs = static_cast<unsigned>(std::atoi(value.c_str()));
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

std::string Start() {
  tessera::platform::SetRealCamerasEnabled(false);
  tessera::platform::UnregisterAllVirtualDevices();
  tessera::platform::SetRealSleep(false);  // the pull's pauses are counted, not waited
  const char* path = std::getenv("TESSERA_SO");
  g_handle = dlopen(path ? path : "libTesseraBackEndDLL.so", RTLD_NOW | RTLD_LOCAL);
  if (!g_handle) return std::string("the library did not load: ") + dlerror();
  g_lib.found = tessera::FindExports(&g_lib, [](int, const char* symbol) { return dlsym(g_handle, symbol); });
  if (g_lib.found != 15) return std::to_string(g_lib.found) + " of the 15 exports found";
  return "";
}

void Finish() {
  UnplugAll();
  tessera::platform::SetRealSleep(true);
}

const Exports& Lib() { return g_lib; }

bool Plug(const std::string& models, const std::string& options, const std::string& state) {
  // Runs before the options are parsed, so a refused option string still takes the earlier cameras
  // away.
  UnplugAll();
  tessera::emulator::Options o;
  if (!ParseOptions(options, &o)) return false;
  o.stateDir = state;
  // One Options object serves every letter: "B,C" gives both cameras the same faults, passcode and
  // state folder, and only the model changes.
  for (const std::string& letter : tessera::emulator::SplitParts(models, ',')) {
    if (!tessera::emulator::ParseModel(letter, &o.model)) return false;
    auto camera = std::make_unique<CameraEmulator>(o);
    if (!camera->Plug()) return false;
    // The map takes the camera only once it is plugged. If a later letter fails, the earlier ones
    // stay until the next UnplugAll.
    g_cameras[letter[0]] = std::move(camera);
  }
  return true;
}

void UnplugAll() {
  g_cameras.clear();
  g_replay.reset();
  tessera::platform::UnregisterAllVirtualDevices();
}

int32_t PlugRecording(const std::string& path) {
  std::string error;
  // Emulated cameras are not removed here, so callers unplug them first. A refusal leaves g_replay
  // null.
  g_replay = tessera::platform::RegisterRecording(path, {}, &error);
  return g_replay ? 0 : -1;
}

std::string ReplayDeviation(size_t* remaining) {
  *remaining = g_replay ? g_replay->Remaining() : 0;
  // With no recording the text is not empty, so a missing replay cannot pass for one that was
  // followed.
  return g_replay ? g_replay->Deviation() : "no recording registered";
}

std::vector<std::string> Violations(char model) {
  auto it = g_cameras.find(model);
  // A model that is not plugged also gives an empty list, so an empty result means something only
  // for a plugged letter.
  return it == g_cameras.end() ? std::vector<std::string>{} : it->second->Violations();
}

std::vector<Transfer> Transcript(char model) {
  std::vector<Transfer> out;
  auto it = g_cameras.find(model);
  if (it == g_cameras.end()) return out;
  for (const auto& e : it->second->Transcript()) out.push_back({e.isSet, e.selector, e.bytes});
  return out;
}

void ClearTranscript(char model) {
  auto it = g_cameras.find(model);
  if (it != g_cameras.end()) it->second->ClearTranscript();
}

int Pauses15() { return static_cast<int>(tessera::platform::Sleeps().callsOf15); }
void ResetPauses() { tessera::platform::ResetSleeps(); }

Holdings Held() {
  const tessera::platform::LedgerCounts c = tessera::platform::Ledger();
  // Open handles, mapped views and task memory are summed, so a leak of any of them shows in the
  // fixture's one handle comparison.
  return {c.handles + c.views + c.taskMemory, c.comObjects};
}

// There is no COM apartment to enter here; the pair exists so that threaded cases read the same on
// both targets.
void ThreadBegin() {}
void ThreadEnd() {}

std::string Recording(const char* name) { return std::string(TESSERA_RECORDINGS) + "/" + name; }

}  // namespace e2e
