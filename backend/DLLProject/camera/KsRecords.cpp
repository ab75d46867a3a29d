/*
 * Builds node and event records, and decodes event requests into an enable or disable with its
 * handle. Builders zero the whole record first, so reserved fields they never write stay zero. The
 * layout passed in sets the handle's offset and width, letting one code path serve both pointer
 * sizes.
 */
#include "camera/KsRecords.h"

#include <cstring>

#include "camera/Protocol.h"

namespace tessera::camera {

void WriteXuNodeRecord(uint8_t (&record)[kKsNodeSize], uint32_t node) {
  std::memset(record, 0, sizeof record);
  WriteGuid(record, kXuPropertySet);
  WriteLe32(record + kKsNodeIdOffset, node);
}

void WriteAutoUpdateEvent(uint8_t (&record)[kKsEventSize]) {
  std::memset(record, 0, sizeof record);
  WriteGuid(record, kVidCapEventSet);
  WriteLe32(record + kKsIdOffset, kAutoUpdateEvent);
  WriteLe32(record + kKsFlagsOffset, kKsEventEnable);
}

namespace {

void WriteHandle(uint8_t* p, uint32_t size, uintptr_t handle) {
  // Widening to 64 bits keeps shifts up to 56 defined where uintptr_t has 32 bits. A 4-byte layout
  // keeps only the handle's low half.
  for (uint32_t i = 0; i < size; ++i) p[i] = static_cast<uint8_t>(static_cast<uint64_t>(handle) >> (8 * i));
}

uintptr_t ReadHandle(const uint8_t* p, uint32_t size) {
  uint64_t v = 0;
  for (uint32_t i = 0; i < size; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
  return static_cast<uintptr_t>(v);
}

}  // namespace

void WriteEventData(uint8_t* record, const KsEventDataLayout& layout, uintptr_t handle) {
  std::memset(record, 0, layout.size);
  WriteLe32(record, kKsEventHandleNotify);
  WriteHandle(record + layout.handleOffset, layout.handleSize, handle);
}

int32_t DecodeXuEvent(const uint8_t* event, uint32_t eventLength, const uint8_t* data, uint32_t dataLength,
                      const KsEventDataLayout& layout, XuEventRequest* request) {
  // Checked before the event because a disable needs the handle from this data too.
  if (!data || dataLength < layout.size) return ks::kInsufficientBuffer;
  const uintptr_t handle = ReadHandle(data + layout.handleOffset, layout.handleSize);
  if (!event) {  // disable the event enabled with this data
    request->enable = false;
    request->handle = handle;
    return ks::kOk;
  }
  if (eventLength < kKsEventSize) return ks::kInsufficientBuffer;
  if (!IsGuidAt(event, kVidCapEventSet)) return ks::kSetNotFound;
  if (ReadLe32(event + kKsIdOffset) != kAutoUpdateEvent) return ks::kNotFound;
  // The flags must match exactly: enable combined with another bit, such as 0x3, is refused.
  if (ReadLe32(event + kKsFlagsOffset) != kKsEventEnable) return ks::kNotSupported;
  // Only an enable requires a nonzero handle and this notification type; a disable has already
  // returned.
  if (ReadLe32(data) != kKsEventHandleNotify || !handle) return ks::kInvalidParameter;
  request->enable = true;
  request->handle = handle;
  return ks::kOk;
}

}  // namespace tessera::camera
