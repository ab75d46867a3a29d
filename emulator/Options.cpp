#include "Options.h"

#include <cstdlib>

#include "camera/DevicePath.h"

namespace tessera::emulator {

bool ParseModel(const std::string& letter, Model* model) {
  if (letter == "A") *model = Model::A;
  else if (letter == "B") *model = Model::B;
  else if (letter == "C") *model = Model::C;
  else return false;
  return true;
}

const char* ModelProductId(Model m) { return m == Model::A ? "6d12" : m == Model::B ? "6d17" : "6d1b"; }

std::string DevicePath(Model m, const std::string& instance) {
  std::u16string path = UsbVideoDevicePath("3a7e", ModelProductId(m), 3, instance);
  return std::string(path.begin(), path.end());
}

std::vector<std::string> SplitParts(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(separator, start);
    if (end == std::string::npos) end = text.size();
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

bool ParseFaults(const std::string& text, std::vector<Fault>* faults, std::string* error) {
  static const struct {
    const char* name;
    FaultKind kind;
  } kKinds[] = {{"fail-set", FaultKind::FailSet},
                {"fail-get", FaultKind::FailGet},
                {"wrong-opcode", FaultKind::WrongOpcode},
                {"negative-status", FaultKind::NegativeStatus},
                {"short-data", FaultKind::ShortData}};
  for (const std::string& part : SplitParts(text, ',')) {
    size_t colon = part.find(':');
    char* rest = nullptr;
    long request = colon == std::string::npos ? 0 : std::strtol(part.c_str(), &rest, 10);
    bool ok = request > 0 && rest == part.c_str() + colon;
    if (ok) {
      ok = false;
      for (auto& k : kKinds) {
        if (part.compare(colon + 1, std::string::npos, k.name) == 0) {
          faults->push_back({static_cast<int>(request), k.kind});
          ok = true;
        }
      }
    }
    if (!ok) {
      *error = "fault \"" + part + "\": expected <request>:<fail-set|fail-get|wrong-opcode|negative-status|short-data>";
      return false;
    }
  }
  return true;
}

}  // namespace tessera::emulator
