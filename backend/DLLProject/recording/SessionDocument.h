// Version 1 of a recording: one JSON document, read by events (no document
// tree), so that what is kept is only what the session holds.
#pragma once

#include <cstdio>
#include <string>

#include "recording/SessionFile.h"

namespace tessera::recording::document {

// The whole document from `f` (from where it stands) or from `text`.
bool ReadVersion1(FILE* f, Session* session, std::string* error);
bool ReadVersion1(const std::string& text, Session* session, std::string* error);

}  // namespace tessera::recording::document
