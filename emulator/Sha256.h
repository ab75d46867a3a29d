// SHA-256, so that the emulator keeps no pass code in the clear.
#pragma once

#include <string>

namespace tessera::emulator {
std::string Sha256Hex(const std::string& data);
}
