// Discovery: finds a device among the video-input devices by a fragment of
// its display name and binds its capture filter.
#pragma once

#include "platform/Port.h"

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

  bool IsBound() const { return m_device.IsBound(); }

 protected:
  tessera::port::CCaptureDevice m_device;
};
