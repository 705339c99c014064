/*
 * Adds an adjustable offset to a monotonic time source and hands out the sum, holding the last
 * value returned whenever a correction would turn the reading back.
 */
#include "platform/render/audio_clock.h"

#include <chrono>

REFERENCE_TIME MonotonicTime() {
  const auto since = std::chrono::steady_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::duration<REFERENCE_TIME, std::ratio<1, UNITS>>>(since).count();
}

TAudioClock::TAudioClock(TTimeSource systemTime) : FSystemTime(std::move(systemTime)) {}

HRESULT TAudioClock::GetTime(REFERENCE_TIME* time) {
  if (!time) return E_POINTER;
  *time = Now();
  return S_OK;
}

REFERENCE_TIME TAudioClock::Now() {
  const REFERENCE_TIME system = FSystemTime();
  TMutexLock lock(FMutex);
  REFERENCE_TIME now = system + FOffset;
  if (FHasLast && now < FLast) now = FLast;
  FLast = now;
  FHasLast = true;
  return now;
}

void TAudioClock::SyncTo(REFERENCE_TIME ideal) {
  const REFERENCE_TIME system = FSystemTime();
  TMutexLock lock(FMutex);
  const REFERENCE_TIME error = ideal - (system + FOffset);
  // An error of 80 ms moves the offset by 10 ms, one of 200 ms by the full 200. Integer division
  // leaves errors below 8 units uncorrected.
  if (error > kSnapLimit || error < -kSnapLimit)
    FOffset += error;
  else
    FOffset += error / kSlewDivisor;
}
