#include "Options.h"

#include <climits>
#include <cstdlib>

#include "camera/DevicePath.h"

namespace tessera::emulator {

const tessera::camera::Product& ProductOf(Model m) {
  using namespace tessera::camera;
  return m == Model::A ? kModelA : m == Model::B ? kModelB : kModelC;
}

bool ParseModel(const std::string& letter, Model* model) {
  const tessera::camera::Product* p = letter.size() == 1 ? tessera::camera::ProductForLetter(letter[0]) : nullptr;
  if (!p) return false;
  *model = p == &tessera::camera::kModelA ? Model::A : p == &tessera::camera::kModelB ? Model::B : Model::C;
  return true;
}

std::string ModelProductId(Model m) { return tessera::camera::HexId(ProductOf(m).productId); }

std::string DevicePath(Model m, const std::string& instance) {
  const tessera::camera::Product& p = ProductOf(m);
  std::u16string path = UsbVideoDevicePath(tessera::camera::HexId(p.vendorId), tessera::camera::HexId(p.productId),
                                           p.controlInterface, instance);
  // Narrows each UTF-16 unit to one char, which preserves the path only while it is ASCII.
  return std::string(path.begin(), path.end());
}

std::vector<std::string> SplitParts(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  // "a;;b;" gives "a", "" and "b"; start is then 5, the text's size, so no empty last part is
  // added.
  while (start < text.size()) {
    size_t end = text.find(separator, start);
    if (end == std::string::npos) end = text.size();
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

bool ParseNumberPair(const std::string& text, int* first, int* second) {
  auto number = [](const std::string& digits, int* out) {
    // Ten digits at most, so that the value is read without overflow and then bounded.
    if (digits.empty() || digits.size() > 10 || digits.find_first_not_of("0123456789") != std::string::npos) {
      return false;
    }
    long long value = std::strtoll(digits.c_str(), nullptr, 10);
    if (value > INT_MAX) return false;
    *out = static_cast<int>(value);
    return true;
  };
  size_t colon = text.find(':');
  return colon != std::string::npos && number(text.substr(0, colon), first) && number(text.substr(colon + 1), second);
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
    // A request number the count cannot reach (past INT_MAX) would never fire.
    long long request = colon == std::string::npos ? 0 : std::strtoll(part.c_str(), &rest, 10);
    bool ok = request > 0 && request <= INT_MAX && rest == part.c_str() + colon;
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
