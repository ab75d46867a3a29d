/*
 * Describes the filter's one output pin and enumerates it. The pin reports itself as unconnected
 * and gives the same fixed name as both its name and its id. PinEnumerator is a cursor over a list
 * of one, holding the filter so that the pin stays valid.
 */
#include "CapturePin.h"

#include <cstring>
#include <cwchar>

#include "NodeControl.h"

namespace tessera::camera {

const wchar_t kPinName[] = L"Capture";

HRESULT CapturePin::ConnectedTo(IPin** pPin) {
  if (!pPin) return E_POINTER;
  *pPin = nullptr;
  return VFW_E_NOT_CONNECTED;
}

HRESULT CapturePin::QueryPinInfo(PIN_INFO* pInfo) {
  if (!pInfo) return E_POINTER;
  pInfo->pFilter = m_filter;
  m_filter->AddRef();  // the caller releases it
  pInfo->dir = PINDIR_OUTPUT;
  lstrcpynW(pInfo->achName, kPinName, MAX_PIN_NAME);
  return S_OK;
}

HRESULT CapturePin::QueryDirection(PIN_DIRECTION* pPinDir) {
  if (!pPinDir) return E_POINTER;
  *pPinDir = PINDIR_OUTPUT;
  return S_OK;
}

HRESULT CapturePin::QueryId(LPWSTR* Id) {
  if (!Id) return E_POINTER;
  // "Capture" needs (7 + 1) * 2 = 16 bytes. They come from CoTaskMemAlloc because the caller frees
  // them with CoTaskMemFree.
  const size_t bytes = (std::wcslen(kPinName) + 1) * sizeof(wchar_t);
  *Id = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (!*Id) return E_OUTOFMEMORY;
  std::memcpy(*Id, kPinName, bytes);
  return S_OK;
}

namespace {

class PinEnumerator : public com::ComObject<LiveObject, com::Answers<IEnumPins, IID_IEnumPins>> {
 public:
  PinEnumerator(IBaseFilter* filter, IPin* pin, ULONG position) : m_filter(filter), m_pin(pin), m_position(position) {
    m_filter->AddRef();
  }
  ~PinEnumerator() override { m_filter->Release(); }

  HRESULT STDMETHODCALLTYPE Next(ULONG cPins, IPin** ppPins, ULONG* pcFetched) override {
    // The count may be left out only when at most one pin is asked for, since S_OK or S_FALSE then
    // tells it.
    if (!ppPins || (cPins > 1 && !pcFetched)) return E_POINTER;
    ULONG fetched = 0;
    // Asking for 2 pins from the start gives 1 pin, a count of 1 and S_FALSE; the next call gives
    // none.
    while (fetched < cPins && m_position < 1) {
      ppPins[fetched++] = m_pin;
      m_pin->AddRef();
      ++m_position;
    }
    if (pcFetched) *pcFetched = fetched;
    return fetched == cPins ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Skip(ULONG cPins) override {
    m_position += cPins;
    return m_position <= 1 ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Reset() override {
    m_position = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Clone(IEnumPins** ppEnum) override {
    // The copy starts at the current position, moves independently and takes its own reference on
    // the filter.
    if (!ppEnum) return E_POINTER;
    *ppEnum = new PinEnumerator(m_filter, m_pin, m_position);
    return S_OK;
  }

 private:
  IBaseFilter* m_filter;
  // Not counted here: the pin is a member of the filter, which the constructor holds.
  IPin* m_pin;
  ULONG m_position;
};

}  // namespace

IEnumPins* NewPinEnumerator(IBaseFilter* filter, IPin* pin) { return new PinEnumerator(filter, pin, 0); }

}  // namespace tessera::camera
