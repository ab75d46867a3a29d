// The port's Linux operations that a packet asks and that only read what an
// object holds: inline, so that a packet's checks (the control open, its
// node), its two transfers to the endpoint and a read within the window at
// hand cost no call into the layer.
#pragma once

#include <sched.h>

#include <cstdint>
#include <cstring>

#include "camera/KsRecords.h"
#include "platform/Port.h"

namespace tessera::port {

namespace detail {
// What a read within a local file's window needs; the layer's window
// (Files.cpp) begins with it.
struct WindowHead {
  uint64_t size = 0;    // the file's size as mapped
  uint64_t start = 0;   // file offset of bytes[0]
  uint64_t length = 0;  // bytes of the file in the window
  const BYTE* bytes = nullptr;
};
// Every other read: no windows, past the end, or bytes of another window.
TESSERA_PLATFORM_CXX bool ReadBeyondWindow(const void* pView, DWORD dwOffset, BYTE* pDest, DWORD dwCount);
// The sleep log's count of a yield, set by the test-only library and null
// otherwise: a packet tests it in place rather than calling into the layer.
TESSERA_PLATFORM_CXX extern void (*g_noteYield)();
// Pause(n) for n > 0: counted, then nanosleep (unless a test turned it off).
TESSERA_PLATFORM_CXX void PauseFor(DWORD dwMilliseconds);
}  // namespace detail

// Every packet yields once, from the caller's own frame as the floor does: a
// frame of the layer's left above the system call would cost a mispredicted
// return as it comes back.
inline void Pause(DWORD dwMilliseconds) {
  if (dwMilliseconds == 0) {
    if (void (*note)() = detail::g_noteYield) note();
    sched_yield();
    return;
  }
  detail::PauseFor(dwMilliseconds);
}

// Once per pushed packet; nearly every packet lies within the window.
inline bool CLocalFile::Read(DWORD dwOffset, BYTE* pDest, DWORD dwCount) {
  const auto* v = static_cast<const detail::WindowHead*>(m_view);
  const uint64_t offset = dwOffset;
  if (v && offset >= v->start && offset + dwCount <= v->start + v->length) {
    std::memcpy(pDest, v->bytes + (offset - v->start), dwCount);
    return true;
  }
  return detail::ReadBeyondWindow(m_view, dwOffset, pDest, dwCount);
}

inline bool CCaptureDevice::IsBound() const { return m_state.device != nullptr; }
inline bool CNodeControl::IsOpen() const { return m_state.device != nullptr; }
inline DWORD CNodeControl::Node() const { return m_state.dwNode; }

// Twice a packet, straight to the extension unit's endpoint, with one test:
// whether the control may transfer is settled when it is opened and when its
// node is set. A device without an endpoint answers nothing; a node other
// than the control's own is refused as the camera's driver refuses it.
inline HRESULT CNodeControl::Transfer(ULONG ulSelector, bool bSet, BYTE* pBuffer, ULONG ulLength) {
  tessera::camera::ICameraEndpoint* endpoint = m_state.transfers;
  if (!endpoint) return m_state.endpoint ? tessera::camera::ks::kNotFound : E_INVALIDARG;
  uint32_t returned = 0;
  return endpoint->Transfer(ulSelector, bSet, m_state.dwNode, pBuffer, ulLength, &returned);
}

}  // namespace tessera::port
