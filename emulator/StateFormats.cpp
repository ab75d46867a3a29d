#include "StateFormats.h"

#include <utility>

namespace tessera::emulator::state {

std::string Shown(const std::vector<uint8_t>& bytes) {
  std::string s(bytes.begin(), bytes.begin() + (bytes.size() > 40 ? 40 : bytes.size()));
  return "\"" + s + (bytes.size() > 40 ? "...\"" : "\"");
}

bool IsDigest(const std::string& s) {
  if (s.size() != 64) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool ParsePercent(const std::vector<uint8_t>& b, int* percent) {
  std::string s(b.begin(), b.end());
  if (s == "-1") {
    *percent = -1;
    return true;
  }
  if (s.empty() || s.size() > 3) return false;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v > 100 || std::to_string(v) != s) return false;
  *percent = v;
  return true;
}

bool ParseImages(const std::vector<uint8_t>& b, ImageRecord* pending, ImageRecord* applied) {
  std::string text(b.begin(), b.end());
  size_t at = 0;
  for (auto [name, record] : {std::pair{kPending, pending}, std::pair{kApplied, applied}}) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) return false;
    std::string line = text.substr(at, end - at);
    at = end + 1;
    std::string prefix = std::string(name) + " ";
    if (line.compare(0, prefix.size(), prefix) != 0) return false;
    size_t space = line.find(' ', prefix.size());
    if (space == std::string::npos || space == prefix.size() || space - prefix.size() > 19) return false;
    uint64_t size = 0;
    for (size_t i = prefix.size(); i < space; ++i) {
      if (line[i] < '0' || line[i] > '9') return false;
      size = size * 10 + static_cast<uint64_t>(line[i] - '0');
    }
    record->size = size;
    record->digest = line.substr(space + 1);
    if (!IsDigest(record->digest)) return false;
  }
  return at == text.size();
}

bool ParseFlags(const std::vector<uint8_t>& b, bool* ssl, unsigned* generation) {
  if (b.size() != 2 || (b[0] != '0' && b[0] != '1') || b[1] < '0' || b[1] > '9') return false;
  *ssl = b[0] == '1';
  *generation = static_cast<unsigned>(b[1] - '0');
  return true;
}

std::string FlagsText(bool ssl, unsigned generation) {
  return std::string(ssl ? "1" : "0") + char('0' + generation % 10);
}

std::string ImageLine(const char* name, uint64_t size, const std::string& digest) {
  return std::string(name) + " " + std::to_string(size) + " " + digest + "\n";
}

}  // namespace tessera::emulator::state
