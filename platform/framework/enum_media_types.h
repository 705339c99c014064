// TBCEnumMediaTypes: IEnumMediaTypes over a TBCBasePin's GetMediaType. For
// each position it resets a record (all zero except bFixedSizeSamples with
// all 32 bits set and lSampleSize 1), asks the pin to fill it, and stops at
// the first answer other than S_OK. Types handed out are CreateMediaType
// copies that the caller frees with DeleteMediaType.
//
// Threads: any. The enumerator holds a reference on the pin (its filter)
// and guards its position with its own mutex; GetMediaType is called with
// no lock held (a pin whose types change locks for itself).
#pragma once


#include "platform/com/com.h"
#include "platform/com/mutex.h"
#include "platform/dshow/filter_interfaces.h"
#include "platform/framework/base_pin.h"

class TBCEnumMediaTypes final : public TInterfacedObject<IEnumMediaTypes> {
 public:
  explicit TBCEnumMediaTypes(TBCBasePin* pin, int position = 0);

  // S_OK when count types were returned, S_FALSE when fewer; E_POINTER for
  // a null types, E_INVALIDARG for count > 1 with a null fetched.
  HRESULT Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) override;
  // S_FALSE when fewer than count types were left to skip.
  HRESULT Skip(ULONG count) override;
  HRESULT Reset() override;
  HRESULT Clone(IEnumMediaTypes** clone) override;

  // The record the pin is given for each position.
  static void ResetRecord(AM_MEDIA_TYPE& mt);

 private:
  TComPtr<TBCBasePin> FPin;
  TMutex FMutex;
  int FPosition GUARDED_BY(FMutex);
};
