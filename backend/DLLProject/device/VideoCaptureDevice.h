// The device object every camera export builds: finds the camera among the
// video-input devices, binds its capture filter and opens its extension unit.
#pragma once

#include "../platform/Platform.h"

class CVideoCaptureDevice {
 public:
  CVideoCaptureDevice();
  virtual ~CVideoCaptureDevice();
  CVideoCaptureDevice(const CVideoCaptureDevice&) = delete;
  CVideoCaptureDevice& operator=(const CVideoCaptureDevice&) = delete;

  // Binds the first video-input device whose display name contains the
  // fragment. S_OK: an output pin was found; S_FALSE: bound, no output pin.
  HRESULT Initialize(const WCHAR* pwszFragment);
  // S_OK when some video-input device's name contains the fragment, else E_FAIL.
  HRESULT GetDeviceType(const WCHAR* pwszFragment);
  void ReleaseFilter();

  IBaseFilter* Filter() const { return m_pFilter; }

 protected:
  IBaseFilter* m_pFilter;
};

class CPanoVideoCaptureDevice : public CVideoCaptureDevice {
 public:
  CPanoVideoCaptureDevice();
  ~CPanoVideoCaptureDevice() override;

  HRESULT Connect();
  // 27922, 27931 or 27927 for the model found by name, or a failure.
  int ProbeDeviceType();
  void Disconnect();

  HRESULT EnableNotification(HANDLE hEvent);
  HRESULT DisableNotification(HANDLE hEvent);
  HRESULT SetXU(ULONG ulSelector, BYTE* pBuffer, ULONG ulLength);
  HRESULT GetXU(ULONG ulSelector, BYTE* pBuffer, ULONG ulLength);

  HANDLE EventHandle() const { return m_hEvent; }
  IKsControl* KsControl() const { return m_pKsControl; }
  DWORD NodeId() const { return m_dwNodeId; }

 private:
  HRESULT OpenExtensionUnit();
  HRESULT KsPropertyXU(ULONG ulSelector, ULONG ulFlags, BYTE* pBuffer, ULONG ulLength);

  HANDLE m_hEvent;
  IKsControl* m_pKsControl;
  DWORD m_dwNodeId;
  // The event object itself: m_hEvent is emptied while opening, but the
  // object must still be closed, or every call would leave a handle behind.
  HANDLE m_hEventObject;
};

// Product ids that ProbeDeviceType reports.
enum : int {
  TESSERA_MODEL_A = 27922,  // 0x6D12
  TESSERA_MODEL_B = 27927,  // 0x6D17
  TESSERA_MODEL_C = 27931,  // 0x6D1B
};
