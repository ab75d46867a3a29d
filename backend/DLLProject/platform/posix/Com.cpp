// COM on Linux: GUID comparison, the task allocator and CoCreateInstance for
// the one class the library creates, the system device enumerator.
#include <cstring>
#include <new>

#include "platform/posix/Com.h"
#include "platform/posix/testing/Faults.h"

using namespace tessera::platform;
using namespace tessera::platform::detail;

// Compares all 16 bytes of both GUIDs; the answer is nonzero for equal, unlike memcmp, which
// returns 0 then.
TESSERA_PLATFORM_API int IsEqualGUID(REFGUID a, REFGUID b) {
  return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}

namespace {

// Free goes through CoTaskMemFree, so a block released by either route lowers the same
// g_taskMemory count.
class Allocator final : public ComObject<Allocator, IMalloc> {
 public:
  static constexpr InterfaceEntry<Allocator> kInterfaces[] = {
      {&IID_IUnknown, AnswerAs<Allocator, IMalloc>},
      {&IID_IMalloc, AnswerAs<Allocator, IMalloc>},
  };
  void Free(void* pv) override { CoTaskMemFree(pv); }
};

}  // namespace

TESSERA_PLATFORM_API HRESULT CoGetMalloc(DWORD dwMemContext, IMalloc** ppMalloc) {
  if (!ppMalloc) return E_INVALIDARG;
  *ppMalloc = nullptr;
  HRESULT hr;
  // Tested after the output is cleared, so a forced failure still leaves the caller a null
  // pointer.
  if (FailsWithResult(FaultPoint::CoGetMalloc, &hr)) return hr;
  if (dwMemContext != MEMCTX_TASK) return E_INVALIDARG;
  *ppMalloc = new Allocator();
  return S_OK;
}

TESSERA_PLATFORM_API HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD,
                                              REFIID riid, LPVOID* ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  HRESULT hr;
  if (FailsWithResult(FaultPoint::CoCreateInstance, &hr)) return hr;
  if (pUnkOuter) return CLASS_E_NOAGGREGATION;
  if (rclsid != CLSID_SystemDeviceEnum) return REGDB_E_CLASSNOTREG;
  ICreateDevEnum* e = NewDeviceEnumerator();
  // The enumerator starts with one reference, and a successful QueryInterface adds the caller's.
  // The Release below gives up the first one, so an unsupported riid destroys the object here and
  // a supported one leaves exactly one reference.
  hr = e->QueryInterface(riid, ppv);
  e->Release();
  return hr;
}

TESSERA_PLATFORM_API LPVOID CoTaskMemAlloc(SIZE_T cb) {
  // A request for 0 bytes allocates 1, so null means only that memory ran out.
  void* p = ::operator new(cb ? cb : 1, std::nothrow);
  if (p) ++g_taskMemory;
  return p;
}

TESSERA_PLATFORM_API void CoTaskMemFree(LPVOID pv) {
  // Null leaves before the count is lowered, because no allocation was counted for it.
  if (!pv) return;
  ::operator delete(pv);
  --g_taskMemory;
}
