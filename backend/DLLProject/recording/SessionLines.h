// Version 2 of a recording, read a line at a time: the first line holds the
// session and its devices, each further line one exchange, the last their
// number.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "recording/SessionSchema.h"
#include "recording/SessionStream.h"

namespace tessera::recording::lines {

// Which layout: a first line that is a whole session of version 2 or later.
bool FirstLineIsHeader(const std::string& line, schema::Json* top);
// The first line: the session without its exchanges.
bool ReadHeaderLine(const schema::Json& top, Session* s, std::string* error);
// Reads a version 2 recording whose first line has been read into `header`;
// `keep` receives each exchange (or nothing, to check only).
bool ReadVersion2(io::LineReader& lines, Session* header, std::vector<Entry>* keep, uint64_t* count, bool* opens,
                  std::string* error);
// The exchanges of a version 2 file `f` (at its start), read again as they
// are asked for; `count` and `opens` as ReadVersion2 found them.
std::unique_ptr<ExchangeSource> FileExchanges(FILE* f, uint64_t count, bool opens, size_t devices);

}  // namespace tessera::recording::lines
