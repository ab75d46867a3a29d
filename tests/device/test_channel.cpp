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

// Drives CPanoVideoCaptureDevice against a scripted camera registered as a virtual capture device.
// Connect picks the extension-unit node, tries out an event notification by enabling and disabling
// it, and keeps the control through which SetXU and GetXU then send their property records. The
// scripted camera keeps the raw bytes it receives, and the tests compare them with records written
// out by hand. A camera has to be registered before Connect, and an expected request queued before
// the call that sends it.
const GUID kXu = tessera::platform::ExtensionUnitNodeType();
const GUID* kVideo = tessera::platform::VideoNodeTypes();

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
  // The event exists only for the trial and is gone when Connect returns; the control stays,
  // because later property requests go through it.
  EXPECT_EQ(device.EventHandle(), nullptr);
  EXPECT_NE(device.KsControl(), nullptr);
  ASSERT_EQ(camera->events.size(), 3u);  // disable the stored handle, enable, disable
  EXPECT_FALSE(camera->events[0].enable);
  EXPECT_TRUE(camera->events[1].enable);
  EXPECT_FALSE(camera->events[2].enable);
  EXPECT_NE(camera->events[1].handle, nullptr);
  // The first disable already names the handle that is enabled next, so the event is created
  // before either request.
  EXPECT_EQ(camera->events[0].handle, camera->events[1].handle);

  // KSEVENT: KSEVENTSETID_VIDCAPTOSTI, id 1, flags 1; KSEVENTDATA: type 1, handle, 0, 0.
  Bytes ksEvent = {0x20, 0xDE, 0x47, 0xDB, 0x28, 0xF6, 0xD1, 0x11, 0xBA, 0x41, 0x00, 0xA0,
                   0xC9, 0x0D, 0x2B, 0x05, 1, 0, 0, 0, 1, 0, 0, 0};
  EXPECT_EQ(camera->rawEvents[1], ksEvent);
  // A disable sends no event record; the camera recognises the notification by the handle in the
  // data, which is the same as in the enable.
  EXPECT_TRUE(camera->rawEvents[2].empty());
  // The expected data has four bytes for the handle, low byte first: 0x1234 would appear as 34 12
  // 00 00.
  uint32_t h = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(camera->events[1].handle));
  Bytes data = {1, 0, 0, 0, BYTE(h), BYTE(h >> 8), BYTE(h >> 16), BYTE(h >> 24), 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(camera->rawEventData[1], data);
  EXPECT_EQ(camera->rawEventData[2], data);
}

TEST_F(Channel, RefusedEnableOrFinalDisableFailsConnect) {
  for (int which = 0; which < 2; ++which) {
    auto camera = Register(tessera::platform::CameraTopology(1));
    // Connect sends disable, enable, disable. The first pass refuses the enable; the second sets
    // the failure at disable number 2, so the opening disable still succeeds and the closing one
    // fails.
    if (which == 0) camera->enableResult = results::kAccessDenied;
    else camera->disableFailsAt = 2, camera->disableResult = results::kAccessDenied;
    CPanoVideoCaptureDevice device;
    EXPECT_EQ(device.Connect(), results::kAccessDenied);
    // The extension unit is node 1 here, so 0 shows that the node number is not kept after a
    // failed trial.
    EXPECT_EQ(device.NodeId(), 0u);
    EXPECT_NE(device.KsControl(), nullptr);  // held until Disconnect
    device.Disconnect();
    EXPECT_EQ(device.KsControl(), nullptr);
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
    // These failures come before a control has been obtained, so there is none to hold, unlike
    // after a refused notification.
    EXPECT_EQ(device.KsControl(), nullptr);
  }
}

TEST_F(Channel, NotificationWithoutControlIsNotReady) {
  CPanoVideoCaptureDevice device;
  // No Connect has run, and the missing control decides the result even though the handle is null
  // as well.
  EXPECT_EQ(device.EnableNotification(nullptr), results::kNotReady);
  EXPECT_EQ(device.DisableNotification(nullptr), results::kNotReady);
}

TEST_F(Channel, PropertyRecordsAreKspNodeBytes) {
  auto camera = Register(tessera::platform::CameraTopology(3));
  CPanoVideoCaptureDevice device;
  ASSERT_EQ(device.Connect(), S_OK);
  Bytes buffer(52, 0xAB);
  // 5 is a success code other than S_OK. A channel that turned every success into S_OK would fail
  // the next check.
  camera->Expect(ExpectSet(14, buffer, static_cast<HRESULT>(5)));
  EXPECT_EQ(device.SetXU(14, buffer.data(), 52), 5);  // status passes unchanged
  // KSP_NODE: the extension unit's property set, selector 14, SET | TOPOLOGY, node 3, reserved.
  EXPECT_EQ(camera->lastProperty, Hex("c7 94 2d 6b a5 3e 1c 4f 8d 7a c5 e9 0b 3f 2a 64 |"
                                      " 0e 00 00 00 | 02 00 00 10 | 03 00 00 00 | 00 00 00 00"));
  camera->Expect(GiveGet(1, Reply(13, 7)));
  EXPECT_EQ(device.GetXU(1, buffer.data(), 52), S_OK);
  // Only the selector and flags differ from the set above. The flag bytes 01 00 00 10 are
  // 0x10000001, low byte first: the topology bit with get in place of set.
  EXPECT_EQ(camera->lastProperty, Hex("c7 94 2d 6b a5 3e 1c 4f 8d 7a c5 e9 0b 3f 2a 64 |"
                                      " 01 00 00 00 | 01 00 00 10 | 03 00 00 00 | 00 00 00 00"));
  // The reply has replaced the 0xAB fill in the caller's own buffer.
  EXPECT_EQ(buffer, Reply(13, 7));
  EXPECT_EQ(camera->lastNode, 3u);
}

// The record is built once per device object; each request writes only its
// selector and flags, and each connect its node. The bytes stay those above.
TEST_F(Channel, PropertyRecordsFollowEveryRequestAndConnect) {
  const Bytes propset = {0xC7, 0x94, 0x2D, 0x6B, 0xA5, 0x3E, 0x1C, 0x4F,
                         0x8D, 0x7A, 0xC5, 0xE9, 0x0B, 0x3F, 0x2A, 0x64};
  // Builds the 32 expected bytes: the property set at 0, then selector, flags and node as
  // four-byte numbers from offset 16, low byte first. The 0x10 is the top byte of the flags, and
  // the last four bytes stay zero. Selector 10, flag 0x02 and node 3 thus give 0a 00 00 00, 02 00
  // 00 10, 03 00 00 00.
  auto record = [&](BYTE selector, BYTE flag, BYTE node) {
    return With(With(Bytes(32, 0), 0, propset), 16, {selector, 0, 0, 0, flag, 0, 0, 0x10, node, 0, 0, 0});
  };
  // One device object lives through all three connects, so a node number left over from an earlier
  // camera would show up in the record.
  CPanoVideoCaptureDevice device;
  for (unsigned node : {3u, 1u, 0u}) {
    auto camera = Register(tessera::platform::CameraTopology(node));
    ASSERT_EQ(device.Connect(), S_OK) << node;
    const BYTE n = static_cast<BYTE>(node);
    Bytes buffer(52, 0);
    buffer[1] = 9;
    // Each selector is sent as a set and then as a get. The flag has to be replaced, not added:
    // 0x02 combined with 0x01 would ask for both at once, which the driver's checks refuse.
    for (BYTE selector : {BYTE{10}, BYTE{7}, BYTE{1}}) {
      camera->Expect(ExpectSet(selector, buffer));
      EXPECT_EQ(device.SetXU(selector, buffer.data(), 52), S_OK);
      EXPECT_EQ(camera->lastProperty, record(selector, 0x02, n)) << node;
      camera->Expect(GiveGet(selector, buffer));
      EXPECT_EQ(device.GetXU(selector, buffer.data(), 52), S_OK);
      EXPECT_EQ(camera->lastProperty, record(selector, 0x01, n)) << node;
    }
    device.Disconnect();
    EXPECT_EQ(device.NodeId(), 0u);
    // Removes this camera before the next one is registered under the same name.
    m_device.reset();
  }
}

// The node control checks each record as the camera's driver does (and as the
// Windows virtual camera does): a bad request never reaches the camera.
TEST_F(Channel, TheNodeControlRefusesWhatTheDriverRefuses) {
  namespace camera = tessera::camera;
  auto scripted = Register(tessera::platform::CameraTopology(2));
  CPanoVideoCaptureDevice device;
  ASSERT_EQ(device.Connect(), S_OK);
  IKsControl* ks = device.KsControl();
  ASSERT_NE(ks, nullptr);
  // Connect has sent event requests of its own, so the count to compare with is taken after it.
  const size_t eventsAfterConnect = scripted->events.size();
  const struct {
    const char* name;
    // The value overwrites four bytes at the offset. In the two length rows it merely writes the
    // valid selector 1, which leaves the length as the only thing wrong.
    uint32_t offset, value, dataLength;
    HRESULT result;
  } rows[] = {
      {"another property set", 0, 0x12345678, 52, camera::ks::kSetNotFound},
      {"another node", camera::kKsNodeIdOffset, 3, 52, camera::ks::kNotFound},
      {"selector 17", camera::kKsIdOffset, 17, 52, camera::ks::kNotFound},
      {"not on a node", camera::kKsFlagsOffset, camera::kKsPropertySet, 52, camera::ks::kSetNotFound},
      {"short data", camera::kKsIdOffset, 1, 51, camera::ks::kInsufficientBuffer},
      {"long data", camera::kKsIdOffset, 1, 53, E_INVALIDARG},
  };
  for (const auto& row : rows) {
    // Aligned because the bytes are passed on through a KSPROPERTY pointer.
    alignas(8) BYTE record[camera::kKsNodeSize];
    camera::WriteXuNodeRecord(record, device.NodeId());
    camera::SetNodeRequest(record, 14, camera::kKsPropertyTopology | camera::kKsPropertySet);
    WriteLe32(record + row.offset, row.value);
    // Larger than the 52 bytes of a message, so the row that claims 53 still describes memory that
    // exists.
    BYTE data[64] = {};
    ULONG returned = 0;
    EXPECT_EQ(ks->KsProperty(reinterpret_cast<PKSPROPERTY>(record), sizeof record, data, row.dataLength, &returned),
              row.result)
        << row.name;
  }
  alignas(8) BYTE event[camera::kKsEventSize];
  camera::WriteAutoUpdateEvent(event);
  // Changes the first four bytes of the event set id and leaves the rest of the record valid.
  WriteLe32(event, 0x12345678);
  alignas(8) BYTE eventData[camera::kKsEventData.size];
  camera::WriteEventData(eventData, camera::kKsEventData, 0x1234);
  ULONG returned = 0;
  EXPECT_EQ(ks->KsEvent(reinterpret_cast<PKSEVENT>(event), sizeof event, eventData, sizeof eventData, &returned),
            camera::ks::kSetNotFound);
  EXPECT_EQ(scripted->events.size(), eventsAfterConnect);  // and no request reached it (none was expected)
}
