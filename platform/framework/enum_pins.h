// TBCEnumPins: IEnumPins over a TBCBaseFilter's GetPinCount/GetPin. The
// enumerator holds a reference on its filter and reads the pins by position
// with the filter's lock held, so a filter that adds pins (a parser on
// connection) is seen as it is at each call. Pins handed out carry a
// reference (on the filter). Threads: any; the position is guarded by the
// filter's lock.
#pragma once

#include "platform/com/com.h"
#include "platform/dshow/filter_interfaces.h"
#include "platform/framework/base_filter.h"

class TBCEnumPins final : public TInterfacedObject<IEnumPins> {
 public:
  explicit TBCEnumPins(TBCBaseFilter* filter, int position = 0);

  // S_OK when count pins were returned, S_FALSE when fewer; E_POINTER for a
  // null pins, E_INVALIDARG for count > 1 with a null fetched.
  HRESULT Next(ULONG count, IPin** pins, ULONG* fetched) override;
  // S_FALSE when fewer than count pins were left to skip.
  HRESULT Skip(ULONG count) override;
  HRESULT Reset() override;
  HRESULT Clone(IEnumPins** clone) override;

 private:
  TComPtr<TBCBaseFilter> FFilter;
  int FPosition;  // guarded by the filter's lock
};
