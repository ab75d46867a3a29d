/*
 * Turns a session recording into JSON text and back, and moves that text to and from disk. Loading
 * runs in stages: LoadSession reads the whole file, Parser builds a tree of Value nodes, and
 * Reader checks that tree and fills a Session. Saving builds the full text in WriteSession before
 * the file is opened. Reader and WriteSession are two halves of one format, so a member added to
 * one needs its counterpart in the other. Failures come back as false plus a message; the helpers
 * at the end hide passcode bytes and derive device ids.
 */
#include "platform/recording/SessionFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

namespace tessera::recording {
namespace {

// ---- a small JSON reader -----------------------------------------------------
// Enough of JSON for this format: every value kind, string escapes, integers
// as exact 64-bit values. Nesting is bounded so that a damaged file cannot
// exhaust the stack.

struct Value {
  // The order of these enumerators matters: Reader::Need uses the value as an index into its table
  // of type names.
  enum Type { Null, Bool, Number, String, Array, Object } type = Null;
  bool boolean = false;
  bool integral = false;  // a whole number that fits 64 bits
  bool negative = false;
  // The absolute value, with the sign kept apart in negative, so that both the full unsigned
  // 64-bit range and negative numbers fit. It is meaningful only while integral is true.
  uint64_t magnitude = 0;
  std::string text;
  std::vector<Value> items;
  std::vector<std::pair<std::string, Value>> members;
  int line = 0, column = 0;

  // Linear search that returns the first match, so when a name occurs twice in an object the
  // earlier one counts. The pointer refers into this Value and lives no longer than it does.
  const Value* Member(const char* name) const {
    for (const auto& m : members) {
      if (m.first == name) return &m.second;
    }
    return nullptr;
  }
};

// Recursive descent over the text with one position and no backtracking. Each Parse method starts
// on the first character of its construct and, on success, leaves the position just after the last
// one; on failure it returns false and the whole parse stops.
class Parser {
 public:
  explicit Parser(const std::string& text) : m_text(text) {}

  bool Parse(Value* out, std::string* error) {
    SkipSpace();
    if (!ParseValue(out, 0)) {
      *error = m_error;
      return false;
    }
    SkipSpace();
    // A complete value followed by anything but white space is refused, so two recordings joined
    // in one file do not pass as the first.
    if (m_pos != m_text.size()) {
      Fail("text after the end of the recording");
      *error = m_error;
      return false;
    }
    return true;
  }

 private:
  static constexpr int kMaxDepth = 32;

  // Keeps only the first message, which is the one nearest the cause, and always returns false so
  // that callers can write return Fail(...). The column counts bytes from 1, not characters.
  bool Fail(const std::string& what) {
    if (m_error.empty()) {
      m_error = "line " + std::to_string(m_line) + ", column " + std::to_string(m_pos - m_lineStart + 1) +
                ": " + what;
    }
    return false;
  }
  bool AtEnd() const { return m_pos >= m_text.size(); }
  // Gives a zero character at the end, so the callers' comparisons simply fail there without a
  // bounds check of their own. AtEnd tells the end from a real zero byte.
  char Peek() const { return AtEnd() ? '\0' : m_text[m_pos]; }
  // Must not be called at the end of the text. Every consumed character goes through here, because
  // the line count and line start in error messages depend on seeing each newline.
  void Advance() {
    if (m_text[m_pos] == '\n') {
      ++m_line;
      m_lineStart = m_pos + 1;
    }
    ++m_pos;
  }
  void SkipSpace() {
    while (!AtEnd() && (Peek() == ' ' || Peek() == '\t' || Peek() == '\n' || Peek() == '\r')) Advance();
  }
  bool Literal(const char* word) {
    size_t n = std::strlen(word);
    if (m_text.compare(m_pos, n, word) != 0) return Fail("unexpected character");
    for (size_t i = 0; i < n; ++i) Advance();
    return true;
  }

  bool ParseValue(Value* v, int depth) {
    // The outermost value has depth 0 and each list or object adds one, so depth 32 is still read
    // and depth 33 is refused before any further recursion.
    if (depth > kMaxDepth) return Fail("nested too deeply");
    v->line = m_line;
    v->column = static_cast<int>(m_pos - m_lineStart + 1);
    if (AtEnd()) return Fail("the recording ends early");
    char c = Peek();
    if (c == '{') return ParseObject(v, depth);
    if (c == '[') return ParseArray(v, depth);
    if (c == '"') {
      v->type = Value::String;
      return ParseString(&v->text);
    }
    if (c == 't') {
      v->type = Value::Bool;
      v->boolean = true;
      return Literal("true");
    }
    if (c == 'f') {
      v->type = Value::Bool;
      return Literal("false");
    }
    if (c == 'n') {
      v->type = Value::Null;
      return Literal("null");
    }
    if (c == '-' || (c >= '0' && c <= '9')) return ParseNumber(v);
    // Only printable ASCII is echoed; other bytes show as a question mark so that the message
    // stays readable.
    return Fail(std::string("unexpected character '") + (c >= 0x20 && c < 0x7F ? std::string(1, c) : "?") + "'");
  }

  bool ParseObject(Value* v, int depth) {
    v->type = Value::Object;
    Advance();
    SkipSpace();
    if (Peek() == '}') {
      Advance();
      return true;
    }
    for (;;) {
      SkipSpace();
      if (Peek() != '"') return Fail(AtEnd() ? "the recording ends early" : "expected a member name");
      std::string name;
      if (!ParseString(&name)) return false;
      SkipSpace();
      if (Peek() != ':') return Fail("expected ':'");
      Advance();
      SkipSpace();
      Value member;
      if (!ParseValue(&member, depth + 1)) return false;
      // Members are kept in file order and duplicates are not refused here; Member settles which
      // one is used.
      v->members.emplace_back(std::move(name), std::move(member));
      SkipSpace();
      // After a comma the loop demands another member name, so a trailing comma as in {"a":1,}
      // fails with "expected a member name".
      if (Peek() == ',') {
        Advance();
        continue;
      }
      if (Peek() == '}') {
        Advance();
        return true;
      }
      return Fail(AtEnd() ? "the recording ends early" : "expected ',' or '}'");
    }
  }

  bool ParseArray(Value* v, int depth) {
    v->type = Value::Array;
    Advance();
    SkipSpace();
    if (Peek() == ']') {
      Advance();
      return true;
    }
    for (;;) {
      SkipSpace();
      Value item;
      // An item is parsed straight after a comma, so [1,] fails here: the closing bracket is no
      // start of a value.
      if (!ParseValue(&item, depth + 1)) return false;
      v->items.push_back(std::move(item));
      SkipSpace();
      if (Peek() == ',') {
        Advance();
        continue;
      }
      if (Peek() == ']') {
        Advance();
        return true;
      }
      return Fail(AtEnd() ? "the recording ends early" : "expected ',' or ']'");
    }
  }

  // Encodes one code point in one to four bytes, the lead byte carrying the top bits and each
  // following byte six more. For example 0x20AC falls in the three-byte range and gives E2 82 AC.
  // Surrogates must be resolved by the caller first.
  static void AppendUtf8(std::string* out, uint32_t cp) {
    if (cp < 0x80) {
      out->push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }

  // Reads exactly four hex digits of either case and leaves the position after them; the output is
  // written only if all four are good.
  bool Hex4(uint32_t* out) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      char c = Peek();
      int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (d < 0) return Fail("bad \\u escape");
      v = v * 16 + static_cast<uint32_t>(d);
      Advance();
    }
    *out = v;
    return true;
  }

  // Appends the decoded text to out, so callers pass an empty string. Bytes from 0x80 up are
  // copied as they are, without a check that they form valid UTF-8.
  bool ParseString(std::string* out) {
    Advance();  // the opening quote
    for (;;) {
      if (AtEnd()) return Fail("the recording ends inside a text");
      char c = Peek();
      if (c == '"') {
        Advance();
        return true;
      }
      if (static_cast<unsigned char>(c) < 0x20) return Fail("a control character inside a text");
      if (c != '\\') {
        out->push_back(c);
        Advance();
        continue;
      }
      Advance();
      if (AtEnd()) return Fail("the recording ends inside a text");
      char e = Peek();
      Advance();
      switch (e) {
        case '"': out->push_back('"'); break;
        case '\\': out->push_back('\\'); break;
        case '/': out->push_back('/'); break;
        case 'b': out->push_back('\b'); break;
        case 'f': out->push_back('\f'); break;
        case 'n': out->push_back('\n'); break;
        case 'r': out->push_back('\r'); break;
        case 't': out->push_back('\t'); break;
        case 'u': {
          uint32_t cp = 0;
          if (!Hex4(&cp)) return false;
          // Code points above 0xFFFF are written in JSON as two escapes, a high and a low
          // surrogate. For D83D then DE00: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A surrogate
          // without its partner becomes the replacement character 0xFFFD, as it has no valid UTF-8
          // form.
          if (cp >= 0xD800 && cp < 0xDC00) {
            uint32_t low = 0;
            if (m_text.compare(m_pos, 2, "\\u") == 0) {
              Advance();
              Advance();
              if (!Hex4(&low)) return false;
            }
            cp = (low >= 0xDC00 && low < 0xE000) ? 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00) : 0xFFFD;
          } else if (cp >= 0xDC00 && cp < 0xE000) {
            cp = 0xFFFD;
          }
          AppendUtf8(out, cp);
          break;
        }
        default:
          return Fail("bad escape in a text");
      }
    }
  }

  // Checks the whole JSON number syntax but keeps a value only for whole numbers. A fraction or
  // exponent clears integral, even in 1.0 or 1e3, and Reader then refuses the number where it
  // needs an integer.
  bool ParseNumber(Value* v) {
    v->type = Value::Number;
    v->integral = true;
    if (Peek() == '-') {
      v->negative = true;
      Advance();
    }
    if (!(Peek() >= '0' && Peek() <= '9')) return Fail("bad number");
    while (Peek() >= '0' && Peek() <= '9') {
      uint64_t d = static_cast<uint64_t>(Peek() - '0');
      // Tests for overflow before multiplying. With 1844674407370955161 read so far, a next digit
      // 5 gives exactly UINT64_MAX and passes, while 6 clears integral. The digits after that are
      // still consumed, but magnitude has wrapped and must not be used.
      if (v->magnitude > (UINT64_MAX - d) / 10) v->integral = false;
      v->magnitude = v->magnitude * 10 + d;
      Advance();
    }
    if (Peek() == '.') {
      v->integral = false;
      Advance();
      if (!(Peek() >= '0' && Peek() <= '9')) return Fail("bad number");
      while (Peek() >= '0' && Peek() <= '9') Advance();
    }
    if (Peek() == 'e' || Peek() == 'E') {
      v->integral = false;
      Advance();
      if (Peek() == '+' || Peek() == '-') Advance();
      if (!(Peek() >= '0' && Peek() <= '9')) return Fail("bad number");
      while (Peek() >= '0' && Peek() <= '9') Advance();
    }
    return true;
  }

  // A reference, not a copy: the text given to the constructor must outlive the parser.
  const std::string& m_text;
  size_t m_pos = 0;
  size_t m_lineStart = 0;
  int m_line = 1;
  std::string m_error;
};

// ---- reading the format from the tree ---------------------------------------

class Reader {
 public:
  // The error string belongs to the caller and must outlive the reader. It is written only when a
  // check fails.
  explicit Reader(std::string* error) : m_error(error) {}

  bool Fail(const std::string& where, const std::string& what) {
    *m_error = where.empty() ? what : where + ": " + what;
    return false;
  }

  // Returns the member if it exists with the wanted type; otherwise it reports which of the two
  // was wrong and returns null, so callers only need to pass the failure on.
  const Value* Need(const Value& object, const char* name, Value::Type type, const std::string& where) {
    const Value* v = object.Member(name);
    if (!v) {
      Fail(where, std::string("\"") + name + "\" is missing");
      return nullptr;
    }
    if (v->type != type) {
      // Indexed by Value::Type, so the entries must stay in the order of that enum.
      static const char* kTypes[] = {"null", "true or false", "a number", "a text", "a list", "an object"};
      Fail(where, std::string("\"") + name + "\" must be " + kTypes[type]);
      return nullptr;
    }
    return v;
  }

  // Optional covers only an absent member, which leaves out untouched. A member that is present
  // with another type, null included, is still an error.
  bool Text(const Value& object, const char* name, const std::string& where, std::string* out, bool optional) {
    if (optional && !object.Member(name)) return true;
    const Value* v = Need(object, name, Value::String, where);
    if (!v) return false;
    *out = v->text;
    return true;
  }

  bool Unsigned(const Value& object, const char* name, const std::string& where, uint64_t max, uint64_t* out,
                bool optional) {
    // Unlike Text, an optional number may also be null. In both cases out keeps its value, so
    // callers set the default beforehand.
    const Value* v = object.Member(name);
    if (optional && (!v || v->type == Value::Null)) return true;
    v = Need(object, name, Value::Number, where);
    if (!v) return false;
    // integral is tested before magnitude, because the magnitude of a number too large for 64 bits
    // has wrapped and could look small.
    if (!v->integral || v->negative || v->magnitude > max) {
      return Fail(where, std::string("\"") + name + "\" must be a whole number from 0 to " + std::to_string(max));
    }
    *out = v->magnitude;
    return true;
  }

  // Accepts the same 32 bits in three spellings: -2147467259, 2147500037 and "0x80004005" all give
  // the same int32_t. WriteSession uses the hex form; the decimal ones make signed and unsigned
  // notation equally readable.
  bool Result(const Value& object, const std::string& where, int32_t* out) {
    const Value* v = object.Member("result");
    if (!v) return Fail(where, "\"result\" is missing");
    if (v->type == Value::Number && v->integral) {
      // The limits are those of 32 bits, down to -0x80000000 for negative numbers and up to
      // 0xFFFFFFFF for others. Negating in unsigned arithmetic and then cutting to 32 bits gives
      // the two's complement pattern without signed overflow.
      if (v->negative ? v->magnitude <= 0x80000000ull : v->magnitude <= 0xFFFFFFFFull) {
        uint32_t bits = static_cast<uint32_t>(v->negative ? 0 - v->magnitude : v->magnitude);
        *out = static_cast<int32_t>(bits);
        return true;
      }
    } else if (v->type == Value::String && v->text.size() > 2 && v->text.size() <= 10 &&
               (v->text.compare(0, 2, "0x") == 0 || v->text.compare(0, 2, "0X") == 0)) {
      uint32_t bits = 0;
      bool ok = true;
      for (size_t i = 2; i < v->text.size(); ++i) {
        int d = HexDigit(v->text[i]);
        if (d < 0) ok = false;
        bits = bits * 16 + static_cast<uint32_t>(d < 0 ? 0 : d);
      }
      if (ok) {
        *out = static_cast<int32_t>(bits);
        return true;
      }
    }
    return Fail(where, "\"result\" must be a 32-bit value, \"0x\" and up to eight hex digits");
  }

  static int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // Fills data and masked in step, one element each per byte. The text "0a ** ff" gives data 0a,
  // 00, ff with only the middle one masked, so hidden bytes keep their place and the length stays
  // right.
  bool Bytes(const Value& object, const std::string& where, Entry* entry) {
    const Value* v = Need(object, "bytes", Value::String, where);
    if (!v) return false;
    std::string digits;
    // Spaces go before the digits are paired, so both the spaced and the unspaced form of HexBytes
    // can be read.
    for (char c : v->text) {
      if (c != ' ') digits.push_back(c);
    }
    if (digits.size() % 2) return Fail(where, "\"bytes\" has an odd number of hex digits");
    for (size_t i = 0; i < digits.size(); i += 2) {
      if (digits[i] == '*' && digits[i + 1] == '*') {
        entry->data.push_back(0);
        entry->masked.push_back(true);
        continue;
      }
      int hi = HexDigit(digits[i]), lo = HexDigit(digits[i + 1]);
      if (hi < 0 || lo < 0) {
        return Fail(where, "\"bytes\": byte " + std::to_string(i / 2) + " is not two hex digits or \"**\"");
      }
      entry->data.push_back(static_cast<uint8_t>(hi * 16 + lo));
      entry->masked.push_back(false);
    }
    return true;
  }

  bool Device(const Value& v, size_t index, DeviceIdentity* d) {
    std::string where = "device " + std::to_string(index);
    if (v.type != Value::Object) return Fail(where, "must be an object");
    if (!Text(v, "displayName", where, &d->displayName, false)) return false;
    if (!Text(v, "usbVendor", where, &d->usbVendor, true)) return false;
    if (!Text(v, "usbProduct", where, &d->usbProduct, true)) return false;
    if (!Text(v, "model", where, &d->model, true)) return false;
    // A missing list means one input and one output pin, whereas an empty list means a device
    // without pins.
    if (const Value* pins = v.Member("pins")) {
      if (pins->type != Value::Array) return Fail(where, "\"pins\" must be a list");
      for (const Value& p : pins->items) {
        if (p.type != Value::String || (p.text != "input" && p.text != "output")) {
          return Fail(where, "a pin is \"input\" or \"output\"");
        }
        d->pins.push_back(p.text);
      }
    } else {
      d->pins = {"input", "output"};
    }
    const Value* nodes = Need(v, "nodes", Value::Array, where);
    if (!nodes) return false;
    for (const Value& n : nodes->items) {
      if (n.type != Value::String) return Fail(where, "a node type must be a text");
      d->nodes.push_back(n.text);
    }
    if (const Value* xu = v.Member("extensionUnit")) {
      if (xu->type != Value::Object) return Fail(where, "\"extensionUnit\" must be an object");
      std::string xw = where + ", extensionUnit";
      uint64_t node = 0, unit = 0, length = 0;
      d->hasExtensionUnit = true;
      if (!Unsigned(*xu, "node", xw, 0xFFFFFFFF, &node, false)) return false;
      // The node is an index into the list just read, which is why nodes must be read before the
      // extension unit. A device with three nodes allows 0 to 2.
      if (node >= d->nodes.size()) return Fail(xw, "\"node\" is not one of the device's nodes");
      d->extensionUnit.node = static_cast<int>(node);
      if (!Text(*xu, "guid", xw, &d->extensionUnit.guid, true)) return false;
      // Absence and null are checked here and not left to Unsigned's optional flag, since the
      // assignment below would then store 0, a valid value, over the default that stands for "not
      // given".
      if (xu->Member("unitId") && xu->Member("unitId")->type != Value::Null) {
        if (!Unsigned(*xu, "unitId", xw, 255, &unit, false)) return false;
        d->extensionUnit.unitId = static_cast<int>(unit);
      }
      if (xu->Member("controlLength") && xu->Member("controlLength")->type != Value::Null) {
        if (!Unsigned(*xu, "controlLength", xw, 0xFFFF, &length, false)) return false;
        d->extensionUnit.controlLength = static_cast<int>(length);
      }
    }
    return true;
  }

  bool Exchange(const Value& v, size_t index, size_t devices, Entry* e) {
    // Exchanges are counted from 1 in messages, but devices from 0, because an exchange names its
    // device by that index.
    std::string where = "exchange " + std::to_string(index + 1);
    if (v.type != Value::Object) return Fail(where, "must be an object");
    std::string op;
    if (!Text(v, "op", where, &op, false)) return false;
    if (op == "set") e->kind = EntryKind::Set;
    else if (op == "get") e->kind = EntryKind::Get;
    else if (op == "enable") e->kind = EntryKind::Enable;
    else if (op == "disable") e->kind = EntryKind::Disable;
    else if (op == "open") e->kind = EntryKind::Open;
    else return Fail(where, "unknown \"op\" \"" + op + "\" (set, get, enable, disable or open)");
    uint64_t device = 0, at = 0, took = 0;
    if (!Unsigned(v, "device", where, 0xFFFFFFFF, &device, true)) return false;
    // A missing device means device 0. This check covers that default too, so a recording with no
    // devices cannot hold any exchange.
    if (device >= devices) return Fail(where, "\"device\" " + std::to_string(device) + " is not a recorded device");
    e->device = static_cast<uint32_t>(device);
    if (!Unsigned(v, "at", where, UINT64_MAX, &at, false)) return false;
    if (!Unsigned(v, "took", where, UINT64_MAX, &took, true)) return false;
    e->atUs = at;
    e->tookUs = took;
    if (!Result(v, where, &e->result)) return false;
    // Which members are required depends on the op: enable and disable stop here, open needs a
    // node as well, and set and get need the selector and bytes too. Fields not read keep the
    // defaults of Entry.
    if (e->kind == EntryKind::Enable || e->kind == EntryKind::Disable) return true;
    uint64_t selector = 0, node = 0, returned = 0;
    if (!Unsigned(v, "node", where, 0xFFFFFFFF, &node, false)) return false;
    e->node = static_cast<uint32_t>(node);
    if (e->kind == EntryKind::Open) return true;
    if (!Unsigned(v, "selector", where, 0xFFFFFFFF, &selector, false)) return false;
    if (!Unsigned(v, "returned", where, 0xFFFFFFFF, &returned, true)) return false;
    e->selector = static_cast<uint32_t>(selector);
    e->returned = static_cast<uint32_t>(returned);
    return Bytes(v, where, e);
  }

  // Goes from the general to the particular, so that a foreign file is reported as such and not as
  // one with a missing member. Members with unknown names are ignored throughout.
  bool Session(const Value& root, tessera::recording::Session* s) {
    if (root.type != Value::Object) return Fail("", "not a tessera session recording (no object at the top)");
    const Value* format = root.Member("format");
    if (!format || format->type != Value::String || format->text != kFormatName) {
      return Fail("", std::string("not a tessera session recording (\"format\" is not \"") + kFormatName + "\")");
    }
    const Value* version = root.Member("version");
    if (!version || version->type != Value::Number || !version->integral || version->negative ||
        version->magnitude == 0) {
      return Fail("", "\"version\" is missing or not a whole number from 1");
    }
    // Comes before the remaining members are looked at, so a newer layout yields this advice and
    // not a puzzling error about some changed field. It also bounds the value for the cast to int
    // below.
    if (version->magnitude > static_cast<uint64_t>(kFormatVersion)) {
      return Fail("", "format version " + std::to_string(version->magnitude) +
                          " is newer than this build reads (up to " + std::to_string(kFormatVersion) +
                          "); use a newer tessera");
    }
    s->version = static_cast<int>(version->magnitude);
    if (!Text(root, "host", "", &s->host, true)) return false;
    if (!Text(root, "library", "", &s->library, true)) return false;
    if (!Text(root, "created", "", &s->created, true)) return false;
    // Devices must be read before exchanges, which are checked against the number of devices.
    const Value* devices = Need(root, "devices", Value::Array, "");
    if (!devices) return false;
    for (size_t i = 0; i < devices->items.size(); ++i) {
      DeviceIdentity d;
      if (!Device(devices->items[i], i, &d)) return false;
      s->devices.push_back(std::move(d));
    }
    const Value* exchanges = Need(root, "exchanges", Value::Array, "");
    if (!exchanges) return false;
    for (size_t i = 0; i < exchanges->items.size(); ++i) {
      Entry e;
      if (!Exchange(exchanges->items[i], i, s->devices.size(), &e)) return false;
      s->entries.push_back(std::move(e));
    }
    return true;
  }

 private:
  std::string* m_error;
};

// ---- writing -------------------------------------------------------------------

std::string Quote(const std::string& s) {
  std::string o = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      o += '\\';
      o += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      o += buf;
    } else {
      o += static_cast<char>(c);
    }
  }
  return o + "\"";
}

// These words must match the ones Reader::Exchange accepts, or a written recording could not be
// read again.
const char* OpName(EntryKind k) {
  switch (k) {
    case EntryKind::Set: return "set";
    case EntryKind::Get: return "get";
    case EntryKind::Enable: return "enable";
    case EntryKind::Disable: return "disable";
    case EntryKind::Open: return "open";
  }
  return "set";
}

}  // namespace

// Always ten characters, the longest form Reader::Result accepts; -1 becomes 0xFFFFFFFF.
std::string HexResult(int32_t result) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", static_cast<uint32_t>(result));
  return buf;
}

// The mask may be shorter than the data, and bytes beyond its end count as visible. A masked byte
// is written as ** whatever value data holds for it.
std::string HexBytes(const std::vector<uint8_t>& data, const std::vector<bool>& masked, bool spaced) {
  std::string o;
  o.reserve(data.size() * 3);
  for (size_t i = 0; i < data.size(); ++i) {
    if (spaced && i) o += ' ';
    if (i < masked.size() && masked[i]) {
      o += "**";
      continue;
    }
    char buf[4];
    std::snprintf(buf, sizeof buf, "%02x", data[i]);
    o += buf;
  }
  return o;
}

// Separators are put before each element but the first, so no trailing comma arises, which the
// parser would refuse. Empty optional texts are left out and come back as empty.
std::string WriteSession(const Session& s) {
  std::string o = "{\n";
  o += "  \"format\": " + Quote(kFormatName) + ",\n";
  o += "  \"version\": " + std::to_string(s.version) + ",\n";
  if (!s.host.empty()) o += "  \"host\": " + Quote(s.host) + ",\n";
  if (!s.library.empty()) o += "  \"library\": " + Quote(s.library) + ",\n";
  if (!s.created.empty()) o += "  \"created\": " + Quote(s.created) + ",\n";
  o += "  \"devices\": [";
  for (size_t i = 0; i < s.devices.size(); ++i) {
    const DeviceIdentity& d = s.devices[i];
    o += i ? ",\n" : "\n";
    o += "    {\n      \"displayName\": " + Quote(d.displayName);
    if (!d.usbVendor.empty()) o += ",\n      \"usbVendor\": " + Quote(d.usbVendor);
    if (!d.usbProduct.empty()) o += ",\n      \"usbProduct\": " + Quote(d.usbProduct);
    if (!d.model.empty()) o += ",\n      \"model\": " + Quote(d.model);
    o += ",\n      \"pins\": [";
    for (size_t k = 0; k < d.pins.size(); ++k) o += (k ? ", " : "") + Quote(d.pins[k]);
    o += "],\n      \"nodes\": [";
    for (size_t k = 0; k < d.nodes.size(); ++k) o += (k ? ", " : "") + Quote(d.nodes[k]);
    o += "]";
    if (d.hasExtensionUnit) {
      const ExtensionUnit& x = d.extensionUnit;
      o += ",\n      \"extensionUnit\": {\"node\": " + std::to_string(x.node) + ", \"guid\": " + Quote(x.guid);
      // A negative number means "not given" and is left out, as Reader accepts only values from 0
      // here.
      if (x.unitId >= 0) o += ", \"unitId\": " + std::to_string(x.unitId);
      if (x.controlLength >= 0) o += ", \"controlLength\": " + std::to_string(x.controlLength);
      o += "}";
    }
    o += "\n    }";
  }
  o += s.devices.empty() ? "],\n" : "\n  ],\n";
  o += "  \"exchanges\": [";
  for (size_t i = 0; i < s.entries.size(); ++i) {
    const Entry& e = s.entries[i];
    o += i ? ",\n" : "\n";
    o += "    {\"at\": " + std::to_string(e.atUs) + ", \"took\": " + std::to_string(e.tookUs) +
         ", \"device\": " + std::to_string(e.device) + ", \"op\": \"" + OpName(e.kind) + "\"";
    // Each op writes just the members that Exchange requires for it; enable and disable have
    // neither node nor bytes.
    if (e.kind == EntryKind::Open) o += ", \"node\": " + std::to_string(e.node);
    if (e.kind == EntryKind::Set || e.kind == EntryKind::Get) {
      o += ", \"selector\": " + std::to_string(e.selector) + ", \"node\": " + std::to_string(e.node) +
           ", \"bytes\": \"" + HexBytes(e.data, e.masked, false) + "\", \"returned\": " + std::to_string(e.returned);
    }
    o += ", \"result\": \"" + HexResult(e.result) + "\"}";
  }
  o += s.entries.empty() ? "]\n}\n" : "\n  ]\n}\n";
  return o;
}

bool ReadSession(const std::string& text, Session* session, std::string* error) {
  Value root;
  std::string reason;
  if (!Parser(text).Parse(&root, &reason)) {
    *error = reason;
    return false;
  }
  // Filled aside and moved over only at the end, so a recording that fails halfway leaves the
  // caller's session as it was.
  Session s;
  if (!Reader(error).Session(root, &s)) return false;
  *session = std::move(s);
  return true;
}

namespace {

// Only a regular file is a recording: a FIFO would hold the open until a
// writer comes, and a device such as /dev/zero never ends.
FILE* OpenRegular(const std::string& path, std::string* error) {
#ifdef _WIN32
  struct _stat64 st;
  // A failed lookup is let through on purpose of the message: fopen then fails as well and
  // supplies the reason, such as a missing file.
  if (_stat64(path.c_str(), &st) == 0 && !(st.st_mode & _S_IFREG)) {
    *error = "is not a regular file";
    return nullptr;
  }
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) *error = std::strerror(errno);
  return f;
#else
  // O_NONBLOCK lets the open of a FIFO return at once, so that its type can be checked. The check
  // uses the open descriptor, hence it concerns the very file that will be read.
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *error = std::strerror(errno);
    return nullptr;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    *error = "is not a regular file";
    return nullptr;
  }
  // Non-blocking mode was needed only for the open; the other status flags are kept.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  FILE* f = fdopen(fd, "rb");
  // On success the stream owns the descriptor and fclose closes it; on failure it is still ours.
  // The message is taken first because close may change errno.
  if (!f) {
    *error = std::strerror(errno);
    close(fd);
  }
  return f;
#endif
}

// A path that does not exist gives false, so SaveSession can create a new file there.
bool IsSpecialFile(const std::string& path) {
#ifdef _WIN32
  struct _stat64 st;
  return _stat64(path.c_str(), &st) == 0 && !(st.st_mode & _S_IFREG);
#else
  struct stat st;
  return stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
#endif
}

}  // namespace

bool LoadSession(const std::string& path, Session* session, std::string* error) {
  std::string why;
  // Closes the stream on every return path. The deleter is not run for a null pointer, so a failed
  // open needs no special care.
  std::unique_ptr<FILE, int (*)(FILE*)> f(OpenRegular(path, &why), std::fclose);
  if (!f) {
    *error = "recording " + path + ": " + why;
    return false;
  }
  std::string text;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f.get())) > 0) text.append(buf, n);
  // fread returns 0 both at the end and on an error; without this test a partly read file would be
  // reported as bad JSON.
  if (std::ferror(f.get())) {
    *error = "recording " + path + ": cannot be read";
    return false;
  }
  std::string reason;
  if (!ReadSession(text, session, &reason)) {
    *error = "recording " + path + ": " + reason;
    return false;
  }
  return true;
}

bool SaveSession(const std::string& path, const Session& session, std::string* error) {
  // Must precede fopen, which on a FIFO could block until a reader comes.
  if (IsSpecialFile(path)) {
    *error = "cannot write the recording " + path + ": it is not a regular file";
    return false;
  }
  std::string text = WriteSession(session);
  errno = 0;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    *error = "cannot write the recording " + path + ": " + std::strerror(errno);
    return false;
  }
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // The call stands before && so that it runs even after a failed write; the same holds for fclose
  // below, which must run to release the stream. Buffered data may fail to reach the file only at
  // these points, so a good fwrite alone proves nothing.
  ok = std::fflush(f) == 0 && ok;
  // Saved before fclose, which may overwrite errno.
  int err = errno;
  ok = std::fclose(f) == 0 && ok;
  if (!ok) {
    *error = "cannot write the recording " + path + ": " + std::strerror(err ? err : errno);
    return false;
  }
  return true;
}

bool IsPasscodeRequest(const std::vector<uint8_t>& data) {
  // The size test comes first because it makes indexes 1 and 3 valid. It also means that the whole
  // range MaskPasscode hides, up to byte 27, is present.
  return data.size() >= 28 && data[1] == 13 && (data[3] == 2 || data[3] == 3);
}

// Does not test the entry itself; the caller decides, for instance with IsPasscodeRequest. Bytes
// are zeroed as well as marked, so the value is gone from memory and not just from the output.
// Indexes past the end are skipped: 20 bytes of data get 0 and 12 to 19 masked.
void MaskPasscode(Entry& entry) {
  entry.masked.resize(entry.data.size(), false);
  auto mask = [&entry](size_t i) {
    if (i < entry.data.size()) {
      entry.data[i] = 0;
      entry.masked[i] = true;
    }
  };
  mask(0);
  for (size_t i = 12; i < 28; ++i) mask(i);
}

// Takes the four hex digits after the first "vid_" and "pid_", in any case: a path with
// VID_3A7E&PID_6D12 gives "3a7e" and "6d12". Each output is always set, and is empty if its key is
// absent or not followed by four hex digits.
void UsbIdsFromPath(const std::string& path, std::string* vendor, std::string* product) {
  auto after = [&path](const char* key) -> std::string {
    std::string lower;
    for (char c : path) lower.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
    size_t at = lower.find(key);
    if (at == std::string::npos || at + std::strlen(key) + 4 > lower.size()) return "";
    std::string id = lower.substr(at + std::strlen(key), 4);
    for (char c : id) {
      if (Reader::HexDigit(c) < 0) return "";
    }
    return id;
  };
  *vendor = after("vid_");
  *product = after("pid_");
}

// Compares exactly, so the ids must be in lower case, as UsbIdsFromPath returns them. An unknown
// pair gives an empty text, which WriteSession leaves out.
std::string ModelOf(const std::string& vendor, const std::string& product) {
  if (vendor != "3a7e") return "";
  if (product == "6d12") return "A";
  if (product == "6d17") return "B";
  if (product == "6d1b") return "C";
  return "";
}

}  // namespace tessera::recording
