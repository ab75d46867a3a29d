// Generated rows of a push and a pull, for the sweeps over many sizes. They
// follow the packet layout the way the code does, so each message kind also
// has a row written out in hex (PushAndPullOfFiftyBytesWrittenOut).
#pragma once

#include <algorithm>
#include <string>

#include "support/Hex.h"
#include "support/ScriptedCamera.h"

namespace rows {

inline const Bytes kPushDone = Hex("00 07 01 00 | 00 00 00 00 | fd 0c ff ff ...");
inline const Bytes kPullDone = Hex("00 0a 01 00 | 00 00 00 00 | fd 0c ff ff ...");

inline Bytes PushInfo(size_t size) {
  size_t packets = (size + 47) / 48;
  return Le32At(With(Msg({52, 5, 1, 0}), 8, {static_cast<BYTE>(packets)}), 12, static_cast<uint32_t>(size));
}

inline Bytes PushPacket(const Bytes& file, size_t k) {
  size_t n = std::min<size_t>(48, file.size() - 48 * k);
  bool last = 48 * k + n == file.size();
  return With(Msg({static_cast<int>(n), 6, last ? 1 : 0, static_cast<int>(k & 0xFF)}), 4,
              Bytes(file.begin() + 48 * k, file.begin() + 48 * k + n));
}

inline Bytes PullInfo(int kind, int last = 1, const std::string& section = "") {
  return With(Msg({52, 8, last, 0, 0, 0, 0, 0, 0, kind & 0xFF}), 16, Bytes(section.begin(), section.end()));
}
inline Bytes PullInfoReply(uint32_t size, int32_t status = 0) { return Le32At(Reply(8, status), 12, size); }
inline Bytes PullData(size_t k) { return Msg({0, 9, 0, static_cast<int>(k & 0xFF)}); }
inline Bytes PullDataReply(const Bytes& chunk, int32_t status = 0) {
  return With(Le32At(Msg({static_cast<int>(chunk.size()), 9}), 4, static_cast<uint32_t>(status)), 8, chunk);
}

}  // namespace rows
