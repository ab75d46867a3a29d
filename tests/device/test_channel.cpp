// The extension-unit channel: node search, notification probe, property records.
#include <gtest/gtest.h>


#include "device/XuChannel.h"
#include "camera/KsRecords.h"
#include "camera/XuMessage.h"
#include "support/Hex.h"
#include "support/Results.h"
#include "support/ScriptedCamera.h"

using tessera::platform::CaptureDeviceInfo;
using tessera::platform::TopologyNode;

namespace {

const tessera::platform::Guid kXu = tessera::platform::ExtensionUnitNodeType();
const tessera::platform::Guid* kVideo = tessera::platform::VideoNodeTypes();

// Holds one registered camera at a time, together with the device entry that makes it visible to
// the search.
class Channel : public PlatformTest {
 protected:
  std::shared_ptr<ScriptedCamera> Register(std::vector<TopologyNode> nodes,
                                           void (*tweak)(CaptureDeviceInfo&) = nullptr) {
    m_camera = std::make_shared<ScriptedCamera>();
    CaptureDeviceInfo info = CameraInfo(CameraName("6d12"), m_camera);
    info.nodes = std::move(nodes);
    // Runs after the defaults and the node list are in place, so a tweak has the last word on
    // every field.
    if (tweak) tweak(info);
    // The new entry is constructed before the assignment destroys the old one, so for a moment
    // both exist. Connect should therefore be called only after Register has returned.
    m_device = std::make_unique<ScopedDevice>(std::move(info));
    return m_camera;
  }
  void TearDown() override {
    // The device entry and the camera go before the base class tears down the platform state, so
    // the fixture holds nothing by then.
    m_device.reset();
    m_camera.reset();
    PlatformTest::TearDown();
  }
  std::shared_ptr<ScriptedCamera> m_camera;
  std::unique_ptr<ScopedDevice> m_device;
};

}  // namespace

TEST_F(Channel, NodeSearchPicksTheFirstNonVideoNodeAmongZeroToThree) {
  // In the third case node 1 has the right type but its query fails, and node 2 is a video type,
  // so node 3 wins. In the fourth the extension unit is node 4, outside the searched range, and
  // Connect reports kNotFound.
  struct Case {
    std::vector<TopologyNode> nodes;
    HRESULT result;
    // 0 is a real node in the second case and also the value left after a failed search, so only
    // the result tells the two apart.
    DWORD node;
  } cases[] = {
      {{{kVideo[0]}, {kVideo[5]}, {kXu}, {kVideo[7]}}, S_OK, 2},
      {{{kXu}, {kVideo[5]}}, S_OK, 0},
      {{{kVideo[0]}, {kXu, results::kAccessDenied}, {kVideo[1]}, {kXu}}, S_OK, 3},  // a failed query is skipped
      {{{kVideo[0]}, {kVideo[1]}, {kVideo[2]}, {kVideo[3]}, {kXu}}, results::kNotFound, 0},
      {{{kVideo[4]}, {kVideo[6]}}, results::kNotFound, 0},
  };
  for (Case& c : cases) {
    Register(c.nodes);
    CPanoVideoCaptureDevice device;
    EXPECT_EQ(device.Connect(), c.result);
    EXPECT_EQ(device.NodeId(), c.node);
  }
}

TEST_F(Channel, ASecondConnectReplacesTheFirstEvent) {
  Register(tessera::platform::CameraTopology(2));
  CPanoVideoCaptureDevice device;
  ASSERT_EQ(device.Connect(), S_OK);
  // A copy of the resource counts after one Connect. If the second Connect kept anything from the
  // first, the counts would be higher than these.
  const auto once = tessera::platform::Ledger();
  ASSERT_EQ(device.Connect(), S_OK);
  EXPECT_EQ(tessera::platform::Ledger(), once);  // the same event, filter and control counts
}

TEST_F(Channel, SuccessfulConnectLeavesNoEventAndNoNotification) {
  auto camera = Register(tessera::platform::CameraTopology(2));
  CPanoVideoCaptureDevice device;
  ASSERT_EQ(device.Connect(), S_OK);
  EXPECT_EQ(device.EventHandle(), nullptr);
  EXPECT_TRUE(device.HasControl());
  ASSERT_EQ(camera->events.size(), 3u);  // disable the stored handle, enable, disable
  EXPECT_FALSE(camera->events[0].enable);
  EXPECT_TRUE(camera->events[1].enable);
  EXPECT_FALSE(camera->events[2].enable);
  EXPECT_NE(camera->events[1].handle, nullptr);
  EXPECT_EQ(camera->events[0].handle, camera->events[1].handle);
  EXPECT_EQ(camera->events[2].handle, camera->events[1].handle);
}

TEST_F(Channel, RefusedEnableOrFinalDisableFailsConnect) {
  for (int which = 0; which < 2; ++which) {
    auto camera = Register(tessera::platform::CameraTopology(1));
    if (which == 0) camera->enableResult = results::kAccessDenied;
    else camera->disableFailsAt = 2, camera->disableResult = results::kAccessDenied;
    CPanoVideoCaptureDevice device;
    EXPECT_EQ(device.Connect(), results::kAccessDenied);
    EXPECT_EQ(device.NodeId(), 0u);
    EXPECT_TRUE(device.HasControl());  // held until Disconnect
    device.Disconnect();
    EXPECT_FALSE(device.HasControl());
  }
}

TEST_F(Channel, OpeningFailuresPassThrough) {
  struct Row {
    void (*tweak)(CaptureDeviceInfo&);
  } rows[] = {
      {[](CaptureDeviceInfo& s) { s.topologyResult = results::kAccessDenied; }},
      {[](CaptureDeviceInfo& s) { s.nodeCreateResult = results::kAccessDenied; }},
      {[](CaptureDeviceInfo& s) { s.controlResult = results::kAccessDenied; }},
  };
  for (const Row& row : rows) {
    Register(tessera::platform::CameraTopology(2), row.tweak);
    CPanoVideoCaptureDevice device;
    EXPECT_EQ(device.Connect(), results::kAccessDenied);
    EXPECT_FALSE(device.HasControl());
  }
}

TEST_F(Channel, NotificationWithoutControlIsNotReady) {
  CPanoVideoCaptureDevice device;
  // No Connect has run, and the missing control decides the result even though the handle is null
  // as well.
  EXPECT_EQ(device.EnableNotification(nullptr), results::kNotReady);
  EXPECT_EQ(device.DisableNotification(nullptr), results::kNotReady);
}

// Each request reaches the camera with its selector, direction and length
// and the unit's node, and the camera's status passes back unchanged. (The
// records Windows carries them in: tests/camera, KsRecords.)
TEST_F(Channel, RequestsCarryTheirSelectorDirectionAndNode) {
  auto camera = Register(tessera::platform::CameraTopology(3));
  CPanoVideoCaptureDevice device;
  ASSERT_EQ(device.Connect(), S_OK);
  Bytes buffer(52, 0xAB);
  camera->Expect(ExpectSet(14, buffer, static_cast<HRESULT>(5)));
  EXPECT_EQ(device.SetXU(14, buffer.data(), 52), 5);  // status passes unchanged
  EXPECT_EQ(camera->lastNode, 3u);
  camera->Expect(GiveGet(1, Reply(13, 7)));
  EXPECT_EQ(device.GetXU(1, buffer.data(), 52), S_OK);
  EXPECT_EQ(buffer, Reply(13, 7));
  EXPECT_EQ(camera->lastNode, 3u);
}

// Each connect's node goes with every request until the disconnect.
TEST_F(Channel, RequestsFollowEveryConnectsNode) {
  CPanoVideoCaptureDevice device;
  for (unsigned node : {3u, 1u, 0u}) {
    auto camera = Register(tessera::platform::CameraTopology(node));
    ASSERT_EQ(device.Connect(), S_OK) << node;
    Bytes buffer(52, 0);
    buffer[1] = 9;
    for (BYTE selector : {BYTE{10}, BYTE{7}, BYTE{1}}) {
      camera->Expect(ExpectSet(selector, buffer));
      EXPECT_EQ(device.SetXU(selector, buffer.data(), 52), S_OK);
      EXPECT_EQ(camera->lastNode, node);
      camera->Expect(GiveGet(selector, buffer));
      EXPECT_EQ(device.GetXU(selector, buffer.data(), 52), S_OK);
      EXPECT_EQ(camera->lastNode, node);
    }
    EXPECT_EQ(camera->RowsLeft(), 0u);
    device.Disconnect();
    EXPECT_EQ(device.NodeId(), 0u);
    EXPECT_EQ(device.SetXU(1, buffer.data(), 52), results::kNotReady);
    m_device.reset();
  }
}

// The port's control refuses a request for a node other than its own, as the
// camera's driver does, before the camera sees it. (The driver's checks of the
// records Windows sends: tests/camera, KsRecords.PropertyRequestsPassTheDriversChecks
// and EventRequestsInBothLayouts; the Windows virtual camera's own:
// tests/e2e/test_filter_win32.cpp.)
TEST_F(Channel, TheNodeControlRefusesAnotherNode) {
  auto scripted = Register(tessera::platform::CameraTopology(2));
  CPanoVideoCaptureDevice device;
  ASSERT_EQ(device.Connect(), S_OK);
  BYTE data[52] = {};
  for (DWORD node : {3u, 0u}) {
    device.Control().SetNode(node);
    EXPECT_EQ(device.SetXU(14, data, sizeof data), tessera::camera::ks::kNotFound) << node;
    EXPECT_EQ(device.GetXU(1, data, sizeof data), tessera::camera::ks::kNotFound) << node;
  }
  device.Control().SetNode(2);
  scripted->Expect(GiveGet(1, Reply(13, 7)));
  EXPECT_EQ(device.GetXU(1, data, sizeof data), S_OK);
  EXPECT_EQ(scripted->RowsLeft(), 0u);  // only the last request reached it
}
