// SHA-256, so that the emulator keeps no pass code in the clear.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tessera::emulator {

// A digest taken a piece at a time, so that a large image never has to be in
// memory whole to be hashed.
class Sha256 {
 public:
  void Update(const void* data, size_t size);
  std::string Hex();  // the digest of everything given; the object is spent

 private:
  uint32_t m_h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  uint8_t m_block[64] = {};
  size_t m_used = 0;   // bytes waiting in m_block
  uint64_t m_size = 0;  // bytes given in all
};

std::string Sha256Hex(const std::string& data);
std::string Sha256Hex(const void* data, size_t size);

}  // namespace tessera::emulator
