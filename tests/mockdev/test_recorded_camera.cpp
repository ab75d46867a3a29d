// A real camera's session, recorded through V4L2 in the mocked kernel and
// replayed as a virtual camera once the camera is gone: the same results, a
// driver failure included, and the identity only the real path knows.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "support/Files.h"
#include "mockdev/MockedKernel.h"
#include "TesseraBackEnd.h"
#include "platform/linux/RealCameras.h"
#include "platform/linux/Recording.h"
#include "platform/linux/testing/Testing.h"
#include "platform/linux/Devices.h"

namespace {

// What one run of the script yields, kept so that two runs can be compared as a whole. The results
// stand in call order, so index 1 is the push and index 4 the toggle; the model number from the
// status query comes last.
struct Outcome {
  std::vector<int> results;
  std::vector<unsigned char> pulled;
};

// Runs the same calls with the same bytes each time it is called. The recorded and the replayed
// run both go through it, so a call added here changes both alike.
Outcome Play(const std::string& scratch) {
  Outcome r;
  // Text still buffered belongs to the test log, so it has to leave before descriptor 1 points to
  // the scratch file.
  fflush(stdout);
  int saved = dup(1);
  FILE* sink = std::fopen((scratch + ".out").c_str(), "w");
  dup2(fileno(sink), 1);
  std::fclose(sink);
  testfiles::Write(scratch + ".img", testfiles::Pattern(500, 9));
  r.results.push_back(getDeviceType());
  r.results.push_back(pushFile((scratch + ".img").c_str()));
  r.results.push_back(pullFileArb((scratch + ".back").c_str(), "image.bin"));
  r.pulled = testfiles::Read(scratch + ".back");
  r.results.push_back(VerifyPassword("0000"));
  r.results.push_back(ToggleSSL());  // the driver fails this one
  int s = 0, p = 0, res = 0, m = 0;
  r.results.push_back(GetDeviceStatus(&s, &p, &res, &m));
  r.results.push_back(m);
  fflush(stdout);
  dup2(saved, 1);
  close(saved);
  for (const char* ext : {".out", ".img", ".back"}) std::remove((scratch + ext).c_str());
  return r;
}

}  // namespace

TEST(RecordedRealCamera, ReplaysWithTheSameResultsWithoutTheCamera) {
  tessera::platform::UnregisterAllVirtualDevices();
  tessera::platform::SetRealCameraFilter("");
  tessera::platform::SetRealSleep(false);
  const std::string scratch = testfiles::UniquePath("recorded-camera");
  const std::string recording = scratch + ".json";
  Outcome recorded;
  {
    mockdev::MockedKernel bed;
    mockdev::CameraLayout layout;
    layout.pid = "6d17";
    layout.emulator.model = tessera::emulator::Model::B;
    // 13 + 14 + 1 = 28 sets come first, so the 29th is the toggle's. Another image size or call
    // order in Play can move this number.
    layout.failSetAt = 29;  // the toggle: after push (13 sets), pull (14) and verify
    layout.failErrno = EIO;
    bed.Add(layout);
    tessera::platform::SetRealCamerasEnabled(true);
    tessera::platform::StartRecording(recording);
    recorded = Play(scratch);
    ASSERT_EQ(tessera::platform::FinishRecording(), "");
  }
  // Two runs that failed alike would also compare equal, so the recorded one must first show a
  // good push and pull and the failed toggle.
  EXPECT_EQ(recorded.results[1], 0);
  EXPECT_EQ(recorded.pulled, testfiles::Pattern(500, 9));
  EXPECT_LT(recorded.results[4], 0);

  tessera::recording::Session s;
  std::string error;
  ASSERT_TRUE(tessera::recording::LoadSession(recording, &s, &error)) << error;
  ASSERT_EQ(s.devices.size(), 1u);
  EXPECT_EQ(s.devices[0].usbProduct, "6d17");
  EXPECT_EQ(s.devices[0].model, "B");
  EXPECT_EQ(s.devices[0].pins, std::vector<std::string>{"output"});
  EXPECT_EQ(s.devices[0].extensionUnit.unitId, mockdev::kUnitId);
  EXPECT_EQ(s.devices[0].extensionUnit.controlLength, 52);

  tessera::platform::SetRealCamerasEnabled(false);
  auto replay = tessera::platform::RegisterRecording(recording, {}, &error);
  ASSERT_TRUE(replay) << error;
  Outcome replayed = Play(scratch);
  EXPECT_EQ(replayed.results, recorded.results);
  EXPECT_EQ(replayed.pulled, recorded.pulled);
  // Equal results do not show that the whole recording was used; no deviation and nothing
  // remaining do.
  EXPECT_EQ(replay->Deviation(), "");
  EXPECT_EQ(replay->Remaining(), 0u);
  replay.reset();
  tessera::platform::SetRealCamerasEnabled(true);
  tessera::platform::SetRealSleep(true);
  std::remove(recording.c_str());
}
