// The channel to the camera's extension unit: finds the camera, opens the
// unit's node, arms its notification and carries SetXU/GetXU.
#pragma once

#include "base/Holders.h"
#include "camera/KsRecords.h"
#include "device/VideoCaptureDevice.h"
#include "platform/Platform.h"

class CPanoVideoCaptureDevice : public CVideoCaptureDevice {
 public:
  CPanoVideoCaptureDevice();
  ~CPanoVideoCaptureDevice() override;

  HRESULT Connect();
  // The model number (tessera::camera::Product) of the model found by name,
  // or a failure.
  int ProbeDeviceType();
  void Disconnect();

  HRESULT EnableNotification(HANDLE hEvent);
  HRESULT DisableNotification(HANDLE hEvent);
  // Inline, as every packet makes one of each.
  HRESULT SetXU(ULONG ulSelector, BYTE* pBuffer, ULONG ulLength) {
    return KsPropertyXU(ulSelector, tessera::camera::kKsPropertyTopology | tessera::camera::kKsPropertySet, pBuffer,
                        ulLength);
  }
  HRESULT GetXU(ULONG ulSelector, BYTE* pBuffer, ULONG ulLength) {
    return KsPropertyXU(ulSelector, tessera::camera::kKsPropertyTopology | tessera::camera::kKsPropertyGet, pBuffer,
                        ulLength);
  }

  HANDLE EventHandle() const { return m_hEvent; }
  IKsControl* KsControl() const { return m_pKsControl.Get(); }
  DWORD NodeId() const { return m_dwNodeId; }

 private:
  HRESULT CreateConnectionEvent();
  HRESULT OpenExtensionUnit();
  void SetNodeId(DWORD dwNodeId);
  HRESULT KsPropertyXU(ULONG ulSelector, ULONG ulFlags, BYTE* pBuffer, ULONG ulLength) {
    if (!m_pKsControl) return HRESULT_FROM_WIN32(ERROR_NOT_READY);
    tessera::camera::SetNodeRequest(m_extNode, ulSelector, ulFlags);
    ULONG cbReturned = 0;
    return m_pKsControl->KsProperty(reinterpret_cast<PKSPROPERTY>(m_extNode), tessera::camera::kKsNodeSize, pBuffer,
                                    ulLength, &cbReturned);
  }

  // The event object, owned. m_hEvent names it while it is to be armed and is
  // emptied while opening; the object is closed all the same.
  CKernelHandle m_event;
  HANDLE m_hEvent;
  CComHolder<IKsControl> m_pKsControl;
  DWORD m_dwNodeId;
  // The KSP_NODE record of every request (set, id, flags, node id, reserved),
  // built once: a request writes only its selector and flags into it.
  alignas(8) BYTE m_extNode[tessera::camera::kKsNodeSize];
};

