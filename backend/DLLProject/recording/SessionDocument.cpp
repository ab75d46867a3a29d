#include "recording/SessionDocument.h"

#include <utility>
#include <vector>

#include "recording/SessionSchema.h"

namespace tessera::recording::document {
namespace {

using schema::Json;
using schema::Position;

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
bool Read(Source&& source, Session* session, std::string* error) {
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

}  // namespace

bool ReadVersion1(FILE* f, Session* session, std::string* error) { return Read(f, session, error); }
bool ReadVersion1(const std::string& text, Session* session, std::string* error) { return Read(text, session, error); }

}  // namespace tessera::recording::document
