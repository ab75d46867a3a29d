// The one way an object here is a COM object: it lists its interfaces, each
// with the IIDs it answers to, and QueryInterface, the reference count and
// the module's count of live objects follow from the list. IUnknown is
// answered by the first interface listed, so that the object's identity is
// one pointer whichever interface it is asked through.
//   class PinEnumerator : public ComObject<LiveObject, Answers<IEnumPins, IID_IEnumPins>> { ... };
// An object that lives inside another and counts its references there (the
// filter's pin) answers with AnswerQuery alone.
#pragma once

#include <windows.h>
#include <objbase.h>

#include <utility>

namespace tessera::com {

// Interface I, answering to these IIDs (its own, and those of its bases
// that it stands for).
template <typename I, const IID&... Iids>
struct Answers {
  using Interface = I;
  static bool To(REFIID iid) { return (IsEqualGUID(iid, Iids) || ...); }
};

// QueryInterface of `self` for the interfaces listed: *ppv and an AddRef
// when one answers to iid, E_NOINTERFACE when none does.
template <typename First, typename... Rest, typename Self>
HRESULT AnswerQuery(Self* self, REFIID iid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (IsEqualGUID(iid, IID_IUnknown) || First::To(iid)) {
    *ppv = static_cast<typename First::Interface*>(self);
  } else {
    (void)((Rest::To(iid) && (*ppv = static_cast<typename Rest::Interface*>(self), true)) || ...);
  }
  if (!*ppv) return E_NOINTERFACE;
  static_cast<typename First::Interface*>(self)->AddRef();
  return S_OK;
}

// What counts the objects alive: Count::Born() and Count::Gone().
struct Uncounted {
  static void Born() {}
  static void Gone() {}
};

// A COM object of its own: counted by Count while it lives, deleted when its
// last reference goes.
template <typename Count, typename... Interfaces>
class ComObject : public Interfaces::Interface... {
 public:
  ComObject() { Count::Born(); }
  virtual ~ComObject() { Count::Gone(); }
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** ppv) override {
    return AnswerQuery<Interfaces...>(this, iid, ppv);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&m_refs)); }
  ULONG STDMETHODCALLTYPE Release() override {
    const LONG n = InterlockedDecrement(&m_refs);
    if (n == 0) delete this;
    return static_cast<ULONG>(n);
  }

 private:
  LONG m_refs = 1;
};

// A new T (made with `args`), asked for iid: the caller holds the one
// reference that answer gives, or none when T does not answer to iid.
template <typename T, typename... Args>
HRESULT CreateObject(REFIID iid, void** ppv, Args&&... args) {
  T* object = new T(std::forward<Args>(args)...);
  const HRESULT hr = object->QueryInterface(iid, ppv);
  object->Release();
  return hr;
}

}  // namespace tessera::com
