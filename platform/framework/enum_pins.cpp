/*
 * Hands out a filter's pins in position order. Each method takes the filter's lock, which keeps
 * the pin count, the pin lookup and the enumerator's position consistent with one another during a
 * call.
 */
#include "platform/framework/enum_pins.h"

#include <algorithm>
#include <new>

#include "platform/framework/base_pin.h"

TBCEnumPins::TBCEnumPins(TBCBaseFilter* filter, int position) : FFilter(filter), FPosition(position) {}

HRESULT TBCEnumPins::Next(ULONG count, IPin** pins, ULONG* fetched) {
  if (!pins) return E_POINTER;
  if (count > 1 && !fetched) return E_INVALIDARG;
  ULONG got = 0;
  {
    TBCAutoLock lock(*FFilter->FLock);
    while (got < count && FPosition < FFilter->GetPinCount()) {
      TBCBasePin* pin = FFilter->GetPin(FPosition++);
      // A null pin uses up its position but not a slot in pins, so the returned array has no gaps.
      if (!pin) continue;
      pins[got] = pin;
      pin->AddRef();
      ++got;
    }
  }
  if (fetched) *fetched = got;
  return got == count ? S_OK : S_FALSE;
}

HRESULT TBCEnumPins::Skip(ULONG count) {
  TBCAutoLock lock(*FFilter->FLock);
  const int left = FFilter->GetPinCount() - FPosition;
  // Example: with 3 pins and position 1, Skip(5) finds 2 left, moves to 3 and returns S_FALSE.
  // Testing left <= 0 first keeps a negative value from becoming a huge ULONG.
  if (left <= 0 || static_cast<ULONG>(left) < count) {
    FPosition = std::max(FPosition, FFilter->GetPinCount());
    return S_FALSE;
  }
  FPosition += static_cast<int>(count);
  return S_OK;
}

HRESULT TBCEnumPins::Reset() {
  TBCAutoLock lock(*FFilter->FLock);
  FPosition = 0;
  return S_OK;
}

HRESULT TBCEnumPins::Clone(IEnumPins** clone) {
  if (!clone) return E_POINTER;
  TBCAutoLock lock(*FFilter->FLock);
  auto* e = new (std::nothrow) TBCEnumPins(FFilter.Get(), FPosition);
  if (!e) {
    *clone = nullptr;
    return E_OUTOFMEMORY;
  }
  e->AddRef();
  *clone = e;
  return S_OK;
}
