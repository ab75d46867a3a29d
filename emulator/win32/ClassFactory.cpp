// The module's class object, and its counts of live objects and server
// locks, by which it may unload.
#include <atomic>

#include "CameraFilter.h"
#include "NodeControl.h"

namespace tessera::camera {
namespace {

std::atomic<LONG> g_liveObjects{0};
std::atomic<LONG> g_serverLocks{0};

class ClassFactory : public com::ComObject<LiveObject, com::Answers<IClassFactory, IID_IClassFactory>> {
 public:
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) override {
    if (!ppvObject) return E_POINTER;
    *ppvObject = nullptr;
    // An object here answers IUnknown with its own reference count and has no outer object to
    // delegate to, so aggregation is refused.
    if (pUnkOuter) return CLASS_E_NOAGGREGATION;
    return CreateCameraFilter(riid, ppvObject);
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL fLock) override {
    // The qualified name reaches the free function below; a plain LockServer would find this
    // method, which hides it. Any nonzero fLock counts as a lock.
    tessera::camera::LockServer(fLock != FALSE);
    return S_OK;
  }
};

}  // namespace

// ComObject's constructor calls this, so a class factory still held also keeps DllCanUnloadNow at
// S_FALSE.
void LiveObject::Born() { ++g_liveObjects; }
void LiveObject::Gone() { --g_liveObjects; }

LONG LiveObjects() { return g_liveObjects.load(); }
LONG ServerLocks() { return g_serverLocks.load(); }
void LockServer(bool lock) {
  if (lock) ++g_serverLocks;
  else --g_serverLocks;
}

HRESULT CreateClassFactory(REFIID iid, void** ppv) {
  return com::CreateObject<ClassFactory>(iid, ppv);
}

}  // namespace tessera::camera
