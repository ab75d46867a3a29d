// The emulator's state store for libFuzzer: the input lays out a state folder
// (each file present or not, with any content), which either loads or is
// refused with a reason. A folder that loads must save and load back as the
// same state (load, save, load), and so must a change saved on top of it.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ScratchFolder.h"
#include "Sha256.h"
#include "StateStore.h"

using tessera::emulator::KeptState;
using tessera::emulator::StateStore;

namespace {

const std::string& g_folder = tessera::fuzz::ScratchFolder();

[[noreturn]] void Broken(const char* what, const std::string& detail) {
  std::fprintf(stderr, "state store oracle broken: %s\n%s\n", what, detail.c_str());
  std::abort();
}

bool Same(const KeptState& a, const KeptState& b) {
  return a.pending == b.pending && a.applied == b.applied && a.clock == b.clock &&
         a.passcodeDigest == b.passcodeDigest && a.ssl == b.ssl && a.debugLogGeneration == b.debugLogGeneration &&
         a.updatePercent == b.updatePercent;
}


// What a camera holds before its folder is read: the digest of its first
// pass code is always there.
KeptState Fresh() {
  KeptState kept;
  kept.passcodeDigest = tessera::emulator::Sha256Hex(std::string());
  return kept;
}

KeptState LoadedBack(const std::string& step) {
  KeptState back = Fresh();
  std::string error;
  StateStore store(g_folder);
  if (!store.Load(back, &error)) Broken("what was saved does not load", step + ": " + error);
  return back;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tessera::fuzz::MakeScratchFolder("tessera-fuzz-state");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const char* const kFiles[] = {"pending.bin", "applied.bin",   "clock.txt",       "passcode.sha256",
                                       "flags.txt",   "update.txt",    "images.sha256",   "pending.bin.new",
                                       "applied.bin.new"};
  tessera::fuzz::EmptyScratchFolder();
  // Per file: a byte (odd: present), a length byte, that many bytes.
  size_t at = 0;
  for (const char* name : kFiles) {
    if (at + 2 > size) break;
    bool present = data[at] & 1;
    size_t length = data[at + 1];
    at += 2;
    if (length > size - at) length = size - at;
    if (present) {
      FILE* f = std::fopen((g_folder + "/" + name).c_str(), "wb");
      if (!f) std::abort();
      if (length) std::fwrite(data + at, 1, length, f);
      std::fclose(f);
    }
    at += length;
  }
  KeptState kept = Fresh();
  std::string error;
  {
    StateStore store(g_folder);
    if (!store.Load(kept, &error)) {
      if (error.empty()) Broken("a refusal without a reason", "");
      return 0;
    }
    if (!store.Save(kept, &error)) Broken("a loaded state does not save", error);
  }
  if (!Same(LoadedBack("load, save"), kept)) Broken("load, save, load changes the state", "");
  // A change on top, as a push and an SSL toggle make it.
  {
    StateStore store(g_folder);
    KeptState again = Fresh();
    if (!store.Load(again, &error)) Broken("a saved state does not load", error);
    again.pending.Assign(std::vector<uint8_t>(data, data + (size > 64 ? 64 : size)));
    again.ssl = !again.ssl;
    again.updatePercent = static_cast<int>(size % 102) - 1;
    kept = again;
    if (!store.Save(again, &error)) Broken("a change does not save", error);
  }
  if (!Same(LoadedBack("change"), kept)) Broken("a saved change loads as another state", "");
  return 0;
}
