// The members of a recording and the structures they fill, over parsed JSON:
// one place that knows what each member means and how it is checked, for
// both layouts of the file.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

#include "recording/SessionFile.h"

namespace tessera::recording::schema {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;  // written members keep their order

// "format" and "version" (up to kFormatVersion), then "host", "library" and
// "created"; the devices and exchanges are read on their own.
bool Header(const Json& top, Session* session, std::string* error);
// `index` counts from 0 in messages ("device 0").
bool Device(const Json& value, size_t index, DeviceIdentity* device, std::string* error);
// `index` counts from 0 and is shown from 1 ("exchange 1").
bool Exchange(const Json& value, uint64_t index, size_t devices, Entry* entry, std::string* error);

OrderedJson HeaderJson(const Session& session);  // devices included, exchanges not
OrderedJson DeviceJson(const DeviceIdentity& device);
OrderedJson ExchangeJson(const Entry& entry);

// One line of the file: compact, ill-formed UTF-8 replaced.
std::string Dump(const OrderedJson& j);
// "[json.exception.parse_error.101] parse error at line 2, column 15: syntax
// error ..." as "line 2, column 15: syntax error ...".
std::string Position(const std::string& what);

}  // namespace tessera::recording::schema
