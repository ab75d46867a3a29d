// The port's Linux operations that only read what an object holds: inline,
// so that the library's two checks per packet (the control open, its node)
// cost no call into the layer.
#pragma once

#include "platform/Port.h"

namespace tessera::port {

inline bool CCaptureDevice::IsBound() const { return m_state.device != nullptr; }
inline bool CNodeControl::IsOpen() const { return m_state.device != nullptr; }
inline DWORD CNodeControl::Node() const { return m_state.dwNode; }

}  // namespace tessera::port
