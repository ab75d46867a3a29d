// What the Windows port holds for the device objects of platform/Port.h: the
// COM objects on the way to the camera, each with its one reference.
#pragma once

#ifndef _WIN32
#error "platform/win32 builds only for Windows"
#endif

#include "platform/win32/Win32Platform.h"

namespace tessera::port::detail {

// Declared so that they are released in this order: name, moniker, class
// enumerator, device enumerator, allocator.
struct SearchState {
  IMalloc* pMalloc = nullptr;
  ICreateDevEnum* pDevEnum = nullptr;
  IEnumMoniker* pEnumMoniker = nullptr;
  IMoniker* pMoniker = nullptr;
  LPOLESTR pszName = nullptr;
};

struct DeviceState {
  IBaseFilter* pFilter = nullptr;
  IEnumPins* pEnumPins = nullptr;
  IPin* pPin = nullptr;
  IKsTopologyInfo* pTopology = nullptr;
  IUnknown* pNodeObject = nullptr;
};

struct NodeState {
  IKsControl* pKsControl = nullptr;
  DWORD dwNode = 0;
  // The KSP_NODE record of every request (set, id, flags, node id, reserved),
  // built once: a request writes only its selector and flags into it.
  alignas(8) BYTE record[32];
};

}  // namespace tessera::port::detail
