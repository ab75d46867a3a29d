// A GUID as the camera's records carry it, free of any platform header. Its
// members lie as a Windows GUID's do, so that either side converts member for
// member; in memory (and in the kernel-streaming records) its fields are
// little-endian.
#pragma once

#include <cstdint>

#include "camera/ByteOrder.h"

namespace tessera::camera {

struct Guid {
  uint32_t data1;
  uint16_t data2;
  uint16_t data3;
  uint8_t data4[8];
};
static_assert(sizeof(Guid) == 16, "a GUID is 16 bytes");

constexpr bool operator==(const Guid& a, const Guid& b) {
  if (a.data1 != b.data1 || a.data2 != b.data2 || a.data3 != b.data3) return false;
  for (int i = 0; i < 8; ++i) {
    if (a.data4[i] != b.data4[i]) return false;
  }
  return true;
}
constexpr bool operator!=(const Guid& a, const Guid& b) { return !(a == b); }

// The 16 bytes of a GUID as a record holds it.
inline void WriteGuid(uint8_t* p, const Guid& g) {
  WriteLe32(p, g.data1);
  p[4] = static_cast<uint8_t>(g.data2);
  p[5] = static_cast<uint8_t>(g.data2 >> 8);
  p[6] = static_cast<uint8_t>(g.data3);
  p[7] = static_cast<uint8_t>(g.data3 >> 8);
  for (int i = 0; i < 8; ++i) p[8 + i] = g.data4[i];
}

// Whether the 16 bytes at `p` hold `g`: two words compared, not a GUID read
// member by member, since a record's set is checked on every request.
constexpr uint64_t GuidLowWord(const Guid& g) {
  return static_cast<uint64_t>(g.data1) | (static_cast<uint64_t>(g.data2) << 32) |
         (static_cast<uint64_t>(g.data3) << 48);
}
constexpr uint64_t GuidHighWord(const Guid& g) {
  return static_cast<uint64_t>(g.data4[0]) | (static_cast<uint64_t>(g.data4[1]) << 8) |
         (static_cast<uint64_t>(g.data4[2]) << 16) | (static_cast<uint64_t>(g.data4[3]) << 24) |
         (static_cast<uint64_t>(g.data4[4]) << 32) | (static_cast<uint64_t>(g.data4[5]) << 40) |
         (static_cast<uint64_t>(g.data4[6]) << 48) | (static_cast<uint64_t>(g.data4[7]) << 56);
}
inline bool IsGuidAt(const uint8_t* p, const Guid& g) {
  return ReadLe64(p) == GuidLowWord(g) && ReadLe64(p + 8) == GuidHighWord(g);
}

// The platform's GUID type (Data1..Data4) from ours, and back.
template <typename PlatformGuid>
constexpr PlatformGuid ToPlatformGuid(const Guid& g) {
  return PlatformGuid{static_cast<decltype(PlatformGuid::Data1)>(g.data1),
                      g.data2,
                      g.data3,
                      {g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4], g.data4[5], g.data4[6],
                       g.data4[7]}};
}
template <typename PlatformGuid>
constexpr Guid FromPlatformGuid(const PlatformGuid& g) {
  return Guid{static_cast<uint32_t>(g.Data1),
              g.Data2,
              g.Data3,
              {g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]}};
}

}  // namespace tessera::camera
