/*
 * Keeps one process-wide list of class identifiers and factories, searched linearly under a lock;
 * creation copies the matching factory out, unlocks, and only then calls it.
 */
#include "platform/com/class_registry.h"

#include <vector>

#include "platform/com/mutex.h"

namespace {

struct TRegistration {
  CLSID Clsid;
  TClassFactory Factory;
};

class TRegistry {
 public:
  void Register(REFCLSID clsid, TClassFactory factory) {
    TMutexLock lock(FLock);
    // Replacing in place keeps identifiers unique, so Unregister and Find can stop at their first
    // match.
    for (auto& r : FEntries) {
      if (IsEqualGUID(r.Clsid, clsid)) {
        r.Factory = std::move(factory);
        return;
      }
    }
    FEntries.push_back({clsid, std::move(factory)});
  }
  bool Unregister(REFCLSID clsid) {
    TMutexLock lock(FLock);
    for (auto it = FEntries.begin(); it != FEntries.end(); ++it) {
      if (IsEqualGUID(it->Clsid, clsid)) {
        // Erasing invalidates the iterator, so the loop must not continue after it.
        FEntries.erase(it);
        return true;
      }
    }
    return false;
  }
  // The factory is copied out so that it runs without the lock: a factory
  // may itself create further objects.
  bool Find(REFCLSID clsid, TClassFactory& out) {
    TMutexLock lock(FLock);
    for (auto& r : FEntries) {
      if (IsEqualGUID(r.Clsid, clsid)) {
        out = r.Factory;
        return true;
      }
    }
    return false;
  }

 private:
  TMutex FLock;
  std::vector<TRegistration> FEntries GUARDED_BY(FLock);
};

TRegistry& Registry() {
  // Built on first use, so static initializers elsewhere can register classes whatever the
  // initialization order.
  static TRegistry registry;
  return registry;
}

thread_local int tInitCount = 0;

}  // namespace

void CoRegisterClass(REFCLSID clsid, TClassFactory factory) { Registry().Register(clsid, std::move(factory)); }

bool CoUnregisterClass(REFCLSID clsid) { return Registry().Unregister(clsid); }

HRESULT CoInitialize(void*) { return tInitCount++ == 0 ? S_OK : S_FALSE; }

void CoUninitialize() {
  // Stopping at zero matters: at -1, the next CoInitialize would answer S_FALSE instead of S_OK.
  if (tInitCount > 0) --tInitCount;
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // This own copy stays callable even if another thread replaces or unregisters the class
  // meanwhile.
  TClassFactory factory;
  if (!Registry().Find(clsid, factory)) return REGDB_E_CLASSNOTREG;
  const HRESULT hr = factory(outer, riid, ppv);
  if (FAILED(hr)) *ppv = nullptr;
  return hr;
}
