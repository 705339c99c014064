// The graph's own reference clock: CLOCK_MONOTONIC in 100 ns units. The
// graph manager uses it when no renderer in the graph offers a clock of its
// own; CLSID_SystemClock makes one through CoCreateInstance.
//
// Threads: any thread may call GetTime; the object holds no state to guard.
#pragma once

#include "platform/com/com.h"
#include "platform/dshow/dshow.h"

class TSystemClock final : public TInterfacedObject<IReferenceClock> {
 public:
  HRESULT GetTime(REFERENCE_TIME* time) override;

  // The same reading without an object, for code that only needs "now".
  static REFERENCE_TIME Now();
};
