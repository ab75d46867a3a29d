// The virtual camera as Windows sees a UVC camera: a DirectShow capture
// filter with one output pin, a kernel-streaming topology (camera terminal,
// processing unit, the extension unit, streaming terminal) and node
// objects whose IKsControl carries the extension unit's control transfers.
#pragma once

#include <windows.h>
#include <objbase.h>
#include <ocidl.h>
#include <strmif.h>
#include <ks.h>
#include <ksproxy.h>
#include <vfwmsgs.h>

#include "platform/win32/KsTopologyInfo.h"

// {7E3A6D12-5C1B-4D2E-9F3A-1C2B3D4E5F60}
static const CLSID CLSID_TesseraVirtualCamera = {
    0x7E3A6D12, 0x5C1B, 0x4D2E, {0x9F, 0x3A, 0x1C, 0x2B, 0x3D, 0x4E, 0x5F, 0x60}};

namespace tessera::camera {

// COM objects of this module alive now, and the server locks.
LONG LiveObjects();
LONG ServerLocks();
void LockServer(bool lock);

HRESULT CreateCameraFilter(REFIID iid, void** ppv);
HRESULT CreateClassFactory(REFIID iid, void** ppv);

}  // namespace tessera::camera
