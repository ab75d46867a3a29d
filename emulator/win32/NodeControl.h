// The extension unit's side of the virtual camera: its controls and its
// auto-update event as the camera's driver answers them, the IKsControl
// that carries them (the filter's own and each node object's, one
// implementation), and the node objects the topology hands out.
#pragma once

#include <windows.h>
#include <strmif.h>
#include <ks.h>
#include <ksproxy.h>

#include <memory>
#include <vector>

#include "CameraSource.h"
#include "ComObject.h"

namespace tessera::camera {

// IKsControl's IID, which MinGW-w64's libraries do not define.
inline constexpr GUID kIidKsControl = {0x28F54685, 0x06FD, 0x11D2, {0xB2, 0x7A, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};

// The topology's nodes: camera terminal, processing unit, extension unit,
// streaming terminal; the extension unit is node 2.
constexpr DWORD kNodeCount = 4;
constexpr DWORD kXuNode = 2;

inline HRESULT Win32(DWORD error) { return HRESULT_FROM_WIN32(error); }

// The module's COM objects alive now, for its unloading and for hosts that
// check for leaks.
struct LiveObject {
  static void Born();
  static void Gone();
};

// The extension unit's controls and its auto-update event, as the camera's
// driver answers them. Events still enabled when the object goes are
// disabled, as closing a driver handle does.
class XuControl {
 public:
  ~XuControl();
  void SetCamera(std::shared_ptr<ICameraEndpoint> camera) { m_camera = std::move(camera); }
  HRESULT Property(PKSPROPERTY property, ULONG propertyLength, LPVOID data, ULONG dataLength, ULONG* returned);
  HRESULT Event(PKSEVENT event, ULONG eventLength, LPVOID data, ULONG dataLength, ULONG* returned);

 private:
  std::shared_ptr<ICameraEndpoint> m_camera;
  std::vector<HANDLE> m_enabled;
};

// IKsControl over an XuControl: node requests reach the extension unit
// through the filter and through each node object alike. IUnknown is the
// object's that lists it (ComObject.h).
class XuKsControl : public IKsControl {
 public:
  HRESULT STDMETHODCALLTYPE KsProperty(PKSPROPERTY Property, ULONG PropertyLength, LPVOID PropertyData,
                                       ULONG DataLength, ULONG* BytesReturned) override {
    return m_control.Property(Property, PropertyLength, PropertyData, DataLength, BytesReturned);
  }
  HRESULT STDMETHODCALLTYPE KsMethod(PKSMETHOD, ULONG, LPVOID, ULONG, ULONG* BytesReturned) override {
    if (BytesReturned) *BytesReturned = 0;
    return Win32(ERROR_SET_NOT_FOUND);
  }
  HRESULT STDMETHODCALLTYPE KsEvent(PKSEVENT Event, ULONG EventLength, LPVOID EventData, ULONG DataLength,
                                    ULONG* BytesReturned) override {
    return m_control.Event(Event, EventLength, EventData, DataLength, BytesReturned);
  }

 protected:
  void SetCamera(std::shared_ptr<ICameraEndpoint> camera) { m_control.SetCamera(std::move(camera)); }

 private:
  XuControl m_control;
};

// A node instance of `filter` (held while it lives), asked for `iid`.
HRESULT CreateNodeObject(IBaseFilter* filter, DWORD nodeId, std::shared_ptr<ICameraEndpoint> camera, REFIID iid,
                         void** ppv);

}  // namespace tessera::camera
