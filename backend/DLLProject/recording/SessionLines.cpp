#include "recording/SessionLines.h"

#include <utility>

namespace tessera::recording::lines {

using io::FileInput;
using io::LineReader;
using schema::Json;
using schema::Position;

namespace {

bool ParseLine(const std::string& line, uint64_t number, Json* out, std::string* error) {
  try {
    *out = Json::parse(line);
    return true;
  } catch (const Json::parse_error& e) {
    std::string what = Position(e.what());
    // The parser counts within the line; the file's line is this one.
    if (what.compare(0, 7, "line 1,") == 0) what = "line " + std::to_string(number) + what.substr(6);
    *error = what;
  } catch (const std::exception& e) {
    *error = "line " + std::to_string(number) + ": " + e.what();
  }
  return false;
}

bool IsClosingLine(const Json& j) { return j.is_object() && j.contains("exchanges") && !j.contains("op"); }

// The exchange lines after the first, to the closing line.
class LineExchanges {
 public:
  LineExchanges(LineReader& lines, size_t devices) : m_lines(lines), m_devices(devices) {}
  // 1: an exchange; 0: the closing line, checked against the count; -1: an error.
  int Next(Entry* entry, std::string* error) {
    std::string line;
    Json j;
    if (!m_lines.Next(&line, error)) {
      if (error->empty()) {
        *error = "line " + std::to_string(m_lines.LineNumber() + 1) +
                 ": the recording ends early (no closing {\"exchanges\": N} line)";
      }
      return -1;
    }
    if (!ParseLine(line, m_lines.LineNumber(), &j, error)) return -1;
    if (IsClosingLine(j)) {
      const Json& n = j["exchanges"];
      if (!n.is_number_unsigned() || n.get<uint64_t>() != m_index) {
        *error = "line " + std::to_string(m_lines.LineNumber()) + ": the closing line counts " + n.dump() +
                 " exchanges, the recording holds " + std::to_string(m_index);
        return -1;
      }
      while (m_lines.Next(&line, error)) {
        if (line.find_first_not_of(" \t") != std::string::npos) {
          *error = "line " + std::to_string(m_lines.LineNumber()) + ": text after the end of the recording";
          return -1;
        }
      }
      return error->empty() ? 0 : -1;
    }
    *entry = Entry{};
    if (!schema::Exchange(j, m_index, m_devices, entry, error)) return -1;
    ++m_index;
    m_opens = m_opens || entry->kind == EntryKind::Open;
    return 1;
  }
  bool SawOpens() const { return m_opens; }

 private:
  LineReader& m_lines;
  size_t m_devices;
  uint64_t m_index = 0;
  bool m_opens = false;
};

class ReadAgain final : public ExchangeSource {
 public:
  ReadAgain(FILE* f, uint64_t count, bool opens, size_t devices)
      : m_input(f), m_lines(m_input), m_exchanges(m_lines, devices), m_count(count), m_opens(opens) {
    std::string first, error;
    m_lines.Next(&first, &error);
  }
  uint64_t Count() const override { return m_count; }
  bool HasOpens() const override { return m_opens; }
  bool Next(Entry* entry, std::string* error) override {
    if (m_done) return false;
    int r = m_exchanges.Next(entry, error);
    if (r > 0) return true;
    m_done = true;
    return false;
  }

 private:
  FileInput m_input;
  LineReader m_lines;
  LineExchanges m_exchanges;
  uint64_t m_count;
  bool m_opens;
  bool m_done = false;
};

}  // namespace

bool FirstLineIsHeader(const std::string& line, Json* top) {
  try {
    Json j = Json::parse(line);
    auto version = j.is_object() ? j.find("version") : j.end();
    if (version == j.end() || !version->is_number_unsigned() || version->get<uint64_t>() < 2) return false;
    *top = std::move(j);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool ReadHeaderLine(const Json& top, Session* s, std::string* error) {
  if (!schema::Header(top, s, error)) return false;
  auto devices = top.find("devices");
  if (devices == top.end()) {
    *error = "\"devices\" is missing";
    return false;
  }
  if (!devices->is_array()) {
    *error = "\"devices\" must be a list";
    return false;
  }
  for (size_t i = 0; i < devices->size(); ++i) {
    DeviceIdentity d;
    if (!schema::Device((*devices)[i], i, &d, error)) return false;
    s->devices.push_back(std::move(d));
  }
  return true;
}

bool ReadVersion2(LineReader& lines, Session* header, std::vector<Entry>* keep, uint64_t* count, bool* opens,
                  std::string* error) {
  LineExchanges exchanges(lines, header->devices.size());
  Entry e;
  *count = 0;
  for (;;) {
    int r = exchanges.Next(&e, error);
    if (r < 0) return false;
    *opens = exchanges.SawOpens();
    if (r == 0) return true;
    ++*count;
    if (keep) keep->push_back(std::move(e));
  }
}

std::unique_ptr<ExchangeSource> FileExchanges(FILE* f, uint64_t count, bool opens, size_t devices) {
  return std::make_unique<ReadAgain>(f, count, opens, devices);
}

}  // namespace tessera::recording::lines
