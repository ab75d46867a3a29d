// What a host program reaches of the Linux layer beyond the Windows calls:
// the real cameras it lists and filters, the virtual devices it registers,
// and the recording and replay of a session. Hosts include this header only.
#pragma once

#include "platform/linux/Devices.h"
#include "platform/linux/RealCameras.h"
#include "platform/linux/Recording.h"
