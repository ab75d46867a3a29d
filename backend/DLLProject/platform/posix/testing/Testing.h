// Test and host hooks of the Linux platform layer: the leak ledger, fault
// points and the sleep log. Nothing here exists in the Windows system DLLs;
// tests and the camera emulator use it to observe and steer the layer.
#pragma once

#include "platform/posix/testing/Faults.h"
#include "platform/posix/testing/Ledger.h"
#include "platform/posix/testing/Sleeps.h"
