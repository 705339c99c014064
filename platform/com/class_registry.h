// The class registry behind CoCreateInstance: class identifier -> factory.
// It is the one piece of process-wide mutable state; a mutex guards it, so
// classes may be registered and created from any thread. CoInitialize and
// CoUninitialize count per thread, as COM does, and CoCreateInstance does not
// insist on them (worker threads of the graph create allocators freely).
#pragma once

#include <functional>
#include <new>

#include "platform/com/com.h"

inline constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
inline constexpr HRESULT RPC_E_CHANGED_MODE = MakeHResult(0x80010106);

// Creates a new object (count 0) and answers QueryInterface(riid) on it.
// outer is the aggregating object; factories that do not aggregate answer
// CLASS_E_NOAGGREGATION when it is not null.
using TClassFactory = std::function<HRESULT(IUnknown* outer, REFIID riid, void** ppv)>;

// Adds or replaces the factory for clsid.
void CoRegisterClass(REFCLSID clsid, TClassFactory factory);
// Removes the factory; true when there was one.
bool CoUnregisterClass(REFCLSID clsid);

// S_OK on the first call on a thread, S_FALSE on further ones.
HRESULT CoInitialize(void* reserved);
void CoUninitialize();

// REGDB_E_CLASSNOTREG for an unknown class, E_POINTER for a null ppv;
// otherwise the factory's answer. *ppv is null on every failure.
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID riid, void** ppv);

// Builds a factory for a type that does not aggregate and whose count
// starts at 0 (a TInterfacedObject, or a filter on the base classes made
// without an outer object). Each object is made from copies of args, which
// the factory keeps. E_POINTER for a null ppv, E_OUTOFMEMORY when the
// object cannot be allocated: a factory answers, it does not throw.
template <class T, class... Args>
TClassFactory MakeClassFactory(Args... args) {
  return [args...](IUnknown* outer, REFIID riid, void** ppv) -> HRESULT {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    T* object = new (std::nothrow) T(args...);
    if (!object) return E_OUTOFMEMORY;
    object->AddRef();
    const HRESULT hr = object->QueryInterface(riid, ppv);
    object->Release();
    return hr;
  };
}
