// Reading and writing the recording file through nlohmann's JSON. Version 2
// is read a line at a time: the first line holds the session and its devices,
// each further line one exchange, the last their number. Version 1, one JSON
// document, is read by events (no document tree), so that what is kept is
// only what the session holds. Either may be compressed with gzip: a file is
// read through zlib when its first bytes say so, whatever its name, and
// written compressed when its name ends in ".gz"; both stream through fixed
// buffers, so memory does not grow with the file.
#include <sys/stat.h>
#include <zlib.h>
#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

#include "camera/Utf8.h"
#include "recording/SessionFile.h"
#include "recording/SessionSchema.h"
#ifndef _WIN32
#include "platform/linux/RegularFile.h"
#endif

namespace tessera::recording {
namespace {

using schema::Json;
using schema::OrderedJson;

std::string Dump(const OrderedJson& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

// "[json.exception.parse_error.101] parse error at line 2, column 15: syntax
// error ..." as "line 2, column 15: syntax error ...".
std::string Position(const std::string& what) {
  std::string text = what;
  size_t at = text.find(" at line ");
  if (at != std::string::npos) text = text.substr(at + 4);
  else if ((at = text.find("] ")) != std::string::npos) text = text.substr(at + 2);
  size_t colon = text.find(": ");
  // A text can lack its closing quote only where the input ends.
  if (text.find("unexpected end of input") != std::string::npos || text.find("empty input") != std::string::npos ||
      text.find("missing closing quote") != std::string::npos) {
    text = (colon == std::string::npos ? "" : text.substr(0, colon + 2)) + "the recording ends early";
  }
  return utf8::EscapeIllFormed(text);  // the parser quotes what it last read, bytes that are not text too
}

// ---- the bytes of a recording ------------------------------------------------

class Input {
 public:
  virtual ~Input() = default;
  // Up to `size` bytes; 0 at the end or on failure (then Failed()).
  virtual size_t Read(char* buffer, size_t size) = 0;
  virtual bool Failed() const { return false; }
  // Why it failed, when it can say more than that it cannot be read.
  virtual std::string Why() const { return ""; }
};

class TextInput final : public Input {
 public:
  explicit TextInput(const std::string& text) : m_text(text) {}
  size_t Read(char* buffer, size_t size) override {
    size_t n = std::min(size, m_text.size() - m_at);
    std::memcpy(buffer, m_text.data() + m_at, n);
    m_at += n;
    return n;
  }

 private:
  const std::string& m_text;
  size_t m_at = 0;
};

// gzip's two first bytes.
bool IsCompressed(FILE* f) {
  unsigned char magic[2] = {0, 0};
  const size_t n = std::fread(magic, 1, sizeof magic, f);
  std::rewind(f);
  return n == 2 && magic[0] == 0x1f && magic[1] == 0x8b;
}

// zlib on a file descriptor of its own, which gzclose closes.
gzFile OpenGzip(FILE* f, const char* mode) {
  const int fd = dup(fileno(f));
  if (fd < 0) return nullptr;
  gzFile g = gzdopen(fd, mode);
  if (!g) close(fd);
  return g;
}

// A recording's bytes, through zlib when the file is compressed; then the
// limit applies to what comes out, as it does to a plain file's size.
class FileInput final : public Input {
 public:
  explicit FileInput(FILE* f) : m_file(f) {
    if (!IsCompressed(f)) return;
    m_gz = OpenGzip(f, "rb");
    if (!m_gz) m_why = "cannot be read through zlib";
  }
  ~FileInput() override {
    if (m_gz) gzclose(m_gz);
    if (m_file) std::fclose(m_file);
  }
  FileInput(const FileInput&) = delete;
  FileInput& operator=(const FileInput&) = delete;
  size_t Read(char* buffer, size_t size) override {
    if (!m_why.empty()) return 0;
    if (!Compressed()) return std::fread(buffer, 1, size, m_file);
    const int n = gzread(m_gz, buffer, static_cast<unsigned>(std::min<size_t>(size, 1u << 30)));
    int err = Z_OK;
    const char* text = gzerror(m_gz, &err);
    if (n < 0 || (n == 0 && err != Z_OK)) {
      m_why = err == Z_BUF_ERROR ? "the compressed recording ends early" : std::string("cannot be uncompressed: ") + text;
      return 0;
    }
    m_out += static_cast<uint64_t>(n);
    if (m_out > m_limit) {
      m_why = "holds more than the " + Amount(m_limit) + " a recording may hold, uncompressed";
      return 0;
    }
    return static_cast<size_t>(n);
  }
  bool Failed() const override { return !m_why.empty() || std::ferror(m_file) != 0; }
  std::string Why() const override { return m_why; }
  bool Compressed() const { return m_gz != nullptr; }
  // A lower limit from here on (the layout of version 1), over all that came out.
  void Limit(uint64_t bytes) { m_limit = bytes; }
  // Back to the start, for the event reader of version 1.
  // A stream that failed stays failed, with its reason.
  bool Rewind() {
    if (Compressed() && gzrewind(m_gz) != 0) return false;
    if (!Compressed()) std::rewind(m_file);
    m_out = 0;
    m_why.clear();
    return true;
  }

 private:
  static std::string Amount(uint64_t bytes) {
    return bytes >= (1ull << 30) ? std::to_string(bytes >> 30) + " GiB" : std::to_string(bytes >> 20) + " MiB";
  }
  FILE* m_file;
  gzFile m_gz = nullptr;
  uint64_t m_out = 0;
  uint64_t m_limit = kMaxRecordingBytes;
  std::string m_why;
};

// A version 1 document from `input` for the event reader: at most `limit`
// bytes of it, in memory, as that layout is read whole anyway.
bool ReadAllText(FileInput& input, uint64_t limit, std::string* text, std::string* error) {
  input.Limit(limit);
  char buffer[65536];
  size_t n;
  while ((n = input.Read(buffer, sizeof buffer)) > 0) text->append(buffer, n);
  if (input.Failed()) {
    *error = input.Why().empty() ? "cannot be read" : input.Why();
    return false;
  }
  return true;
}

// Only a regular file is a recording: a FIFO would hold the open until a
// writer comes, and a device such as /dev/zero never ends.
FILE* OpenRegular(const std::string& path, uint64_t* size, std::string* error) {
#ifdef _WIN32
  struct _stat64 st;
  if (_stat64(path.c_str(), &st) != 0) {
    *error = std::strerror(errno);
    return nullptr;
  }
  if (!(st.st_mode & _S_IFREG)) {
    *error = "is not a regular file";
    return nullptr;
  }
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) *error = std::strerror(errno);
  *size = static_cast<uint64_t>(st.st_size);
  return f;
#else
  int err = 0;
  FILE* f = tessera::platform::OpenRegularStream(path.c_str(), "rb", &err, size);
  if (!f) *error = err ? std::strerror(err) : "is not a regular file";
  return f;
#endif
}

bool IsSpecialFile(const std::string& path) {
#ifdef _WIN32
  struct _stat64 st;
  return _stat64(path.c_str(), &st) == 0 && !(st.st_mode & _S_IFREG);
#else
  struct stat st;
  return stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
#endif
}

// Lines of at most kMaxLineBytes, without their "\n" (or "\r\n").
class LineReader {
 public:
  explicit LineReader(Input& input) : m_input(input) {}
  // False at the end of the input, or with *error for an overlong line or a
  // failed read.
  bool Next(std::string* line, std::string* error) {
    line->clear();
    for (;;) {
      if (m_at == m_size) {
        m_size = m_input.Read(m_buffer, sizeof m_buffer);
        m_at = 0;
        if (m_size == 0) {
          if (m_input.Failed()) {
            *error = m_input.Why().empty() ? "cannot be read" : m_input.Why();
            return false;
          }
          if (line->empty()) return false;
          break;
        }
      }
      const char* start = m_buffer + m_at;
      const void* nl = std::memchr(start, '\n', m_size - m_at);
      size_t n = nl ? static_cast<size_t>(static_cast<const char*>(nl) - start) : m_size - m_at;
      if (line->size() + n > kMaxLineBytes) {
        *error = "line " + std::to_string(m_line + 1) + ": longer than " + std::to_string(kMaxLineBytes) + " bytes";
        return false;
      }
      line->append(start, n);
      m_at += n + (nl ? 1 : 0);
      if (nl) break;
    }
    ++m_line;
    if (!line->empty() && line->back() == '\r') line->pop_back();
    return true;
  }
  uint64_t LineNumber() const { return m_line; }

 private:
  Input& m_input;
  char m_buffer[65536];
  size_t m_at = 0, m_size = 0;
  uint64_t m_line = 0;
};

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

// ---- version 2 -------------------------------------------------------------------

// The first line: the session without its exchanges.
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

// Reads a version 2 recording whose first line has been read into `header`;
// `keep` receives each exchange (or nothing, to check only).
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

// The exchanges of a version 2 file, read again as they are asked for.
class FileExchanges final : public ExchangeSource {
 public:
  FileExchanges(FILE* f, uint64_t count, bool opens, size_t devices)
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

class VectorExchanges final : public ExchangeSource {
 public:
  explicit VectorExchanges(std::vector<Entry> entries) : m_entries(std::move(entries)) {
    for (const Entry& e : m_entries) m_opens = m_opens || e.kind == EntryKind::Open;
  }
  uint64_t Count() const override { return m_entries.size(); }
  bool HasOpens() const override { return m_opens; }
  bool Next(Entry* entry, std::string*) override {
    if (m_next >= m_entries.size()) return false;
    *entry = std::move(m_entries[m_next++]);
    return true;
  }

 private:
  std::vector<Entry> m_entries;
  size_t m_next = 0;
  bool m_opens = false;
};

// ---- version 1 ---------------------------------------------------------------

// The document's events: the top object's few members are kept, each device
// and exchange is built on its own, checked and kept as the session's, and
// members this build does not know are passed over without being kept.
class Version1Events {
 public:
  Version1Events(Session* s, std::string* error) : m_session(s), m_error(error) {}

  bool null() { return Value(Json(nullptr)); }
  bool boolean(bool v) { return Value(Json(v)); }
  bool number_integer(Json::number_integer_t v) { return Value(Json(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return Value(Json(v)); }
  bool number_float(Json::number_float_t v, const std::string&) { return Value(Json(v)); }
  bool string(std::string& v) { return Value(Json(std::move(v))); }
  bool binary(Json::binary_t&) { return Value(Json(nullptr)); }

  bool start_object(std::size_t) { return Open(Json::object()); }
  bool start_array(std::size_t) {
    if (m_stack.empty() && !m_skip && m_level == 1 && (m_key == "devices" || m_key == "exchanges")) {
      m_level = 2;
      m_section = m_key;
      m_seen.push_back(m_key);
      // A damaged or foreign file is refused before its lists are read.
      return m_top.contains("format") && m_top.contains("version") ? CheckHeaderOnce() : true;
    }
    return Open(Json::array());
  }
  bool key(std::string& k) {
    if (!m_stack.empty()) m_pendingKey = std::move(k);
    else if (!m_skip && m_level == 1) m_key = std::move(k);
    return true;
  }
  bool end_object() { return Close(); }
  bool end_array() {
    if (m_stack.empty() && !m_skip && m_level == 2) {
      m_level = 1;
      return true;
    }
    return Close();
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    if (m_error->empty()) *m_error = Position(ex.what());
    return false;
  }

  // After the document: what must be there is there.
  bool Finish() {
    if (!m_error->empty()) return false;
    if (!CheckHeaderOnce()) return false;
    for (const char* section : {"devices", "exchanges"}) {
      bool seen = false;
      for (const auto& s : m_seen) seen = seen || s == section;
      if (!seen) {
        auto it = m_top.find(section);
        *m_error = std::string("\"") + section + (it == m_top.end() ? "\" is missing" : "\" must be a list");
        return false;
      }
    }
    // Exchanges that came before the devices are checked against them now.
    for (size_t i = 0; i < m_session->entries.size(); ++i) {
      if (m_session->entries[i].device >= m_session->devices.size()) {
        *m_error = "exchange " + std::to_string(i + 1) + ": \"device\" " +
                   std::to_string(m_session->entries[i].device) + " is not a recorded device";
        return false;
      }
    }
    return true;
  }

 private:
  static constexpr size_t kMaxDepth = 32;  // within one device or exchange

  bool Fail(const std::string& what) {
    *m_error = what;
    return false;
  }

  bool CheckHeaderOnce() {
    if (m_headerChecked) return true;
    m_headerChecked = true;
    return schema::Header(m_top, m_session, m_error);
  }

  // A value begins: kept when it is one of the top object's members or an
  // item of its two lists, passed over otherwise.
  bool Open(Json container) {
    if (m_skip) {
      ++m_skip;
      return true;
    }
    if (m_stack.empty()) {
      if (m_level == 0) {
        if (!container.is_object()) return Fail("not a tessera session recording (no object at the top)");
        m_level = 1;
        return true;
      }
      if (m_level == 1 && !Known(m_key)) {
        m_skip = 1;
        return true;
      }
      m_root = std::move(container);
      m_stack.push_back(&m_root);
      return true;
    }
    if (m_stack.size() >= kMaxDepth) return Fail("nested too deeply");
    m_stack.push_back(Add(std::move(container)));
    return true;
  }

  bool Close() {
    if (m_skip) {
      --m_skip;
      return true;
    }
    if (m_stack.empty()) {  // the top object
      m_level = 0;
      return true;
    }
    m_stack.pop_back();
    return m_stack.empty() ? Done() : true;
  }

  bool Value(Json v) {
    if (m_skip) return true;
    if (m_stack.empty()) {
      if (m_level == 0) return Fail("not a tessera session recording (no object at the top)");
      if (m_level == 1 && !Known(m_key)) return true;
      m_root = std::move(v);
      return Done();
    }
    Add(std::move(v));
    return true;
  }

  Json* Add(Json v) {
    Json& parent = *m_stack.back();
    if (parent.is_object()) {
      Json& slot = parent[m_pendingKey];
      slot = std::move(v);
      return &slot;
    }
    parent.push_back(std::move(v));
    return &parent.back();
  }

  static bool Known(const std::string& key) {
    for (const char* k : {"format", "version", "host", "library", "created", "devices", "exchanges"}) {
      if (key == k) return true;
    }
    return false;
  }

  // A whole value was built: a member of the top object, or an item.
  bool Done() {
    Json value = std::move(m_root);
    m_root = Json();
    if (m_level == 1) {
      m_top[m_key] = std::move(value);
      return true;
    }
    if (m_section == "devices") {
      DeviceIdentity d;
      if (!schema::Device(value, m_session->devices.size(), &d, m_error)) return false;
      m_session->devices.push_back(std::move(d));
      return true;
    }
    Entry e;
    // The devices may come after the exchanges; Finish checks those.
    size_t devices = SeenDevices() ? m_session->devices.size() : SIZE_MAX;
    if (!schema::Exchange(value, m_session->entries.size(), devices, &e, m_error)) return false;
    m_session->entries.push_back(std::move(e));
    return true;
  }

  bool SeenDevices() const {
    for (const auto& s : m_seen) {
      if (s == "devices") return true;
    }
    return false;
  }

  Session* m_session;
  std::string* m_error;
  int m_level = 0;           // 0 outside, 1 in the top object, 2 in its devices or exchanges
  size_t m_skip = 0;         // depth within a member passed over
  std::string m_key;         // the top object's member being read
  std::string m_section;     // "devices" or "exchanges" at level 2
  std::vector<std::string> m_seen;
  Json m_top = Json::object();  // the top object's scalar members
  bool m_headerChecked = false;
  Json m_root;                  // the value being built
  std::vector<Json*> m_stack;   // its open containers
  std::string m_pendingKey;
};

template <typename Source>
bool ReadVersion1(Source&& source, Session* session, std::string* error) {
  Session s;
  std::string reason;
  Version1Events events(&s, &reason);
  try {
    bool ok = Json::sax_parse(std::forward<Source>(source), &events);
    if (!ok || !events.Finish()) {
      *error = reason.empty() ? "cannot be read" : reason;
      return false;
    }
  } catch (const std::exception& e) {
    *error = reason.empty() ? e.what() : reason;
    return false;
  }
  *session = std::move(s);
  return true;
}

// Which layout: a first line that is a whole session of version 2 or later.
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

// The whole of a recording from `input`; `reopen` gives the same bytes again
// for the event reader of version 1.
// Exchanges go to `keep2` for version 2 (or nowhere) and to `keep1` for
// version 1, which is held in memory as it is read.
template <typename Reopen>
bool ReadAll(Input& input, Reopen reopen, uint64_t size, Session* session, std::vector<Entry>* keep2,
             std::vector<Entry>* keep1, uint64_t* count, bool* opens, std::string* error) {
  LineReader lines(input);
  std::string first;
  Json top;
  std::string unread;  // why the first line could not be read as a line
  if (lines.Next(&first, &unread) && FirstLineIsHeader(first, &top)) {
    Session s;
    if (!ReadHeaderLine(top, &s, error)) {
      *error = "line 1: " + *error;
      return false;
    }
    if (!ReadVersion2(lines, &s, keep2, count, opens, error)) return false;
    *session = std::move(s);
    return true;
  }
  if (size > kMaxVersion1Bytes) {
    *error = "is " + std::to_string(size) + " bytes: a file in the layout of version 1 is read up to " +
             std::to_string(kMaxVersion1Bytes >> 20) + " MiB (record it again with this build)";
    return false;
  }
  Session s;
  if (!reopen(&s, error)) {
    // One value and more after it: the layout in lines, refused for its
    // first line's length rather than as a document it never was.
    if (!unread.empty() && error->find("expected end of input") != std::string::npos) *error = unread;
    return false;
  }
  *count = s.entries.size();
  *keep1 = std::move(s.entries);
  s.entries.clear();
  *session = std::move(s);
  return true;
}

// Where a recording's bytes go: the file itself, or zlib's stream into it.
class Output {
 public:
  explicit Output(FILE* f, gzFile g = nullptr) : m_file(f), m_gz(g) {}
  bool Put(const char* data, size_t size) {
    if (!m_gz) return std::fwrite(data, 1, size, m_file) == size;
    while (size > 0) {
      const unsigned n = static_cast<unsigned>(std::min<size_t>(size, 1u << 30));
      if (gzwrite(m_gz, data, n) != static_cast<int>(n)) return false;
      data += n;
      size -= n;
    }
    return true;
  }
  bool Put(const std::string& text) { return Put(text.data(), text.size()); }

 private:
  FILE* m_file;
  gzFile m_gz;
};

bool WriteLines(Output& out, const Session& s) {
  auto put = [&out](const std::string& line) { return out.Put(line + "\n"); };
  if (!put(Dump(schema::HeaderJson(s)))) return false;
  for (const Entry& e : s.entries) {
    if (!put(Dump(schema::ExchangeJson(e)))) return false;
  }
  OrderedJson closing = OrderedJson::object();
  closing["exchanges"] = s.entries.size();
  return put(Dump(closing));
}

}  // namespace

std::unique_ptr<ExchangeSource> ExchangesOf(std::vector<Entry> entries) {
  return std::make_unique<VectorExchanges>(std::move(entries));
}

std::string WriteSession(const Session& s) {
  std::string o = Dump(schema::HeaderJson(s)) + "\n";
  for (const Entry& e : s.entries) o += Dump(schema::ExchangeJson(e)) + "\n";
  OrderedJson closing = OrderedJson::object();
  closing["exchanges"] = s.entries.size();
  return o + Dump(closing) + "\n";
}

bool ReadSession(const std::string& text, Session* session, std::string* error) {
  TextInput input(text);
  std::vector<Entry> entries;
  uint64_t count = 0;
  Session s;
  auto reopen = [&text](Session* into, std::string* why) { return ReadVersion1(text, into, why); };
  bool opens = false;
  if (!ReadAll(input, reopen, text.size(), &s, &entries, &entries, &count, &opens, error)) return false;
  s.entries = std::move(entries);
  *session = std::move(s);
  return true;
}

bool OpenSession(const std::string& path, Session* header, std::unique_ptr<ExchangeSource>* exchanges,
                 std::string* error) {
  auto fail = [&](const std::string& why) {
    *error = "recording " + path + ": " + why;
    return false;
  };
  uint64_t size = 0;
  std::string why;
  FILE* f = OpenRegular(path, &size, &why);
  if (!f) return fail(why);
  FileInput input(f);
  if (size > kMaxRecordingBytes) {
    return fail("is " + std::to_string(size) + " bytes, more than the " + std::to_string(kMaxRecordingBytes >> 30) +
                " GiB a recording may hold");
  }
  std::vector<Entry> kept;
  uint64_t count = 0;
  bool version1 = false;
  auto reopen = [&](Session* into, std::string* reason) {
    version1 = true;
    if (!input.Compressed()) {
      std::rewind(f);
      return ReadVersion1(f, into, reason);
    }
    // Its uncompressed size is known only as it comes out.
    std::string text;
    if (!input.Rewind()) {
      *reason = input.Why().empty() ? "cannot be read" : input.Why();
      return false;
    }
    if (!ReadAllText(input, kMaxVersion1Bytes, &text, reason)) {
      if (input.Why().find("a recording may hold") != std::string::npos)
        *reason = "holds more than " + std::to_string(kMaxVersion1Bytes >> 20) +
                  " MiB uncompressed: a file in the layout of version 1 is read up to " +
                  std::to_string(kMaxVersion1Bytes >> 20) + " MiB (record it again with this build)";
      return false;
    }
    return ReadVersion1(text, into, reason);
  };
  // Version 2 is checked here and read again as it is played; version 1
  // is kept as it is read.
  Session s;
  bool opens = false;
  if (!ReadAll(input, reopen, size, &s, nullptr, &kept, &count, &opens, &why)) return fail(why);
  if (version1) {
    *exchanges = ExchangesOf(std::move(kept));
  } else {
    uint64_t reopened = 0;
    FILE* again = OpenRegular(path, &reopened, &why);
    if (!again) return fail(why);
    *exchanges = std::make_unique<FileExchanges>(again, count, opens, s.devices.size());
  }
  *header = std::move(s);
  return true;
}

bool ReadSessionHeader(const std::string& path, Session* header, std::string* error) {
  uint64_t size = 0;
  std::string why;
  FILE* f = OpenRegular(path, &size, &why);
  if (!f) {
    *error = "recording " + path + ": " + why;
    return false;
  }
  {
    FileInput input(f);
    LineReader lines(input);
    std::string first, ignored;
    Json top;
    if (lines.Next(&first, &ignored) && FirstLineIsHeader(first, &top)) {
      Session s;
      if (!ReadHeaderLine(top, &s, &why)) {
        *error = "recording " + path + ": line 1: " + why;
        return false;
      }
      *header = std::move(s);
      return true;
    }
  }
  std::unique_ptr<ExchangeSource> exchanges;
  return OpenSession(path, header, &exchanges, error);
}

bool LoadSession(const std::string& path, Session* session, std::string* error) {
  Session s;
  std::unique_ptr<ExchangeSource> exchanges;
  if (!OpenSession(path, &s, &exchanges, error)) return false;
  Entry e;
  std::string why;
  while (exchanges->Next(&e, &why)) s.entries.push_back(std::move(e));
  if (!why.empty()) {
    *error = "recording " + path + ": " + why;
    return false;
  }
  *session = std::move(s);
  return true;
}

namespace {

// Writes the file whole beside `path` with `write(Output&)` and renames it
// over `path`, so that a reader never sees a part; compressed with gzip when
// `path` ends in ".gz".
template <typename Write>
bool ReplaceWhole(const std::string& path, Write write, std::string* error) {
  auto fail = [&](const std::string& why) {
    *error = "cannot write the recording " + path + ": " + why;
    return false;
  };
  if (IsSpecialFile(path)) return fail("it is not a regular file");
  // Beside the file, so that the rename stays on its file system.
  const std::string fresh = path + ".tessera-new";
  errno = 0;
  FILE* f = std::fopen(fresh.c_str(), "wb");
  if (!f) return fail(std::strerror(errno));
  const bool compress = path.size() > 3 && path.compare(path.size() - 3, 3, ".gz") == 0;
  // Level 6, zlib's own default: a push's recording, mostly alike lines,
  // comes to about a tenth.
  gzFile g = compress ? OpenGzip(f, "wb6") : nullptr;
  bool ok = !compress || g;
  if (ok) {
    Output out(f, g);
    ok = write(out);
  }
  if (g) ok = gzclose(g) == Z_OK && ok;
  ok = std::fflush(f) == 0 && ok;
  int err = errno;
  ok = std::fclose(f) == 0 && ok;
  if (!ok) {
    std::remove(fresh.c_str());
    return fail(std::strerror(err ? err : errno));
  }
#ifdef _WIN32
  if (!MoveFileExA(fresh.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    std::remove(fresh.c_str());
    return fail("cannot replace it (error " + std::to_string(GetLastError()) + ")");
  }
#else
  if (std::rename(fresh.c_str(), path.c_str()) != 0) {
    err = errno;
    std::remove(fresh.c_str());
    return fail(std::strerror(err));
  }
#endif
  return true;
}

}  // namespace

bool SaveSession(const std::string& path, const Session& session, std::string* error) {
  return ReplaceWhole(path, [&session](Output& out) { return WriteLines(out, session); }, error);
}

SessionWriter::SessionWriter(std::string path) : m_path(std::move(path)), m_spool(m_path + ".tessera-spool") {}

SessionWriter::~SessionWriter() {
  if (m_file) {
    std::fclose(m_file);
    std::remove(m_spool.c_str());
  }
}

bool SessionWriter::Add(const Entry& entry, std::string* error) {
  if (m_error.empty() && !m_file) {
    m_file = std::fopen(m_spool.c_str(), "w+b");
    if (!m_file) m_error = "cannot write the recording " + m_path + ": " + std::strerror(errno);
  }
  if (m_error.empty()) {
    const std::string line = Dump(schema::ExchangeJson(entry)) + "\n";
    if (std::fwrite(line.data(), 1, line.size(), m_file) != line.size()) {
      m_error = "cannot write the recording " + m_path + ": its spool " + m_spool + ": " + std::strerror(errno);
    }
  }
  if (!m_error.empty()) {
    *error = m_error;
    return false;
  }
  ++m_count;
  return true;
}

bool SessionWriter::Write(const Session& header, std::string* error) {
  if (!m_error.empty()) {
    *error = m_error;
    return false;
  }
  if (m_file && std::fflush(m_file) != 0) {
    *error = "cannot write the recording " + m_path + ": its spool " + m_spool + ": " + std::strerror(errno);
    return false;
  }
  const uint64_t count = m_count;
  FILE* spool = m_file;
  return ReplaceWhole(
      m_path,
      [&](Output& out) {
        const std::string first = Dump(schema::HeaderJson(header)) + "\n";
        bool ok = out.Put(first);
        if (spool) {
          std::rewind(spool);
          char buffer[65536];
          size_t n;
          while (ok && (n = std::fread(buffer, 1, sizeof buffer, spool)) > 0) ok = out.Put(buffer, n);
          ok = ok && !std::ferror(spool);
          std::fseek(spool, 0, SEEK_END);  // the next exchange goes after the last
        }
        OrderedJson closing = OrderedJson::object();
        closing["exchanges"] = count;
        const std::string last = Dump(closing) + "\n";
        return ok && out.Put(last);
      },
      error);
}

}  // namespace tessera::recording
