// The camera floor: the catalogue, device paths, the pass-code span and the
// kernel-streaming records with the driver's checks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "camera/Catalogue.h"
#include "camera/DevicePath.h"
#include "camera/KsRecords.h"
#include "camera/Protocol.h"
#include "support/Hex.h"

using namespace tessera::camera;

// Checks the camera's data rules without opening a device: which product an id, letter or model
// number names, how ids are read from a device path, which message bytes hold a pass code, and
// which kernel-streaming records are accepted. The record tests first show that a well-formed
// record decodes, then spoil one value at a time and expect a particular result code. They depend
// on the unspoiled record being accepted, since only then can a refusal be put down to the change.
TEST(Catalogue, ProductsByPidLetterAndModelNumber) {
  const struct {
    uint16_t pid;
    char letter;
    // The model number is the product id in decimal: 0x6d12 is 27922, 0x6d17 is 27927 and 0x6d1b
    // is 27931.
    int32_t model;
    const char* fragment;
  } rows[] = {{0x6d12, 'A', 27922, "vid_3a7e&pid_6d12&mi_03"},
              {0x6d17, 'B', 27927, "vid_3a7e&pid_6d17&mi_03"},
              {0x6d1b, 'C', 27931, "vid_3a7e&pid_6d1b&mi_03"}};
  for (const auto& row : rows) {
    const Product* p = ProductForPid(row.pid);
    ASSERT_NE(p, nullptr) << row.letter;
    EXPECT_EQ(p->letter, row.letter);
    EXPECT_EQ(p->modelNumber, row.model);
    EXPECT_EQ(InterfaceFragment(*p), row.fragment);
    // Compares addresses, not contents: every lookup must lead to the same catalogue entry, so
    // products can be told apart by pointer.
    EXPECT_EQ(ProductForLetter(row.letter), p);
    EXPECT_EQ(ProductForModelNumber(row.model), p);
  }
  EXPECT_EQ(ProductForPid(0x6d13), nullptr);
  // A known product id under another vendor is no match; both ids count.
  EXPECT_EQ(ProductFor(0x1234, 0x6d12), nullptr);
  EXPECT_EQ(ProductForLetter('D'), nullptr);
  // Without the "&mi_03" part the fragment fits a path for any interface of the product.
  EXPECT_EQ(ProductFragment(kModelB), "vid_3a7e&pid_6d17");
}

TEST(Catalogue, HexIds) {
  EXPECT_EQ(HexId(0x3a7e), "3a7e");
  // Leading zeros are kept, because the id fields in a device path are four digits wide.
  EXPECT_EQ(HexId(0x00ff), "00ff");
  uint16_t id = 0;
  // Parsing takes digits in either case, although HexId writes lower case.
  EXPECT_TRUE(ParseHexId("6D1b", &id));
  EXPECT_EQ(id, 0x6d1b);
  // Exactly four hex digits are required, so shorter, longer, non-hex and space-broken texts all
  // fail.
  for (const char* bad : {"", "6d1", "6d12a", "xyzw", "6d 2"}) EXPECT_FALSE(ParseHexId(bad, &id)) << bad;
}

TEST(DevicePath, UsbIdsFromPath) {
  const struct {
    std::string path;
    // The two ids are found independently. In "vid_3a7&pid_6d12" the fourth vendor place holds
    // '&', so the vendor is refused while 0x6d12 is still read.
    bool vendor, product;
    uint16_t vid, pid;
  } rows[] = {
      {"\\\\?\\usb#vid_3a7e&pid_6d12&mi_03#7&1f#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\global", true, true, 0x3a7e,
       0x6d12},
      {"\\\\?\\USB#VID_3A7E&PID_6D1B&MI_03#1", true, true, 0x3a7e, 0x6d1b},
      {"vid_3a7e", true, false, 0x3a7e, 0},
      {"vid_3a7&pid_6d12", false, true, 0, 0x6d12},  // three digits and a non-digit
      {"pid_6d1", false, false, 0, 0},               // the path ends early
      {"", false, false, 0, 0},
  };
  for (const auto& row : rows) {
    UsbIds ids = UsbIdsFromPath(row.path);
    EXPECT_EQ(ids.hasVendor, row.vendor) << row.path;
    EXPECT_EQ(ids.hasProduct, row.product) << row.path;
    // A number is compared only where its flag is expected; the zeros in the other rows are
    // fillers.
    if (row.vendor) {
      EXPECT_EQ(ids.vendorId, row.vid) << row.path;
    }
    if (row.product) {
      EXPECT_EQ(ids.productId, row.pid) << row.path;
    }
  }
  // The builder and the reader agree, in the wide form too.
  std::u16string built = UsbVideoDevicePath(HexId(kModelC.vendorId), HexId(kModelC.productId), 3, "X");
  UsbIds ids = UsbIdsFromPath(built);
  EXPECT_TRUE(ids.hasVendor && ids.hasProduct);
  EXPECT_EQ(ProductFor(ids.vendorId, ids.productId), &kModelC);
}

TEST(Protocol, PassCodeRequestsAndTheirMask) {
  uint8_t msg[XU_MESSAGE_SIZE];
  // The 0xAB fill makes a byte that masking wrongly clears, or wrongly leaves, stand out in the
  // loop below.
  std::memset(msg, 0xAB, sizeof msg);
  // Byte 1 holds the opcode and byte 3 the sub-command. Both must fit, as the two refusals further
  // down show by changing one at a time.
  msg[1] = XU_OPCODE_IMGUPD_NET_INFO;
  for (uint8_t sub : {XU_SYSCMD_VERIFY_PASSCODE, XU_SYSCMD_SET_PASSCODE}) {
    msg[3] = sub;
    EXPECT_TRUE(IsPassCodeRequest(msg, sizeof msg)) << int(sub);
    // The field's last byte has index 27, so a 27-byte message ends just before it.
    EXPECT_FALSE(IsPassCodeRequest(msg, 27)) << "too short for the field";
  }
  msg[3] = XU_SYSCMD_SET_TIME;
  EXPECT_FALSE(IsPassCodeRequest(msg, sizeof msg));
  msg[3] = XU_SYSCMD_SET_PASSCODE;
  msg[1] = XU_OPCODE_IMGUPD_INFO;
  EXPECT_FALSE(IsPassCodeRequest(msg, sizeof msg));

  std::vector<size_t> marked;
  // Masking does not look at the opcode: this message has just been judged not to be a pass-code
  // request and is cleared all the same. A caller has to ask IsPassCodeRequest first.
  MaskPassCode(msg, sizeof msg, [&marked](size_t i) { marked.push_back(i); });
  // Byte 0 and the sixteen bytes 12 to 27 make 17.
  ASSERT_EQ(marked.size(), 17u);
  EXPECT_EQ(marked.front(), 0u);
  EXPECT_EQ(marked[1], 12u);
  EXPECT_EQ(marked.back(), 27u);
  for (size_t i = 0; i < sizeof msg; ++i) {
    EXPECT_EQ(msg[i], IsPassCodeByte(i) ? 0 : (i == 1 ? XU_OPCODE_IMGUPD_INFO : i == 3 ? XU_SYSCMD_SET_PASSCODE : 0xAB))
        << i;
  }
  // Fourteen bytes end inside the field, so only bytes 0, 12 and 13 can be cleared, and nothing
  // may be written past the end.
  uint8_t shortMsg[14];
  std::memset(shortMsg, 1, sizeof shortMsg);
  MaskPassCode(shortMsg, sizeof shortMsg);  // only what there is
  EXPECT_EQ(shortMsg[0], 0);
  EXPECT_EQ(shortMsg[11], 1);
  EXPECT_EQ(shortMsg[13], 0);
}

TEST(KsRecords, TheExtensionUnitNodeRule) {
  // Presents a list of node types as the callback that ExtensionUnitNode asks index by index.
  // False stands for a failed query as well as for an index past the end. The failing list may be
  // shorter than the types; nodes beyond it answer normally.
  auto topology = [](std::vector<Guid> types, std::vector<bool> failing = {}) {
    return ExtensionUnitNode([&](uint32_t i, Guid* type) {
      if (i >= types.size() || (i < failing.size() && failing[i])) return false;
      *type = types[i];
      return true;
    });
  };
  const Guid xu = {0x4F7C6A31, 0x2B0E, 0x4D55, {0x9A, 0x11, 0x3E, 0x7A, 0x6D, 0x12, 0x00, 0x03}};
  // Nodes 0 and 1 have known video types, so the search passes them and stops at index 2.
  EXPECT_EQ(topology({kCameraTerminalType, kProcessingUnitType, xu, kStreamingType}), 2);
  EXPECT_EQ(topology({xu, kProcessingUnitType}), 0);
  EXPECT_EQ(topology({xu, xu}, {true}), 1) << "a node whose type fails is passed over";
  EXPECT_EQ(topology({kCameraTerminalType, kProcessingUnitType, kStreamingType, kVideoNodeTypes[1], xu}), -1)
      << "only nodes 0 to 3 are searched";
  EXPECT_EQ(topology({}), -1);
}

namespace {

// One way to spoil a valid request. The tweak may change the record's bytes or either length in
// place, and the result is what the decoder must then answer.
struct PropertyCase {
  const char* name;
  void (*tweak)(uint8_t* record, uint32_t* recordLength, uint32_t* dataLength);
  int32_t result;
};

}  // namespace

TEST(KsRecords, PropertyRequestsPassTheDriversChecks) {
  uint8_t record[kKsNodeSize];
  WriteXuNodeRecord(record, 2);
  SetNodeRequest(record, 14, kKsPropertyTopology | kKsPropertySet);
  uint8_t data[XU_MESSAGE_SIZE] = {};
  XuPropertyRequest request;
  uint32_t returned = 99;
  ASSERT_EQ(DecodeXuProperty(record, sizeof record, data, sizeof data, 2, &request, &returned), ks::kOk);
  EXPECT_EQ(returned, 0u);
  EXPECT_EQ(request.selector, 14u);
  EXPECT_TRUE(request.isSet);
  EXPECT_EQ(request.node, 2u);
  SetNodeRequest(record, 1, kKsPropertyTopology | kKsPropertyGet);
  ASSERT_EQ(DecodeXuProperty(record, sizeof record, data, sizeof data, 2, &request, &returned), ks::kOk);
  EXPECT_FALSE(request.isSet);

  const PropertyCase rows[] = {
      {"another property set", [](uint8_t* r, uint32_t*, uint32_t*) { r[0] ^= 1; }, ks::kSetNotFound},
      {"a set that differs in its last byte", [](uint8_t* r, uint32_t*, uint32_t*) { r[15] ^= 0x80; },
       ks::kSetNotFound},
      {"not on a node", [](uint8_t* r, uint32_t*, uint32_t*) { WriteLe32(r + kKsFlagsOffset, kKsPropertyGet); },
       ks::kSetNotFound},
      {"shorter than KSPROPERTY", [](uint8_t*, uint32_t* n, uint32_t*) { *n = kKsPropertySize - 1; },
       ks::kInsufficientBuffer},
      {"shorter than KSP_NODE", [](uint8_t*, uint32_t* n, uint32_t*) { *n = kKsNodeSize - 1; },
       ks::kInsufficientBuffer},
      {"another node", [](uint8_t* r, uint32_t*, uint32_t*) { WriteLe32(r + kKsNodeIdOffset, 3); }, ks::kNotFound},
      {"selector 0", [](uint8_t* r, uint32_t*, uint32_t*) { WriteLe32(r + kKsIdOffset, 0); }, ks::kNotFound},
      {"selector 17", [](uint8_t* r, uint32_t*, uint32_t*) { WriteLe32(r + kKsIdOffset, 17); }, ks::kNotFound},
      {"selector 16, the last", [](uint8_t* r, uint32_t*, uint32_t*) { WriteLe32(r + kKsIdOffset, 16); }, ks::kOk},
      {"get and set at once",
       [](uint8_t* r, uint32_t*, uint32_t*) {
         WriteLe32(r + kKsFlagsOffset, kKsPropertyTopology | kKsPropertyGet | kKsPropertySet);
       },
       ks::kNotSupported},
      {"short data", [](uint8_t*, uint32_t*, uint32_t* n) { *n = 51; }, ks::kInsufficientBuffer},
      {"long data", [](uint8_t*, uint32_t*, uint32_t* n) { *n = 53; }, ks::kInvalidParameter},
      {"a size query", [](uint8_t*, uint32_t*, uint32_t* n) { *n = 0; }, ks::kMoreData},
      {"a set without data",
       [](uint8_t* r, uint32_t*, uint32_t* n) {
         WriteLe32(r + kKsFlagsOffset, kKsPropertyTopology | kKsPropertySet);
         *n = 0;
       },
       ks::kInsufficientBuffer},
  };
  for (const PropertyCase& row : rows) {
    uint8_t r[kKsNodeSize];
    WriteXuNodeRecord(r, 2);
    SetNodeRequest(r, 1, kKsPropertyTopology | kKsPropertyGet);
    uint32_t recordLength = sizeof r, dataLength = sizeof data;
    row.tweak(r, &recordLength, &dataLength);
    returned = 99;
    EXPECT_EQ(DecodeXuProperty(r, recordLength, data, dataLength, 2, &request, &returned), row.result) << row.name;
    EXPECT_EQ(returned, row.result == ks::kMoreData ? kControlLength : 0u) << row.name;
  }
  EXPECT_EQ(DecodeXuProperty(record, sizeof record, nullptr, sizeof data, 2, &request, &returned), ks::kPointer);
  EXPECT_EQ(DecodeXuProperty(nullptr, 0, data, sizeof data, 2, &request, &returned), ks::kPointer);
  EXPECT_EQ(DecodeXuProperty(record, sizeof record, data, sizeof data, 2, &request, nullptr), ks::kPointer);
}

// The records the Windows DLL sends, byte for byte: the KSP_NODE of a set and
// of a get (the unit's property set, the selector, the flags with TOPOLOGY,
// the node, a reserved word), and the KSEVENT and 32-bit KSEVENTDATA that
// enable the notification (KSEVENTSETID_VIDCAPTOSTI, id 1, flags 1; type 1,
// the handle, two reserved words).
TEST(KsRecords, TheRecordsAsTheDllSendsThem) {
  uint8_t record[kKsNodeSize];
  WriteXuNodeRecord(record, 3);
  SetNodeRequest(record, 14, kKsPropertyTopology | kKsPropertySet);
  EXPECT_EQ(std::vector<uint8_t>(record, record + sizeof record),
            Hex("c7 94 2d 6b a5 3e 1c 4f 8d 7a c5 e9 0b 3f 2a 64 | 0e 00 00 00 | 02 00 00 10 | 03 00 00 00 | 00 00 00 00",
                kKsNodeSize));
  SetNodeRequest(record, 1, kKsPropertyTopology | kKsPropertyGet);
  EXPECT_EQ(std::vector<uint8_t>(record, record + sizeof record),
            Hex("c7 94 2d 6b a5 3e 1c 4f 8d 7a c5 e9 0b 3f 2a 64 | 01 00 00 00 | 01 00 00 10 | 03 00 00 00 | 00 00 00 00",
                kKsNodeSize));

  uint8_t event[kKsEventSize];
  WriteAutoUpdateEvent(event);
  EXPECT_EQ(std::vector<uint8_t>(event, event + sizeof event),
            Hex("20 de 47 db 28 f6 d1 11 ba 41 00 a0 c9 0d 2b 05 | 01 00 00 00 | 01 00 00 00", kKsEventSize));
  uint8_t data[kKsEventDataMax];
  WriteEventData(data, kKsEventData32, 0x12345678);
  EXPECT_EQ(std::vector<uint8_t>(data, data + kKsEventData32.size),
            Hex("01 00 00 00 | 78 56 34 12 | 00 00 00 00 | 00 00 00 00", kKsEventData32.size));
}

TEST(KsRecords, EventRequestsInBothLayouts) {
  uint8_t event[kKsEventSize];
  WriteAutoUpdateEvent(event);
  // Both layouts are decoded on every platform, whatever the build's own pointer size is.
  for (const KsEventDataLayout& layout : {kKsEventData32, kKsEventData64}) {
    // The large value needs more than 32 bits, so reading the 64-bit layout with a four-byte
    // handle would lose its top part. Where uintptr_t has only four bytes the small value is used,
    // because the large one would not fit.
    const uintptr_t handle = layout.handleSize == 8 && sizeof(uintptr_t) == 8
                                 ? static_cast<uintptr_t>(0x123456789ABCull)
                                 : static_cast<uintptr_t>(0x1234u);
    uint8_t data[kKsEventDataMax];
    WriteEventData(data, layout, handle);
    XuEventRequest request;
    ASSERT_EQ(DecodeXuEvent(event, sizeof event, data, layout.size, layout, &request), ks::kOk) << layout.size;
    EXPECT_TRUE(request.enable);
    EXPECT_EQ(request.handle, handle);
    // A missing event record means disable. The handle in the event data is then the only thing
    // that says which notification is meant.
    ASSERT_EQ(DecodeXuEvent(nullptr, 0, data, layout.size, layout, &request), ks::kOk);
    EXPECT_FALSE(request.enable);
    EXPECT_EQ(request.handle, handle);
    EXPECT_EQ(DecodeXuEvent(event, sizeof event, data, layout.size - 1, layout, &request), ks::kInsufficientBuffer);
  }
  // The 32-bit layout: type, handle, two reserved words.
  uint8_t data[kKsEventDataMax];
  WriteEventData(data, kKsEventData32, 0x1234);
  EXPECT_EQ(ReadLe32(data), kKsEventHandleNotify);
  EXPECT_EQ(ReadLe32(data + 4), 0x1234u);

  // Each row overwrites one four-byte field of a valid enable record; offset 0 hits the start of
  // the set id.
  const struct {
    const char* name;
    uint32_t offset, value;
    int32_t result;
  } rows[] = {
      {"another event set", 0, 0x12345678, ks::kSetNotFound},
      {"another event", kKsIdOffset, 2, ks::kNotFound},
      {"not an enable", kKsFlagsOffset, 2, ks::kNotSupported},
  };
  for (const auto& row : rows) {
    uint8_t e[kKsEventSize];
    WriteAutoUpdateEvent(e);
    WriteLe32(e + row.offset, row.value);
    XuEventRequest request;
    EXPECT_EQ(DecodeXuEvent(e, sizeof e, data, kKsEventData32.size, kKsEventData32, &request), row.result)
        << row.name;
  }
  XuEventRequest request;
  EXPECT_EQ(DecodeXuEvent(event, kKsEventSize - 1, data, 16, kKsEventData32, &request), ks::kInsufficientBuffer);
  WriteEventData(data, kKsEventData32, 0);
  EXPECT_EQ(DecodeXuEvent(event, sizeof event, data, 16, kKsEventData32, &request), ks::kInvalidParameter);
  // Puts a usable handle back after the zero one, so the next refusal comes from the type alone.
  WriteEventData(data, kKsEventData32, 7);
  WriteLe32(data, 2);  // a semaphore, not an event handle
  EXPECT_EQ(DecodeXuEvent(event, sizeof event, data, 16, kKsEventData32, &request), ks::kInvalidParameter);
  // Null event data counts as a buffer that is too small, whereas DecodeXuProperty answers
  // kPointer for null data.
  EXPECT_EQ(DecodeXuEvent(event, sizeof event, nullptr, 16, kKsEventData32, &request), ks::kInsufficientBuffer);
}
