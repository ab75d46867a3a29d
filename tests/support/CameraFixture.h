// One scripted camera of model A registered for a test.
#pragma once

#include "support/Capture.h"
#include "support/ScriptedCamera.h"

class CameraTest : public PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    camera = std::make_shared<ScriptedCamera>();
    m_device = std::make_unique<ScopedDevice>(CameraInfo(CameraName("6d12"), camera));
  }
  void TearDown() override {
    EXPECT_EQ(camera->RowsLeft(), 0u) << "expected requests were not made";
    m_device.reset();
    camera.reset();
    PlatformTest::TearDown();
  }
  // A notified exchange: the request on its selector, the reply from selector 1.
  void Notified(const Bytes& request, const Bytes& reply) {
    camera->Expect(ExpectSet(request[1] + 1u, request));
    camera->Expect(GiveGet(1, reply));
  }
  std::shared_ptr<ScriptedCamera> camera;

 private:
  std::unique_ptr<ScopedDevice> m_device;
};
