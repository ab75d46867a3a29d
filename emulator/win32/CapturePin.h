// The filter's one pin, an output that offers no media type (the camera
// streams no video here), and the enumerator of the filter's pins.
#pragma once

#include <windows.h>
#include <strmif.h>
#include <vfwmsgs.h>

#include "ComObject.h"

namespace tessera::camera {

extern const wchar_t kPinName[];

// The capture pin; it lives inside the filter and counts its references there.
class CapturePin : public IPin {
 public:
  explicit CapturePin(IBaseFilter* filter) : m_filter(filter) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** ppv) override {
    return com::AnswerQuery<com::Answers<IPin, IID_IPin>>(this, iid, ppv);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return m_filter->AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return m_filter->Release(); }

  HRESULT STDMETHODCALLTYPE Connect(IPin*, const AM_MEDIA_TYPE*) override { return VFW_E_NO_ACCEPTABLE_TYPES; }
  HRESULT STDMETHODCALLTYPE ReceiveConnection(IPin*, const AM_MEDIA_TYPE*) override { return E_UNEXPECTED; }
  HRESULT STDMETHODCALLTYPE Disconnect() override { return S_FALSE; }
  HRESULT STDMETHODCALLTYPE ConnectedTo(IPin** pPin) override;
  HRESULT STDMETHODCALLTYPE ConnectionMediaType(AM_MEDIA_TYPE*) override { return VFW_E_NOT_CONNECTED; }
  HRESULT STDMETHODCALLTYPE QueryPinInfo(PIN_INFO* pInfo) override;
  HRESULT STDMETHODCALLTYPE QueryDirection(PIN_DIRECTION* pPinDir) override;
  HRESULT STDMETHODCALLTYPE QueryId(LPWSTR* Id) override;
  HRESULT STDMETHODCALLTYPE QueryAccept(const AM_MEDIA_TYPE*) override { return S_FALSE; }
  HRESULT STDMETHODCALLTYPE EnumMediaTypes(IEnumMediaTypes** ppEnum) override {
    if (ppEnum) *ppEnum = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE QueryInternalConnections(IPin**, ULONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EndOfStream() override { return E_UNEXPECTED; }
  HRESULT STDMETHODCALLTYPE BeginFlush() override { return E_UNEXPECTED; }
  HRESULT STDMETHODCALLTYPE EndFlush() override { return E_UNEXPECTED; }
  HRESULT STDMETHODCALLTYPE NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return S_OK; }

 private:
  IBaseFilter* m_filter;
};

// An enumerator of the filter's pins (the one `pin`), holding the filter.
IEnumPins* NewPinEnumerator(IBaseFilter* filter, IPin* pin);

}  // namespace tessera::camera
