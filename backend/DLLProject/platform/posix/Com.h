// The COM base of the Linux layer's objects, and what the COM, DirectShow and
// kernel-streaming rooms hand each other.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "platform/posix/Devices.h"
#include "platform/posix/Win32Api.h"
#include "platform/posix/testing/Ledger.h"

namespace tessera::platform::detail {

// One interface an object answers for: the IID that names it and how to hand
// it out (with a reference for the caller).
template <typename Derived>
struct InterfaceEntry {
  const IID* iid;
  void* (*answer)(Derived* self);
};

template <typename Derived, typename I>
void* AnswerAs(Derived* self) {
  I* p = self;
  p->AddRef();
  return p;
}

// Reference counting, the ledger and QueryInterface for every object of the
// layer. QueryInterface walks Derived::kInterfaces; Derived::Refusal may
// refuse an interface it lists with a failure (a device set up to fail).
template <typename Derived, typename... Interfaces>
class ComObject : public Interfaces... {
 public:
  ComObject() { ++g_comObjects; }
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    Derived* self = static_cast<Derived*>(this);
    for (const InterfaceEntry<Derived>& entry : Derived::kInterfaces) {
      if (riid != *entry.iid) continue;
      HRESULT refused = self->Refusal(riid);
      if (FAILED(refused)) return refused;
      *ppv = entry.answer(self);
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++m_refs; }
  ULONG Release() override {
    ULONG left = --m_refs;
    if (left == 0) delete this;
    return left;
  }
  HRESULT Refusal(REFIID) const { return S_OK; }

 protected:
  virtual ~ComObject() { --g_comObjects; }

 private:
  std::atomic<ULONG> m_refs{1};
};

// Devices.cpp: what the video-input category holds now, real cameras first.
std::vector<DeviceRef> VideoInputDevices();
// DirectShow.cpp: the system device enumerator.
ICreateDevEnum* NewDeviceEnumerator();
// KernelStreaming.cpp: the control object of one topology node.
IKsControl* NewNodeControl(DeviceRef device, ULONG node);

}  // namespace tessera::platform::detail
