/*
 * Walks a pin's media types by position, asking the pin afresh at each step instead of keeping a
 * list. Next and Skip read the position under the mutex, call the pin unlocked, then store the
 * advanced position, and Clone starts a second enumerator at the current one.
 */
#include "platform/framework/enum_media_types.h"

#include <new>

#include "platform/dshow/media_type.h"

TBCEnumMediaTypes::TBCEnumMediaTypes(TBCBasePin* pin, int position) : FPin(pin), FPosition(position) {}

void TBCEnumMediaTypes::ResetRecord(AM_MEDIA_TYPE& mt) {
  mt = AM_MEDIA_TYPE{};
  mt.bFixedSizeSamples = static_cast<BOOL>(0xFFFFFFFFu);
  mt.lSampleSize = 1;
}

HRESULT TBCEnumMediaTypes::Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) {
  if (!types) return E_POINTER;
  if (count > 1 && !fetched) return E_INVALIDARG;
  ULONG got = 0;
  HRESULT result = S_OK;
  while (got < count) {
    int position = 0;
    {
      TMutexLock lock(FMutex);
      position = FPosition;
    }
    TMediaType record;
    ResetRecord(record);
    // The position has not moved yet, so after a refusal or a failed copy the next call asks for
    // the same type again.
    if (FPin->GetMediaType(position, &record) != S_OK) break;
    AM_MEDIA_TYPE* copy = CreateMediaType(&record);
    if (!copy) {
      result = E_OUTOFMEMORY;
      break;
    }
    types[got++] = copy;
    TMutexLock lock(FMutex);
    FPosition = position + 1;
  }
  if (fetched) *fetched = got;
  // Running out of memory is reported only when nothing was fetched. With 2 of 3 types copied the
  // answer is S_FALSE, and the caller still owns those 2.
  if (FAILED(result) && got == 0) return result;
  return got == count ? S_OK : S_FALSE;
}

HRESULT TBCEnumMediaTypes::Skip(ULONG count) {
  for (ULONG i = 0; i < count; ++i) {
    int position = 0;
    {
      TMutexLock lock(FMutex);
      position = FPosition;
    }
    TMediaType record;
    ResetRecord(record);
    if (FPin->GetMediaType(position, &record) != S_OK) return S_FALSE;
    TMutexLock lock(FMutex);
    FPosition = position + 1;
  }
  return S_OK;
}

HRESULT TBCEnumMediaTypes::Reset() {
  TMutexLock lock(FMutex);
  FPosition = 0;
  return S_OK;
}

HRESULT TBCEnumMediaTypes::Clone(IEnumMediaTypes** clone) {
  if (!clone) return E_POINTER;
  int position = 0;
  {
    TMutexLock lock(FMutex);
    position = FPosition;
  }
  auto* e = new (std::nothrow) TBCEnumMediaTypes(FPin.Get(), position);
  if (!e) {
    *clone = nullptr;
    return E_OUTOFMEMORY;
  }
  e->AddRef();
  *clone = e;
  return S_OK;
}
