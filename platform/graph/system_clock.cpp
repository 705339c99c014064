#include "platform/graph/system_clock.h"

#include <chrono>

REFERENCE_TIME TSystemClock::Now() {
  // steady_clock is CLOCK_MONOTONIC on Linux: unaffected by wall-clock steps.
  const auto since = std::chrono::steady_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::duration<REFERENCE_TIME, std::ratio<1, UNITS>>>(since).count();
}

HRESULT TSystemClock::GetTime(REFERENCE_TIME* time) {
  if (!time) return E_POINTER;
  *time = Now();
  return S_OK;
}
