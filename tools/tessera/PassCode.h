// Reads a pass code: from a prompt without echo on a terminal, otherwise a
// line of standard input.
#pragma once

#include <string>

namespace tessera::cli {

std::string ReadSecret(const std::string& prompt);

}  // namespace tessera::cli
