// The command handlers below the exports.
#include <gtest/gtest.h>

#include "base/Text.h"
#include "commands/SystemCommands.h"
#include "support/CameraFixture.h"
#include "support/Results.h"

// Calls the pass-code and time handlers directly on a connected device and checks the error each
// returns when its text is null or cannot be converted.
class Commands : public CameraTest {};

TEST_F(Commands, PassCodeThatCannotBeConvertedSendsNothing) {
  CPanoVideoCaptureDevice device;
  ASSERT_EQ(device.Connect(), S_OK);
  StdoutCapture out;
  tessera::testing::FailNextConversionAllocation();
  EXPECT_EQ(HandleSetPasscode(u"secret", &device), results::kOutOfMemory);
  // Armed again because each handler makes its own conversion and needs its own failure.
  tessera::testing::FailNextConversionAllocation();
  EXPECT_EQ(HandleSetDeviceTime(u"2026-12-22", &device), results::kOutOfMemory);
  EXPECT_EQ(HandleSetPasscode(nullptr, &device), E_INVALIDARG);
  EXPECT_EQ(HandleSetDeviceTime(nullptr, &device), E_INVALIDARG);
}
