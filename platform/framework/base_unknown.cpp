/*
 * Keeps an object's reference count and picks who answers its IUnknown calls: the outer object if
 * it has one, otherwise the object's own virtual methods.
 */
#include "platform/framework/base_unknown.h"

TBCUnknown::TBCUnknown(const wchar_t* objectName, IUnknown* outer)
    : FOuter(outer), FObjectName(objectName ? objectName : L"") {}

HRESULT TBCUnknown::NonDelegatingQueryInterface(REFIID, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  return E_NOINTERFACE;
}

ULONG TBCUnknown::NonDelegatingAddRef() { return FRefCount.fetch_add(1, std::memory_order_relaxed) + 1; }

ULONG TBCUnknown::NonDelegatingRelease() {
  // Release ordering publishes this thread's writes and acquire lets the last releaser see
  // everyone else's before deleting. The increment can be relaxed because it publishes nothing.
  const ULONG left = FRefCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) delete this;
  return left;
}

HRESULT TBCUnknown::OwnerQueryInterface(REFIID riid, void** ppv) {
  return FOuter ? FOuter->QueryInterface(riid, ppv) : NonDelegatingQueryInterface(riid, ppv);
}

ULONG TBCUnknown::OwnerAddRef() { return FOuter ? FOuter->AddRef() : NonDelegatingAddRef(); }

ULONG TBCUnknown::OwnerRelease() { return FOuter ? FOuter->Release() : NonDelegatingRelease(); }
