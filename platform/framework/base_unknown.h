// Reference counting shared by the filter and pin base classes: the
// non-delegating IUnknown of an object that may be aggregated, and the
// macro that routes an interface's IUnknown slots to it.
//
// An object derives from TBCUnknown and from its COM interfaces, puts
// FLUVORA_DECLARE_IUNKNOWN in its class body once (it overrides the IUnknown
// slots of every interface base at once) and overrides
// NonDelegatingQueryInterface to answer its interfaces. IUnknown calls go to
// the outer object when there is one, else to the non-delegating methods,
// which subclasses may override (a pin forwards its counting to its filter; a
// source filter drops its pin's hold on it).
//
// Threads: any. The count is atomic; nothing here locks.
#pragma once

#include <atomic>
#include <string>

#include "platform/com/com.h"

class INonDelegatingUnknown {
 public:
  virtual HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) = 0;
  virtual ULONG NonDelegatingAddRef() = 0;
  virtual ULONG NonDelegatingRelease() = 0;

 protected:
  ~INonDelegatingUnknown() = default;
};

class TBCUnknown : public INonDelegatingUnknown {
 public:
  // outer: the aggregating object, not counted (it owns us); null when none.
  TBCUnknown(const wchar_t* objectName, IUnknown* outer);
  TBCUnknown(const TBCUnknown&) = delete;
  TBCUnknown& operator=(const TBCUnknown&) = delete;
  virtual ~TBCUnknown() = default;

  // E_NOINTERFACE with *ppv null for everything; E_POINTER for a null ppv.
  // Subclasses answer their interfaces and IUnknown before calling this.
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  // The count is 0 after construction.
  ULONG NonDelegatingAddRef() override;
  // Returns the new count; deletes the object when it reaches 0.
  ULONG NonDelegatingRelease() override;

  // Where the IUnknown slots go: the outer object, else the methods above.
  HRESULT OwnerQueryInterface(REFIID riid, void** ppv);
  ULONG OwnerAddRef();
  ULONG OwnerRelease();

  IUnknown* GetOwner() const { return FOuter; }
  const std::wstring& ObjectName() const { return FObjectName; }
  ULONG RefCount() const { return FRefCount.load(std::memory_order_relaxed); }

 private:
  std::atomic<ULONG> FRefCount{0};
  IUnknown* const FOuter;
  const std::wstring FObjectName;  // for diagnostics only
};

// Stores unk in *ppv with one reference added; S_OK.
inline HRESULT GetInterface(IUnknown* unk, void** ppv) {
  unk->AddRef();
  *ppv = unk;
  return S_OK;
}

#define FLUVORA_DECLARE_IUNKNOWN                                                                   \
  HRESULT QueryInterface(REFIID riid, void** ppv) override { return OwnerQueryInterface(riid, ppv); } \
  ULONG AddRef() override { return OwnerAddRef(); }                                                \
  ULONG Release() override { return OwnerRelease(); }
