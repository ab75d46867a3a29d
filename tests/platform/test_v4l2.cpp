// The real-camera path: topology from a UVC device's descriptors.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "platform/linux/V4l2.h"
#include "platform/linux/V4l2Errors.h"

using tessera::platform::TopologyNode;

// Three interfaces here carry class-specific descriptors (type byte 0x24), but only those that
// follow the descriptor of interface 3 may become nodes. The others stand before and after it, so
// the parser has to start collecting at the right interface and stop again at the next one.
TEST(V4l2, TopologyComesFromTheVideoControlInterfaceOnly) {
  const BYTE xuGuid[16] = {0x31, 0x6A, 0x7C, 0x4F, 0x0E, 0x2B, 0x55, 0x4D,
                           0x9A, 0x11, 0x3E, 0x7A, 0x6D, 0x12, 0x00, 0x03};
  std::vector<BYTE> d = {9, 2, 0, 0, 2, 1, 0, 0x80, 50};                 // configuration
  // The first byte of each descriptor is its length and must equal the size of the list passed in,
  // since a parser finds the next descriptor by it.
  auto add = [&](std::vector<BYTE> desc) { d.insert(d.end(), desc.begin(), desc.end()); };
  add({9, 4, 0, 0, 1, 0x0E, 1, 0, 0});                                   // another camera's interface 0
  // Its id, 9, would lead unitIds if units were taken without regard to the interface number.
  add({12, 0x24, 2, 9, 0x01, 0x02, 0, 0, 0, 0, 0, 0});                   // not ours
  add({9, 4, 3, 0, 1, 0x0E, 1, 0, 0});                                   // video control, interface 3
  // The header belongs to interface 3 but describes no unit: five descriptors of type 0x24 stand
  // under that interface, and four nodes are expected.
  add({13, 0x24, 1, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 1, 4});                // header
  add({18, 0x24, 2, 1, 0x01, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0}); // camera terminal, id 1
  add({11, 0x24, 5, 2, 1, 0, 0, 2, 0, 0, 0});                            // processing unit, id 2
  std::vector<BYTE> xu = {26, 0x24, 6, 3};                               // extension unit, id 3
  xu.insert(xu.end(), xuGuid, xuGuid + 16);
  // Six bytes close the unit, which makes 4 + 16 + 6 = 26, the length in its first byte. The
  // fourth of them is bControlSize, 1, so bmControls is the single byte 0x02.
  xu.insert(xu.end(), {8, 1, 2, 1, 0x02, 0});
  add(xu);
  add({9, 0x24, 3, 4, 0x01, 0x01, 0, 3, 0});                             // output terminal, id 4
  // Subtype numbers mean other things under a streaming interface: the 1 in the next descriptor is
  // an input header there.
  add({9, 4, 4, 0, 1, 0x0E, 2, 0, 0});                                   // video streaming: ignored
  add({14, 0x24, 1, 1, 0, 0, 0x81, 0, 4, 0, 0, 0, 0, 0});

  // The arguments pick configuration value 1, the sixth byte of the configuration descriptor, and
  // interface number 3.
  auto t = tessera::platform::detail::ParseUvcTopology(d, 1, 3);
  const auto& nodes = t.nodes;
  const tessera::platform::Guid* video = tessera::platform::VideoNodeTypes();
  ASSERT_EQ(nodes.size(), 4u);
  EXPECT_EQ(nodes[0].type, video[0]);  // camera terminal
  EXPECT_EQ(nodes[1].type, video[5]);  // processing
  EXPECT_EQ(std::memcmp(&nodes[2].type, xuGuid, 16), 0);
  EXPECT_EQ(nodes[3].type, video[4]);  // output terminal
  EXPECT_EQ(t.unitIds, (std::vector<BYTE>{1, 2, 3, 4}));
  EXPECT_EQ(t.firstControl, (std::vector<BYTE>{0, 0, 2, 0}));  // bmControls 0x02: selector 2
}

// The extension unit claims 26 bytes but only 6 are left, so even its GUID is cut short. Such a
// unit must give no node at all rather than one read past the end of the data.
TEST(V4l2, TruncatedDescriptorsStopTheParse) {
  std::vector<BYTE> d = {9, 2, 0, 0, 1, 1, 0, 0x80, 50, 9, 4, 3, 0, 1, 0x0E, 1, 0, 0, 26, 0x24, 6, 3, 1, 2};
  EXPECT_TRUE(tessera::platform::detail::ParseUvcTopology(d, 1, 3).nodes.empty());
}

// Only the active configuration and alternate setting 0 count; an encoding
// unit keeps its place among the nodes, as Windows lists it.
TEST(V4l2, TopologyIsTheActiveConfigurationsAlternateSettingZero) {
  // The total length is written into one byte with a zero high byte, so a body must stay within
  // 246 bytes. The longer one here has 95, which gives 104.
  auto config = [](BYTE value, std::vector<BYTE> body) {
    std::vector<BYTE> c = {9, 2, static_cast<BYTE>(9 + body.size()), 0, 1, value, 0, 0x80, 50};
    c.insert(c.end(), body.begin(), body.end());
    return c;
  };
  std::vector<BYTE> xu = {26, 0x24, 6, 5};
  xu.insert(xu.end(), 16, 0xAB);
  xu.insert(xu.end(), {4, 1, 2, 1, 0x0C, 0});  // controls 3 and 4
  std::vector<BYTE> active = {9, 4, 3, 0, 1, 0x0E, 1, 0, 0,
                              18, 0x24, 2, 1, 0x01, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0,
                              13, 0x24, 7, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0};  // encoding unit, id 2
  active.insert(active.end(), xu.begin(), xu.end());
  // Setting 1 repeats interface number 3 and differs only in the fourth byte of its descriptor.
  // Its processing unit has id 9, which must not show up among the results.
  active.insert(active.end(), {9, 0x24, 3, 4, 0x01, 0x01, 0, 5, 0,
                               9, 4, 3, 1, 0, 0x0E, 1, 0, 0,  // alternate setting 1
                               11, 0x24, 5, 9, 1, 0, 0, 2, 0, 0, 0});
  // This configuration also uses interface 3, so only the configuration value tells its unit 8
  // from the units of the active one.
  std::vector<BYTE> other = {9, 4, 3, 0, 1, 0x0E, 1, 0, 0, 11, 0x24, 5, 8, 1, 0, 0, 2, 0, 0, 0};
  // A device descriptor leads the data, so the parser has to step over its 18 bytes before it
  // meets a configuration.
  std::vector<BYTE> d = {18, 1, 0, 2, 0xEF, 2, 1, 64, 0x7E, 0x3A, 0x12, 0x6D, 0, 1, 1, 2, 0, 2};
  for (auto& part : {config(1, other), config(2, active)}) d.insert(d.end(), part.begin(), part.end());

  auto t = tessera::platform::detail::ParseUvcTopology(d, 2, 3);
  const tessera::platform::Guid* video = tessera::platform::VideoNodeTypes();
  ASSERT_EQ(t.nodes.size(), 4u);
  EXPECT_EQ(t.nodes[0].type, video[0]);
  EXPECT_EQ(t.nodes[1].type, tessera::platform::detail::EncodingUnitNodeType());
  EXPECT_EQ(t.nodes[3].type, video[4]);
  // The order is that of the descriptors, not of the ids: unit 5 comes before terminal 4. The
  // lists run parallel to nodes, so index 2 is the extension unit in each.
  EXPECT_EQ(t.unitIds, (std::vector<BYTE>{1, 2, 5, 4}));
  EXPECT_EQ(t.firstControl, (std::vector<BYTE>{0, 0, 3, 0}));
  EXPECT_EQ(tessera::platform::detail::ParseUvcTopology(d, 1, 3).unitIds, std::vector<BYTE>{8});
}

TEST(V4l2, ErrnoTablesOfTheNodeAndTheIoctl) {
  using tessera::platform::detail::HResultFromNodeOpenErrno;
  using tessera::platform::detail::ErrorFromUvcIoctl;
  // One errno can mean different things to the two callers, so each row holds both translations.
  // ENOENT from opening the node says the camera is gone, while from the ioctl it says that the
  // thing asked for was not found.
  const struct {
    int err;
    HRESULT open;
    DWORD ioctl;
  } rows[] = {
      {EACCES, E_ACCESSDENIED, ERROR_INVALID_STATE},  // the ioctl's EACCES is the camera's "wrong state"
      {EPERM, E_ACCESSDENIED, ERROR_GEN_FAILURE},
      {ENOENT, HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED), ERROR_NOT_FOUND},
      {ENODEV, HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED), ERROR_DEVICE_NOT_CONNECTED},
      {ENXIO, HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED), ERROR_GEN_FAILURE},
      {EBUSY, HRESULT_FROM_WIN32(ERROR_BUSY), ERROR_BUSY},
      {EBADRQC, HRESULT_FROM_WIN32(ERROR_GEN_FAILURE), ERROR_NOT_SUPPORTED},
      {ENOBUFS, HRESULT_FROM_WIN32(ERROR_GEN_FAILURE), ERROR_INSUFFICIENT_BUFFER},
      {EPIPE, HRESULT_FROM_WIN32(ERROR_GEN_FAILURE), ERROR_GEN_FAILURE},
      {EPROTO, HRESULT_FROM_WIN32(ERROR_GEN_FAILURE), ERROR_GEN_FAILURE},
      {EILSEQ, HRESULT_FROM_WIN32(ERROR_GEN_FAILURE), ERROR_INVALID_STATE},  // "wrong state" on 6.1
      {EIO, HRESULT_FROM_WIN32(ERROR_IO_DEVICE), ERROR_GEN_FAILURE},
      {ETIMEDOUT, HRESULT_FROM_WIN32(ERROR_GEN_FAILURE), ERROR_SEM_TIMEOUT},
      {ERANGE, HRESULT_FROM_WIN32(ERROR_GEN_FAILURE), ERROR_INVALID_DATA},
      {EINVAL, HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER), ERROR_INVALID_PARAMETER},
      {ENOTTY, HRESULT_FROM_WIN32(ERROR_GEN_FAILURE), ERROR_NOT_SUPPORTED},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(HResultFromNodeOpenErrno(row.err), row.open) << row.err;
    EXPECT_EQ(ErrorFromUvcIoctl(row.err), row.ioctl) << row.err;
  }
}

// An extension unit's controls, from its bmControls of bControlSize bytes:
// the first declared (any selector) and those of selectors 1 to 32.
TEST(V4l2, AnExtensionUnitsControlsComeFromItsBmControls) {
  // Bit n of bmControls, counted from the lowest bit of the first byte, declares selector n + 1,
  // and the mask in controls holds selector s at bit s - 1. For {0x00, 0x80} the set bit is 8 + 7
  // = 15, so the selector is 16 and the mask 0x8000.
  const struct {
    std::vector<BYTE> bmControls;
    BYTE controlSize;
    BYTE first;
    uint32_t controls;
  } cases[] = {
      {{0x02}, 1, 2, 0x2},
      {{0x00, 0x80}, 2, 16, 0x8000},
      {{0x0C, 0, 0, 0}, 4, 3, 0xC},
      {{0, 0, 0, 0, 0x01}, 5, 33, 0},  // past selector 32: the first, but none of the 32
      {{0x02}, 9, 0, 0},               // bControlSize past the descriptor's end
  };
  for (const auto& c : cases) {
    std::vector<BYTE> xu = {0, 0x24, 6, 3};
    xu.insert(xu.end(), 16, 0xAB);
    xu.insert(xu.end(), {8, 1, 2, c.controlSize});
    xu.insert(xu.end(), c.bmControls.begin(), c.bmControls.end());
    xu.push_back(0);
    // The length is known only now. In the last case it is 4 + 16 + 4 + 1 + 1 = 26, while a
    // bControlSize of 9 starting at offset 24 would need 33 bytes; the unit still counts as a
    // node, but with no controls.
    xu[0] = static_cast<BYTE>(xu.size());
    std::vector<BYTE> d = {9, 2, 0, 0, 1, 1, 0, 0x80, 50, 9, 4, 3, 0, 1, 0x0E, 1, 0, 0};
    d.insert(d.end(), xu.begin(), xu.end());
    const auto t = tessera::platform::detail::ParseUvcTopology(d, 1, 3);
    ASSERT_EQ(t.nodes.size(), 1u) << int(c.controlSize);
    EXPECT_EQ(t.firstControl[0], c.first) << int(c.controlSize);
    EXPECT_EQ(t.controls[0], c.controls) << int(c.controlSize);
  }
}
