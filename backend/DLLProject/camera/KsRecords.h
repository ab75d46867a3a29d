// The kernel-streaming records a host sends the camera's extension unit
// (KSP_NODE for a property, KSEVENT and KSEVENTDATA for the auto-update
// notification): how they are laid out, how the library builds them, and how
// the camera's driver checks them. The Linux layer's node control and the
// Windows virtual camera filter decode with the same code, so that they
// refuse the same bad requests with the same results.
#pragma once

#include <cstddef>
#include <cstdint>

#include "camera/Guid.h"
#include "camera/Protocol.h"

#if defined(__GNUC__)
#define TESSERA_DECODE_INLINE inline __attribute__((always_inline))
#else
#define TESSERA_DECODE_INLINE inline
#endif

namespace tessera::camera {

// ---- layout -------------------------------------------------------------------
// KSPROPERTY and KSEVENT: set GUID, id, flags (24 bytes). KSP_NODE: the
// property, node id, reserved (32). These do not depend on the pointer size;
// KSEVENTDATA does: notification type, then a union whose first member is
// the event handle, aligned as a pointer and followed by two pointer-sized
// reserved words.
constexpr uint32_t kKsIdOffset = 16;
constexpr uint32_t kKsFlagsOffset = 20;
constexpr uint32_t kKsNodeIdOffset = 24;
constexpr uint32_t kKsPropertySize = 24;
constexpr uint32_t kKsNodeSize = 32;
constexpr uint32_t kKsEventSize = 24;

struct KsEventDataLayout {
  uint32_t size;
  uint32_t handleOffset;
  uint32_t handleSize;
};
constexpr KsEventDataLayout kKsEventData32 = {16, 4, 4};
constexpr KsEventDataLayout kKsEventData64 = {32, 8, 8};
// The process's own records: a Windows build lays them out for its pointer
// size; the Linux layer stands in for the 32-bit DLL's system and keeps its
// layout on every machine.
#if defined(_WIN32)
constexpr KsEventDataLayout kKsEventData = sizeof(void*) == 8 ? kKsEventData64 : kKsEventData32;
#else
constexpr KsEventDataLayout kKsEventData = kKsEventData32;
#endif
// Room for the largest KSEVENTDATA of either layout.
constexpr uint32_t kKsEventDataMax = 32;

// Property flags (KSPROPERTY_TYPE_*), event flags and the notification type.
constexpr uint32_t kKsPropertyGet = 0x00000001u;
constexpr uint32_t kKsPropertySet = 0x00000002u;
constexpr uint32_t kKsPropertyTopology = 0x10000000u;
constexpr uint32_t kKsEventEnable = 0x00000001u;       // KSEVENT_TYPE_ENABLE
constexpr uint32_t kKsEventHandleNotify = 0x00000001u; // KSEVENTF_EVENT_HANDLE

// {DB47DE20-F628-11D1-BA41-00A0C90D2B05}: KSEVENTSETID_VIDCAPTOSTI, and its
// auto-update event (KSEVENT_VIDCAP_AUTO_UPDATE), which the camera raises.
constexpr Guid kVidCapEventSet = {0xDB47DE20, 0xF628, 0x11D1, {0xBA, 0x41, 0x00, 0xA0, 0xC9, 0x0D, 0x2B, 0x05}};
constexpr uint32_t kAutoUpdateEvent = 1;

// ---- topology -----------------------------------------------------------------
// The eight video node types of kernel streaming, in their documented order:
// camera terminal, input MTT, input terminal, output MTT, output terminal,
// processing unit, selector unit, streaming.
inline constexpr Guid kVideoNodeTypes[8] = {
    {0xDFF229E6, 0xF70F, 0x11D0, {0xB9, 0x17, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}},
    {0xDFF229E7, 0xF70F, 0x11D0, {0xB9, 0x17, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}},
    {0xDFF229E2, 0xF70F, 0x11D0, {0xB9, 0x17, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}},
    {0xDFF229E8, 0xF70F, 0x11D0, {0xB9, 0x17, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}},
    {0xDFF229E3, 0xF70F, 0x11D0, {0xB9, 0x17, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}},
    {0xDFF229E5, 0xF70F, 0x11D0, {0xB9, 0x17, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}},
    {0xDFF229E4, 0xF70F, 0x11D0, {0xB9, 0x17, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}},
    {0xDFF229E1, 0xF70F, 0x11D0, {0xB9, 0x17, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}},
};
inline constexpr const Guid& kCameraTerminalType = kVideoNodeTypes[0];
inline constexpr const Guid& kProcessingUnitType = kVideoNodeTypes[5];
inline constexpr const Guid& kStreamingType = kVideoNodeTypes[7];

constexpr bool IsVideoNodeType(const Guid& type) {
  for (const Guid& video : kVideoNodeTypes) {
    if (video == type) return true;
  }
  return false;
}

// The extension unit a host opens: the first of nodes 0 to 3 whose type is
// known and is no video node type. `typeOf(index, &type)` answers false
// where the node has no type (or there is no such node). -1 if none.
constexpr uint32_t kExtensionUnitSearch = 4;
template <typename TypeOf>
int ExtensionUnitNode(TypeOf typeOf) {
  for (uint32_t i = 0; i < kExtensionUnitSearch; ++i) {
    Guid type{};
    if (typeOf(i, &type) && !IsVideoNodeType(type)) return static_cast<int>(i);
  }
  return -1;
}

// ---- building -----------------------------------------------------------------
// A KSP_NODE on the extension unit's property set for node `node`; the
// selector and flags are left to SetNodeRequest.
void WriteXuNodeRecord(uint8_t (&record)[kKsNodeSize], uint32_t node);
inline void SetNodeRequest(uint8_t (&record)[kKsNodeSize], uint32_t selector, uint32_t flags) {
  WriteLe32(record + kKsIdOffset, selector);
  WriteLe32(record + kKsFlagsOffset, flags);
}
// The KSEVENT that enables the auto-update notification.
void WriteAutoUpdateEvent(uint8_t (&record)[kKsEventSize]);
// A KSEVENTDATA naming `handle` to be signalled, in `layout`.
void WriteEventData(uint8_t* record, const KsEventDataLayout& layout, uintptr_t handle);

// ---- decoding, with the driver's checks -----------------------------------------
// Results, as HRESULTs of the Win32 errors the driver answers with.
namespace ks {
constexpr int32_t kOk = 0;
constexpr int32_t kPointer = static_cast<int32_t>(0x80004003);             // E_POINTER
constexpr int32_t kInsufficientBuffer = static_cast<int32_t>(0x8007007A);  // ERROR_INSUFFICIENT_BUFFER
constexpr int32_t kSetNotFound = static_cast<int32_t>(0x80070492);         // ERROR_SET_NOT_FOUND
constexpr int32_t kNotFound = static_cast<int32_t>(0x80070490);            // ERROR_NOT_FOUND
constexpr int32_t kNotSupported = static_cast<int32_t>(0x80070032);        // ERROR_NOT_SUPPORTED
constexpr int32_t kMoreData = static_cast<int32_t>(0x800700EA);            // ERROR_MORE_DATA
constexpr int32_t kInvalidParameter = static_cast<int32_t>(0x80070057);    // ERROR_INVALID_PARAMETER
constexpr int32_t kNotConnected = static_cast<int32_t>(0x8007048F);        // ERROR_DEVICE_NOT_CONNECTED
}  // namespace ks

struct XuPropertyRequest {
  uint32_t selector = 0;
  bool isSet = false;
  uint32_t node = 0;
};

// A property request to the extension unit at node `xuNode`: the record, its
// length, the data buffer and its length. ks::kOk with `*request` filled for
// a transfer to make; ks::kMoreData with `*returned` set to the control
// length for a size query (a get without data); else the refusal. `returned`
// must not be null.
// Inline, always: it runs twice for every packet of a transfer.
TESSERA_DECODE_INLINE int32_t DecodeXuProperty(const uint8_t* record, uint32_t recordLength, const void* data,
                                               uint32_t dataLength, uint32_t xuNode, XuPropertyRequest* request,
                                               uint32_t* returned) {
  if (!record || !returned) return ks::kPointer;
  *returned = 0;
  if (recordLength < kKsPropertySize) return ks::kInsufficientBuffer;
  if (!IsGuidAt(record, kXuPropertySet)) return ks::kSetNotFound;
  const uint32_t id = ReadLe32(record + kKsIdOffset), flags = ReadLe32(record + kKsFlagsOffset);
  // The set lives on the extension-unit node, not on the filter.
  if (!(flags & kKsPropertyTopology)) return ks::kSetNotFound;
  if (recordLength < kKsNodeSize) return ks::kInsufficientBuffer;
  const uint32_t node = ReadLe32(record + kKsNodeIdOffset);
  if (node != xuNode) return ks::kNotFound;
  if (id < kFirstSelector || id > kLastSelector) return ks::kNotFound;
  const uint32_t type = flags & ~kKsPropertyTopology;
  if (type != kKsPropertyGet && type != kKsPropertySet) return ks::kNotSupported;
  const bool isSet = type == kKsPropertySet;
  if (!isSet && dataLength == 0) {  // a size query
    *returned = kControlLength;
    return ks::kMoreData;
  }
  if (dataLength < kControlLength) return ks::kInsufficientBuffer;
  if (dataLength > kControlLength) return ks::kInvalidParameter;
  if (!data) return ks::kPointer;
  request->selector = id;
  request->isSet = isSet;
  request->node = node;
  return ks::kOk;
}

struct XuEventRequest {
  bool enable = false;
  uintptr_t handle = 0;  // the event named in KSEVENTDATA
};

// An event request: KSEVENT (null to disable the event the data names) and
// KSEVENTDATA in `layout`. ks::kOk with `*request` filled, else the refusal.
int32_t DecodeXuEvent(const uint8_t* event, uint32_t eventLength, const uint8_t* data, uint32_t dataLength,
                      const KsEventDataLayout& layout, XuEventRequest* request);

}  // namespace tessera::camera
