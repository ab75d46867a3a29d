// The command handlers below the exports.
#include <gtest/gtest.h>

#include "base/Text.h"
#include "commands/SystemCommands.h"
#include "support/CameraFixture.h"

class Commands : public CameraTest {};

TEST_F(Commands, PassCodeThatCannotBeConvertedSendsNothing) {
  CPanoVideoCaptureDevice device;
  ASSERT_EQ(device.Connect(), S_OK);
  StdoutCapture out;
  tessera::testing::FailNextConversionAllocation();
  EXPECT_EQ(HandleSetPasscode(u"secret", &device), HRESULT_FROM_WIN32(ERROR_OUTOFMEMORY));
  tessera::testing::FailNextConversionAllocation();
  EXPECT_EQ(HandleSetDeviceTime(u"2026-12-22", &device), HRESULT_FROM_WIN32(ERROR_OUTOFMEMORY));
  EXPECT_EQ(HandleSetPasscode(nullptr, &device), E_INVALIDARG);
  EXPECT_EQ(HandleSetDeviceTime(nullptr, &device), E_INVALIDARG);
}
