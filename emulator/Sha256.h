// SHA-256, so that the emulator keeps no pass code in the clear.
#pragma once

#include <cstddef>
#include <string>

namespace tessera::emulator {
std::string Sha256Hex(const std::string& data);
std::string Sha256Hex(const void* data, size_t size);
}
