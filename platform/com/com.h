// Our COM core: the status codes, identifiers and reference-counting rules
// that every object of the filter and the graph runtime is built on.
//
// Threads: everything here may be used from any thread. Reference counts
// are atomic; TComPtr itself is not shared between threads without a lock
// of its owner's.
//
// An interface is an abstract class derived from IUnknown that names its
// identifier as `static constexpr GUID IID` and its base interface as
// `using Base = ...`, so that TInterfacedObject can answer QueryInterface
// for the whole chain without a hand-written table.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <utility>

using HRESULT = std::int32_t;
using ULONG = std::uint32_t;
using LONG = std::int32_t;
using DWORD = std::uint32_t;
using LONGLONG = std::int64_t;
using ULONGLONG = std::uint64_t;
using BOOL = std::int32_t;
using BYTE = std::uint8_t;
using WCHAR = wchar_t;
using LPWSTR = wchar_t*;
using LPCWSTR = const wchar_t*;
using LONG_PTR = std::intptr_t;

inline constexpr BOOL TRUE = 1;
inline constexpr BOOL FALSE = 0;
inline constexpr DWORD INFINITE = 0xFFFFFFFFu;

constexpr HRESULT MakeHResult(std::uint32_t bits) { return static_cast<HRESULT>(bits); }
[[nodiscard]] constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
[[nodiscard]] constexpr bool FAILED(HRESULT hr) { return hr < 0; }

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = MakeHResult(0x80004001);
inline constexpr HRESULT E_NOINTERFACE = MakeHResult(0x80004002);
inline constexpr HRESULT E_POINTER = MakeHResult(0x80004003);
inline constexpr HRESULT E_ABORT = MakeHResult(0x80004004);
inline constexpr HRESULT E_FAIL = MakeHResult(0x80004005);
inline constexpr HRESULT E_UNEXPECTED = MakeHResult(0x8000FFFF);
inline constexpr HRESULT E_OUTOFMEMORY = MakeHResult(0x8007000E);
inline constexpr HRESULT E_INVALIDARG = MakeHResult(0x80070057);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = MakeHResult(0x80040110);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = MakeHResult(0x80040154);
inline constexpr HRESULT CO_E_NOTINITIALIZED = MakeHResult(0x800401F0);
inline constexpr HRESULT STG_E_INVALIDFUNCTION = MakeHResult(0x80030001);
inline constexpr HRESULT STG_E_INVALIDPOINTER = MakeHResult(0x80030009);
inline constexpr HRESULT STG_E_SEEKERROR = MakeHResult(0x80030019);
inline constexpr HRESULT STG_E_READFAULT = MakeHResult(0x8003001E);
// Our own: the file under an open source changed (cut short, or written
// over in place) while it was read. Beside FLUVORA_E_PICTURE_TOO_LARGE and
// the undecodable-stream codes (platform/dshow/errors.h, 0x8004F001-3) in the
// range of the program's own codes; here because the stream adapter,
// which knows no DirectShow, answers it.
inline constexpr HRESULT FLUVORA_E_FILE_CHANGED = MakeHResult(0x8004F004);

// Memory handed across interfaces (media types, pin identifiers): whoever
// receives it frees it with CoTaskMemFree.
inline void* CoTaskMemAlloc(std::size_t size) { return std::malloc(size ? size : 1); }
inline void CoTaskMemFree(void* p) { std::free(p); }

// A 16-byte identifier laid out as COM lays it out.
struct GUID {
  std::uint32_t Data1;
  std::uint16_t Data2;
  std::uint16_t Data3;
  std::uint8_t Data4[8];
};
using IID = GUID;
using CLSID = GUID;
using REFGUID = const GUID&;
using REFIID = const GUID&;
using REFCLSID = const GUID&;

[[nodiscard]] constexpr bool IsEqualGUID(REFGUID a, REFGUID b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i)
    if (a.Data4[i] != b.Data4[i]) return false;
  return true;
}
constexpr bool operator==(REFGUID a, REFGUID b) { return IsEqualGUID(a, b); }

inline constexpr GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

struct IUnknown {
  static constexpr GUID IID = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
  using Base = void;

  // Returns S_OK with one reference added, or E_NOINTERFACE with *ppv null;
  // E_POINTER when ppv is null.
  virtual HRESULT QueryInterface(REFIID riid, void** ppv) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  ~IUnknown() = default;
};
inline constexpr GUID IID_IUnknown = IUnknown::IID;

// Counted smart pointer for COM objects: AddRef on copy, Release on reset.
template <class T>
class TComPtr {
 public:
  TComPtr() = default;
  TComPtr(std::nullptr_t) {}
  // Takes a new reference on p.
  explicit TComPtr(T* p) : FPtr(p) {
    if (FPtr) FPtr->AddRef();
  }
  TComPtr(const TComPtr& o) : TComPtr(o.FPtr) {}
  TComPtr(TComPtr&& o) noexcept : FPtr(std::exchange(o.FPtr, nullptr)) {}
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  TComPtr(const TComPtr<U>& o) : TComPtr(static_cast<T*>(o.Get())) {}
  ~TComPtr() { Reset(); }

  TComPtr& operator=(TComPtr o) noexcept {
    std::swap(FPtr, o.FPtr);
    return *this;
  }

  // Adopts a reference the caller already owns (no AddRef).
  static TComPtr Adopt(T* p) {
    TComPtr r;
    r.FPtr = p;
    return r;
  }
  // Gives the reference away to the caller (no Release).
  [[nodiscard]] T* Detach() { return std::exchange(FPtr, nullptr); }
  // Hands the reference to an output parameter with one reference added.
  void CopyTo(T** out) const {
    *out = FPtr;
    if (FPtr) FPtr->AddRef();
  }
  void Reset() {
    if (T* p = std::exchange(FPtr, nullptr)) p->Release();
  }
  // Releases what is held and exposes the slot for an output parameter.
  T** Put() {
    Reset();
    return &FPtr;
  }
  void** PutVoid() { return reinterpret_cast<void**>(Put()); }

  T* Get() const { return FPtr; }
  T* operator->() const { return FPtr; }
  T& operator*() const { return *FPtr; }
  explicit operator bool() const { return FPtr != nullptr; }
  bool operator==(const TComPtr& o) const { return FPtr == o.FPtr; }

  // QueryInterface for U; null when the object does not have it.
  template <class U>
  TComPtr<U> As() const {
    TComPtr<U> r;
    if (FPtr) FPtr->QueryInterface(U::IID, r.PutVoid());
    return r;
  }

 private:
  T* FPtr = nullptr;
};

template <class T>
TComPtr<T> ComPtrFrom(T* p) { return TComPtr<T>(p); }

namespace com_detail {
// Walks an interface's chain of bases looking for riid.
template <class Self, class I>
bool FindInChain(Self* self, REFIID riid, void** ppv) {
  if constexpr (std::is_void_v<I>) {
    return false;
  } else {
    if (IsEqualGUID(riid, I::IID)) {
      *ppv = static_cast<I*>(self);
      return true;
    }
    if constexpr (!std::is_same_v<typename I::Base, IUnknown>)
      return FindInChain<Self, typename I::Base>(self, riid, ppv);
    return false;
  }
}
template <class First, class...>
struct FirstOf {
  using Type = First;
};
}  // namespace com_detail

// A reference-counted object implementing the interfaces Is...: the count is
// 0 after construction and the object deletes itself when a Release brings it
// back to 0. QueryInterface answers each listed interface, every base of it,
// and IUnknown (the identity is the first interface's IUnknown).
// Derived classes add interfaces beyond the list by overriding
// QueryInterfaceExtra.
template <class... Is>
class TInterfacedObject : public Is... {
 public:
  TInterfacedObject() = default;
  TInterfacedObject(const TInterfacedObject&) = delete;
  TInterfacedObject& operator=(const TInterfacedObject&) = delete;

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (IsEqualGUID(riid, IID_IUnknown)) {
      *ppv = Identity();
    } else if (!(com_detail::FindInChain<TInterfacedObject, Is>(this, riid, ppv) || ...)) {
      if (HRESULT hr = QueryInterfaceExtra(riid, ppv); hr != S_OK) {
        *ppv = nullptr;
        return hr;
      }
      return S_OK;  // QueryInterfaceExtra added its own reference
    }
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return FRefCount.fetch_add(1, std::memory_order_relaxed) + 1; }
  ULONG Release() override {
    const ULONG left = FRefCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) LastReleased();
    return left;
  }

  // The object's IUnknown identity (no reference added).
  IUnknown* Identity() {
    return static_cast<IUnknown*>(static_cast<typename com_detail::FirstOf<Is...>::Type*>(this));
  }
  ULONG RefCount() const { return FRefCount.load(std::memory_order_relaxed); }

 protected:
  virtual ~TInterfacedObject() = default;
  // Hook for interfaces the object serves through other pointers; must add
  // the reference itself. Answers E_NOINTERFACE by default.
  virtual HRESULT QueryInterfaceExtra(REFIID, void**) { return E_NOINTERFACE; }
  // Runs when a Release brings the count to 0: deletes the object. An
  // object whose destruction may have to wait for a thread of its own can
  // have another thread delete it instead; nothing reaches it any more.
  virtual void LastReleased() { delete this; }

 private:
  std::atomic<ULONG> FRefCount{0};
};
