// The three exchange forms, seen from the wire.
#include <gtest/gtest.h>

#include "device/XuChannel.h"
#include "device/XuExchange.h"
#include "camera/XuMessage.h"
#include "support/CameraFixture.h"

namespace {

class Exchanges : public CameraTest {
 protected:
  void SetUp() override {
    CameraTest::SetUp();
    ASSERT_EQ(device.Connect(), S_OK);
  }
  void TearDown() override {
    device.Disconnect();
    CameraTest::TearDown();
  }
  static XuMessage Request(BYTE opcode) {
    XuMessage msg;
    msg.bOpcode() = opcode;
    msg.bParam() = 0x42;
    msg.raw[20] = 0x99;
    return msg;
  }
  CPanoVideoCaptureDevice device;
};

}  // namespace

TEST_F(Exchanges, NotifiedAndCompletionFormsReadSelectorOneIntoAClearedBuffer) {
  // A reply delivered short: only two bytes arrive, the rest stays zero.
  camera->Expect({AnySet(14), GiveGet(1, Bytes{0, 13})});
  XuMessage msg = Request(13);
  EXPECT_EQ(XuExchangeNotified(device, msg), S_OK);
  EXPECT_EQ(Bytes(msg.raw, msg.raw + 52), Msg({0, 13}));

  camera->Expect({AnySet(8), GiveGet(1, Bytes{})});  // a reply that writes nothing
  msg = Request(7);
  StdoutCapture out;
  EXPECT_EQ(XuExchangeCompletion(device, msg, "ctx"), E_FAIL);
  EXPECT_EQ(out.Text(), "DEBUG:ctx Sent XU_OPCODE_IMGUPD_DONE, status:0\n");
}

TEST_F(Exchanges, DataPacketReplyLandsOnTheRequest) {
  camera->Expect({AnySet(7), GiveGet(7, Bytes{})});  // nothing delivered: the request's bytes remain
  XuMessage msg = Request(6);
  EXPECT_EQ(XuExchangeDataPacket(device, msg), S_OK);
  EXPECT_EQ(msg.raw[1], 6);
  EXPECT_EQ(msg.raw[3], 0x42);
  EXPECT_EQ(msg.raw[20], 0x99);
  tessera::platform::ResetSleeps();
  camera->Expect({AnySet(10), GiveGet(10, Reply(9, 3))});
  msg = Request(9);
  EXPECT_EQ(XuReplyResult(XuExchangeDataPacket(device, msg), msg), 3);
  EXPECT_EQ(tessera::platform::Sleeps().zeroCalls, 1u);  // a yield between set and get
}

TEST_F(Exchanges, PrecedenceOfResults) {
  const HRESULT kSet = static_cast<HRESULT>(0x80070001), kGet = static_cast<HRESULT>(0x80070002);
  XuStep step;
  camera->Expect(AnySet(16, kSet));  // no get follows a failed set
  XuMessage msg = Request(15);
  EXPECT_EQ(XuExchangeNotified(device, msg, &step), kSet);
  EXPECT_EQ(step, XuStep::Set);
  camera->Expect({AnySet(16), GiveGet(1, Reply(15), kGet)});
  msg = Request(15);
  EXPECT_EQ(XuExchangeNotified(device, msg, &step), kGet);
  EXPECT_EQ(step, XuStep::Get);
  camera->Expect({AnySet(16), GiveGet(1, Reply(5, 7))});  // the opcode decides before the status
  msg = Request(15);
  EXPECT_EQ(XuExchangeNotified(device, msg, &step), E_FAIL);
  EXPECT_EQ(step, XuStep::Opcode);
  EXPECT_EQ(OpcodeToSelector(255), 0);
}
