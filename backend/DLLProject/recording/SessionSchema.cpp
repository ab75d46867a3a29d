#include "recording/SessionSchema.h"

#include <cstdio>

#include "camera/Utf8.h"

namespace tessera::recording::schema {
namespace {

bool Fail(std::string* error, const std::string& where, const std::string& what) {
  *error = where.empty() ? what : where + ": " + what;
  return false;
}

const char* TypeName(const Json& v) {
  if (v.is_null()) return "null";
  if (v.is_boolean()) return "true or false";
  if (v.is_number()) return "a number";
  if (v.is_string()) return "a text";
  if (v.is_array()) return "a list";
  return "an object";
}

const Json* Member(const Json& object, const char* name) {
  auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

bool Text(const Json& object, const char* name, const std::string& where, std::string* out, bool optional,
          std::string* error) {
  const Json* v = Member(object, name);
  if (!v && optional) return true;
  if (!v) return Fail(error, where, std::string("\"") + name + "\" is missing");
  if (!v->is_string()) return Fail(error, where, std::string("\"") + name + "\" must be a text, not " + TypeName(*v));
  *out = v->get<std::string>();
  return true;
}

bool Unsigned(const Json& object, const char* name, const std::string& where, uint64_t max, uint64_t* out,
              bool optional, std::string* error) {
  const Json* v = Member(object, name);
  if (optional && (!v || v->is_null())) return true;
  if (!v) return Fail(error, where, std::string("\"") + name + "\" is missing");
  if (!v->is_number_unsigned() || v->get<uint64_t>() > max) {
    return Fail(error, where, std::string("\"") + name + "\" must be a whole number from 0 to " + std::to_string(max));
  }
  *out = v->get<uint64_t>();
  return true;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool Result(const Json& object, const std::string& where, int32_t* out, std::string* error) {
  const Json* v = Member(object, "result");
  if (!v) return Fail(error, where, "\"result\" is missing");
  if (v->is_number_unsigned() && v->get<uint64_t>() <= 0xFFFFFFFFull) {
    *out = static_cast<int32_t>(static_cast<uint32_t>(v->get<uint64_t>()));
    return true;
  }
  if (v->is_number_integer() && !v->is_number_unsigned() && v->get<int64_t>() >= INT32_MIN) {
    *out = static_cast<int32_t>(v->get<int64_t>());
    return true;
  }
  if (v->is_string()) {
    const std::string& t = v->get_ref<const std::string&>();
    if (t.size() > 2 && t.size() <= 10 && (t.compare(0, 2, "0x") == 0 || t.compare(0, 2, "0X") == 0)) {
      uint32_t bits = 0;
      bool ok = true;
      for (size_t i = 2; i < t.size(); ++i) {
        int d = HexDigit(t[i]);
        ok = ok && d >= 0;
        bits = bits * 16 + static_cast<uint32_t>(d < 0 ? 0 : d);
      }
      if (ok) {
        *out = static_cast<int32_t>(bits);
        return true;
      }
    }
  }
  return Fail(error, where, "\"result\" must be a 32-bit value, \"0x\" and up to eight hex digits");
}

bool Bytes(const Json& object, const std::string& where, Entry* entry, std::string* error) {
  std::string text;
  if (!Text(object, "bytes", where, &text, false, error)) return false;
  std::string digits;
  digits.reserve(text.size());
  for (char c : text) {
    if (c != ' ') digits.push_back(c);
  }
  if (digits.size() % 2) return Fail(error, where, "\"bytes\" has an odd number of hex digits");
  entry->data.reserve(digits.size() / 2);
  entry->masked.reserve(digits.size() / 2);
  for (size_t i = 0; i < digits.size(); i += 2) {
    if (digits[i] == '*' && digits[i + 1] == '*') {
      entry->data.push_back(0);
      entry->masked.push_back(true);
      continue;
    }
    int hi = HexDigit(digits[i]), lo = HexDigit(digits[i + 1]);
    if (hi < 0 || lo < 0) {
      return Fail(error, where, "\"bytes\": byte " + std::to_string(i / 2) + " is not two hex digits or \"**\"");
    }
    entry->data.push_back(static_cast<uint8_t>(hi * 16 + lo));
    entry->masked.push_back(false);
  }
  return true;
}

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

bool Header(const Json& top, Session* s, std::string* error) {
  if (!top.is_object()) return Fail(error, "", "not a tessera session recording (no object at the top)");
  const Json* format = Member(top, "format");
  if (!format || !format->is_string() || format->get_ref<const std::string&>() != kFormatName) {
    return Fail(error, "", std::string("not a tessera session recording (\"format\" is not \"") + kFormatName + "\")");
  }
  const Json* version = Member(top, "version");
  if (!version || !version->is_number_unsigned() || version->get<uint64_t>() == 0) {
    return Fail(error, "", "\"version\" is missing or not a whole number from 1");
  }
  if (version->get<uint64_t>() > static_cast<uint64_t>(kFormatVersion)) {
    return Fail(error, "", "format version " + std::to_string(version->get<uint64_t>()) +
                               " is newer than this build reads (up to " + std::to_string(kFormatVersion) +
                               "); use a newer tessera");
  }
  s->version = static_cast<int>(version->get<uint64_t>());
  return Text(top, "host", "", &s->host, true, error) && Text(top, "library", "", &s->library, true, error) &&
         Text(top, "created", "", &s->created, true, error);
}

bool Device(const Json& v, size_t index, DeviceIdentity* d, std::string* error) {
  std::string where = "device " + std::to_string(index);
  if (!v.is_object()) return Fail(error, where, "must be an object");
  if (!Text(v, "displayName", where, &d->displayName, false, error) ||
      !Text(v, "usbVendor", where, &d->usbVendor, true, error) ||
      !Text(v, "usbProduct", where, &d->usbProduct, true, error) || !Text(v, "model", where, &d->model, true, error)) {
    return false;
  }
  if (const Json* pins = Member(v, "pins")) {
    if (!pins->is_array()) return Fail(error, where, "\"pins\" must be a list");
    for (const Json& p : *pins) {
      if (!p.is_string() || (p != "input" && p != "output")) return Fail(error, where, "a pin is \"input\" or \"output\"");
      d->pins.push_back(p.get<std::string>());
    }
  } else {
    d->pins = {"input", "output"};
  }
  const Json* nodes = Member(v, "nodes");
  if (!nodes) return Fail(error, where, "\"nodes\" is missing");
  if (!nodes->is_array()) return Fail(error, where, "\"nodes\" must be a list");
  for (const Json& n : *nodes) {
    if (!n.is_string()) return Fail(error, where, "a node type must be a text");
    d->nodes.push_back(n.get<std::string>());
  }
  if (const Json* xu = Member(v, "extensionUnit")) {
    if (!xu->is_object()) return Fail(error, where, "\"extensionUnit\" must be an object");
    std::string xw = where + ", extensionUnit";
    uint64_t node = 0, unit = 0, length = 0;
    d->hasExtensionUnit = true;
    if (!Unsigned(*xu, "node", xw, 0xFFFFFFFF, &node, false, error)) return false;
    if (node >= d->nodes.size()) return Fail(error, xw, "\"node\" is not one of the device's nodes");
    d->extensionUnit.node = static_cast<int>(node);
    if (!Text(*xu, "guid", xw, &d->extensionUnit.guid, true, error)) return false;
    const Json* unitId = Member(*xu, "unitId");
    if (unitId && !unitId->is_null()) {
      if (!Unsigned(*xu, "unitId", xw, 255, &unit, false, error)) return false;
      d->extensionUnit.unitId = static_cast<int>(unit);
    }
    const Json* controlLength = Member(*xu, "controlLength");
    if (controlLength && !controlLength->is_null()) {
      if (!Unsigned(*xu, "controlLength", xw, 0xFFFF, &length, false, error)) return false;
      d->extensionUnit.controlLength = static_cast<int>(length);
    }
  }
  return true;
}

bool Exchange(const Json& v, uint64_t index, size_t devices, Entry* e, std::string* error) {
  std::string where = "exchange " + std::to_string(index + 1);
  if (!v.is_object()) return Fail(error, where, "must be an object");
  std::string op;
  if (!Text(v, "op", where, &op, false, error)) return false;
  if (op == "set") e->kind = EntryKind::Set;
  else if (op == "get") e->kind = EntryKind::Get;
  else if (op == "enable") e->kind = EntryKind::Enable;
  else if (op == "disable") e->kind = EntryKind::Disable;
  else if (op == "open") e->kind = EntryKind::Open;
  else return Fail(error, where, "unknown \"op\" \"" + op + "\" (set, get, enable, disable or open)");
  uint64_t device = 0, at = 0, took = 0;
  if (!Unsigned(v, "device", where, 0xFFFFFFFF, &device, true, error)) return false;
  if (device >= devices) return Fail(error, where, "\"device\" " + std::to_string(device) + " is not a recorded device");
  e->device = static_cast<uint32_t>(device);
  if (!Unsigned(v, "at", where, UINT64_MAX, &at, false, error)) return false;
  if (!Unsigned(v, "took", where, UINT64_MAX, &took, true, error)) return false;
  e->atUs = at;
  e->tookUs = took;
  if (!Result(v, where, &e->result, error)) return false;
  if (e->kind == EntryKind::Enable || e->kind == EntryKind::Disable) return true;
  uint64_t selector = 0, node = 0, returned = 0;
  if (!Unsigned(v, "node", where, 0xFFFFFFFF, &node, false, error)) return false;
  e->node = static_cast<uint32_t>(node);
  if (e->kind == EntryKind::Open) return true;
  if (!Unsigned(v, "selector", where, 0xFFFFFFFF, &selector, false, error)) return false;
  if (!Unsigned(v, "returned", where, 0xFFFFFFFF, &returned, true, error)) return false;
  e->selector = static_cast<uint32_t>(selector);
  e->returned = static_cast<uint32_t>(returned);
  return Bytes(v, where, e, error);
}

OrderedJson DeviceJson(const DeviceIdentity& d) {
  OrderedJson o = OrderedJson::object();
  o["displayName"] = d.displayName;
  if (!d.usbVendor.empty()) o["usbVendor"] = d.usbVendor;
  if (!d.usbProduct.empty()) o["usbProduct"] = d.usbProduct;
  if (!d.model.empty()) o["model"] = d.model;
  o["pins"] = d.pins;
  o["nodes"] = d.nodes;
  if (d.hasExtensionUnit) {
    const ExtensionUnit& x = d.extensionUnit;
    OrderedJson xu = OrderedJson::object();
    xu["node"] = x.node;
    xu["guid"] = x.guid;
    if (x.unitId >= 0) xu["unitId"] = x.unitId;
    if (x.controlLength >= 0) xu["controlLength"] = x.controlLength;
    o["extensionUnit"] = std::move(xu);
  }
  return o;
}

OrderedJson HeaderJson(const Session& s) {
  OrderedJson o = OrderedJson::object();
  o["format"] = kFormatName;
  o["version"] = kFormatVersion;
  if (!s.host.empty()) o["host"] = s.host;
  if (!s.library.empty()) o["library"] = s.library;
  if (!s.created.empty()) o["created"] = s.created;
  OrderedJson devices = OrderedJson::array();
  for (const DeviceIdentity& d : s.devices) devices.push_back(DeviceJson(d));
  o["devices"] = std::move(devices);
  return o;
}

OrderedJson ExchangeJson(const Entry& e) {
  OrderedJson o = OrderedJson::object();
  o["at"] = e.atUs;
  o["took"] = e.tookUs;
  o["device"] = e.device;
  o["op"] = OpName(e.kind);
  if (e.kind != EntryKind::Enable && e.kind != EntryKind::Disable) {
    if (e.kind != EntryKind::Open) o["selector"] = e.selector;
    o["node"] = e.node;
  }
  if (e.kind == EntryKind::Set || e.kind == EntryKind::Get) {
    o["bytes"] = HexBytes(e.data, e.masked, false);
    o["returned"] = e.returned;
  }
  o["result"] = HexResult(e.result);
  return o;
}

std::string Dump(const OrderedJson& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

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

}  // namespace tessera::recording::schema

namespace tessera::recording {

std::string HexResult(int32_t result) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", static_cast<uint32_t>(result));
  return buf;
}

std::string HexBytes(const std::vector<uint8_t>& data, const std::vector<bool>& masked, bool spaced) {
  static const char kDigits[] = "0123456789abcdef";
  std::string o;
  o.reserve(data.size() * 3);
  for (size_t i = 0; i < data.size(); ++i) {
    if (spaced && i) o += ' ';
    if (i < masked.size() && masked[i]) {
      o += "**";
      continue;
    }
    o += kDigits[data[i] >> 4];
    o += kDigits[data[i] & 15];
  }
  return o;
}

}  // namespace tessera::recording
