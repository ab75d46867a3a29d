// The real-camera path: topology from a UVC device's descriptors.
#include <gtest/gtest.h>

#include <cstring>

#include "posix/V4l2.h"

using tessera::platform::VirtualNode;

// Hand-built descriptor bytes go through ParseUvcTopology for interface 3, which fills two
// parallel lists: node types and unit ids, in descriptor order. One test surrounds the wanted
// interface with others that must add nothing; the second cuts a descriptor short.
TEST(V4l2, TopologyComesFromTheVideoControlInterfaceOnly) {
  const BYTE xuGuid[16] = {0x31, 0x6A, 0x7C, 0x4F, 0x0E, 0x2B, 0x55, 0x4D,
                           0x9A, 0x11, 0x3E, 0x7A, 0x6D, 0x12, 0x00, 0x03};
  // The total length here and in the header below stays 0, so the walk has to go by each
  // descriptor's own first byte.
  std::vector<BYTE> d = {9, 2, 0, 0, 2, 1, 0, 0x80, 50};                 // configuration
  auto add = [&](std::vector<BYTE> desc) { d.insert(d.end(), desc.begin(), desc.end()); };
  add({9, 4, 0, 0, 1, 0x0E, 1, 0, 0});                                   // another camera's interface 0
  // If this terminal were counted, there would be a fifth node and an id 9.
  add({12, 0x24, 2, 9, 0x01, 0x02, 0, 0, 0, 0, 0, 0});                   // not ours
  add({9, 4, 3, 0, 1, 0x0E, 1, 0, 0});                                   // video control, interface 3
  add({13, 0x24, 1, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 1, 4});                // header
  add({18, 0x24, 2, 1, 0x01, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0}); // camera terminal, id 1
  add({11, 0x24, 5, 2, 1, 0, 0, 2, 0, 0, 0});                            // processing unit, id 2
  std::vector<BYTE> xu = {26, 0x24, 6, 3};                               // extension unit, id 3
  xu.insert(xu.end(), xuGuid, xuGuid + 16);
  xu.insert(xu.end(), {8, 1, 2, 1, 0, 0});
  add(xu);
  add({9, 0x24, 3, 4, 0x01, 0x01, 0, 3, 0});                             // output terminal, id 4
  add({9, 4, 4, 0, 1, 0x0E, 2, 0, 0});                                   // video streaming: ignored
  // Class-specific type 0x24 again, so only the interface descriptor before it tells it from a
  // control header.
  add({14, 0x24, 1, 1, 0, 0, 0x81, 0, 4, 0, 0, 0, 0, 0});

  std::vector<VirtualNode> nodes;
  std::vector<BYTE> ids;
  tessera::platform::detail::ParseUvcTopology(d, 3, nodes, ids);
  const GUID* video = tessera::platform::VideoNodeTypes();
  // An assertion, since the lines below index up to nodes[3].
  ASSERT_EQ(nodes.size(), 4u);
  EXPECT_EQ(nodes[0].type, video[0]);  // camera terminal
  EXPECT_EQ(nodes[1].type, video[5]);  // processing
  // An extension unit's type is its own 16 descriptor bytes, unchanged, not a table entry.
  EXPECT_EQ(std::memcmp(&nodes[2].type, xuGuid, 16), 0);
  EXPECT_EQ(nodes[3].type, video[4]);  // output terminal
  EXPECT_EQ(ids, (std::vector<BYTE>{1, 2, 3, 4}));
}

TEST(V4l2, TruncatedDescriptorsStopTheParse) {
  // Interface 3 matches, but the unit claims 26 bytes and only 6 remain, so it must yield no node.
  std::vector<BYTE> d = {9, 4, 3, 0, 1, 0x0E, 1, 0, 0, 26, 0x24, 6, 3, 1, 2};
  std::vector<VirtualNode> nodes;
  std::vector<BYTE> ids;
  tessera::platform::detail::ParseUvcTopology(d, 3, nodes, ids);
  EXPECT_TRUE(nodes.empty());
}
