// What a host chooses about an emulated camera, and what it records.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "camera/Catalogue.h"

namespace tessera::emulator {

enum class Model { A, B, C };

// What to do to one request (the k-th set, counting from 1).
enum class FaultKind { FailSet, FailGet, WrongOpcode, NegativeStatus, ShortData };
struct Fault {
  int request;
  FaultKind kind;
};

struct Options {
  Model model = Model::A;
  std::string stateDir;           // empty: nothing is kept between runs
  std::string initialPasscode = "0000";  // the camera's factory setting
  unsigned latencyMs = 0;         // added to every control transfer
  std::vector<Fault> faults;
  int unplugAt = 0;               // from this request on the camera is gone (0: never)
  std::map<std::string, std::vector<uint8_t>> files;  // named files served besides the camera's own
};

struct TranscriptEntry {
  bool isSet;
  uint32_t selector;
  std::vector<uint8_t> bytes;
};

// The product of the catalogue that a model plays.
const tessera::camera::Product& ProductOf(Model m);
inline const char* ModelLetter(Model m) { return m == Model::A ? "A" : m == Model::B ? "B" : "C"; }
// "A", "B" or "C"; false for anything else.
bool ParseModel(const std::string& letter, Model* model);
// The USB product id of a model, as it appears in the device path ("6d12").
std::string ModelProductId(Model m);
// The device path the camera's driver reports, lower case as Windows writes it.
std::string DevicePath(Model m, const std::string& instance = "7&1f2e3d4c&0&0003");

// The parts of "a;b;c" split at separator, in order. An empty text has no parts
// and a trailing separator adds none; empty parts between separators are kept.
std::vector<std::string> SplitParts(const std::string& text, char separator);

// Faults as a host writes them: "3:fail-get,5:wrong-opcode". False, with the
// offending part in *error, when a part is not "<request>:<kind>".
bool ParseFaults(const std::string& text, std::vector<Fault>* faults, std::string* error);

// "K:N" as the camera program's options take it: two whole numbers from 0 to
// INT_MAX, digits only; false for anything else.
bool ParseNumberPair(const std::string& text, int* first, int* second);

}  // namespace tessera::emulator
