// Test and host hooks of the Linux platform layer: the leak ledger, fault
// points and the sleep log. Nothing here exists in the Windows system DLLs;
// tests and the camera emulator use it to observe and steer the layer.
#pragma once

#include "platform/linux/testing/Faults.h"
#include "platform/linux/testing/Ledger.h"
#include "platform/linux/testing/Sleeps.h"
