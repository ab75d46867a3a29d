// The channel to the camera's extension unit: finds the camera, opens the
// unit's node, arms its notification and carries SetXU/GetXU.
#pragma once

#include "camera/KsRecords.h"
#include "device/VideoCaptureDevice.h"
#include "platform/Port.h"

class CPanoVideoCaptureDevice : public CVideoCaptureDevice {
 public:
  CPanoVideoCaptureDevice();
  ~CPanoVideoCaptureDevice() override;

  HRESULT Connect();
  // The model number (tessera::camera::Product) of the model found by name,
  // or a failure.
  int ProbeDeviceType();
  void Disconnect();

  HRESULT EnableNotification(void* hEvent);
  HRESULT DisableNotification(void* hEvent);
  // Inline, as every packet makes one of each.
  HRESULT SetXU(ULONG ulSelector, BYTE* pBuffer, ULONG ulLength) {
    if (!m_control.IsOpen()) return HRESULT_FROM_WIN32(ERROR_NOT_READY);
    return m_control.Transfer(ulSelector, true, pBuffer, ulLength);
  }
  HRESULT GetXU(ULONG ulSelector, BYTE* pBuffer, ULONG ulLength) {
    if (!m_control.IsOpen()) return HRESULT_FROM_WIN32(ERROR_NOT_READY);
    return m_control.Transfer(ulSelector, false, pBuffer, ulLength);
  }

  void* EventHandle() const { return m_hEvent; }
  bool HasControl() const { return m_control.IsOpen(); }
  // For the benchmarks' floor through the port's transfer.
  tessera::port::CNodeControl& Control() { return m_control; }
  DWORD NodeId() const { return m_control.Node(); }

 private:
  HRESULT CreateConnectionEvent();
  HRESULT OpenExtensionUnit();

  // The event object, owned. m_hEvent names it while it is to be armed and is
  // emptied while opening; the object is closed all the same.
  tessera::port::CNotifyEvent m_event;
  void* m_hEvent;
  tessera::port::CNodeControl m_control;
};
