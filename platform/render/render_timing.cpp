/*
 * Holds the state that renderers schedule against and puts their threads to sleep until that state
 * or the clock moves. A state change edits the fields under FMutex, advances FChanges and notifies
 * once the lock is released. The waits compare FChanges with the value they first saw, so a change
 * made just before the sleep is not lost. A caller reads the generation once and passes it to its
 * waits, which fail as soon as a stop or flush has advanced it.
 */
#include "platform/render/render_timing.h"

#include <algorithm>
#include <chrono>
#include <cmath>

void TRenderTiming::Stop() {
  {
    TLock lock(FMutex);
    FState = State_Stopped;
    FEndOfStream = false;
    FNeedsPreroll = true;
    ++FGeneration;
    ++FChanges;
  }
  FChanged.notify_all();
}

void TRenderTiming::Pause() {
  {
    TLock lock(FMutex);
    FState = State_Paused;
    ++FChanges;
  }
  FChanged.notify_all();
}

void TRenderTiming::Run(REFERENCE_TIME start) {
  {
    TLock lock(FMutex);
    FState = State_Running;
    // Set under the same lock as the state, so a waiter that sees Running also sees the start that
    // belongs to it.
    FStart = start;
    ++FChanges;
  }
  FChanged.notify_all();
}

void TRenderTiming::SetClock(IReferenceClock* clock) {
  TComPtr<IReferenceClock> old;
  {
    TLock lock(FMutex);
    old = std::exchange(FClock, TComPtr<IReferenceClock>(clock));
    ++FChanges;
  }
  FChanged.notify_all();
  // `old` is released here, outside the lock.
}

void TRenderTiming::SetRate(double rate) {
  {
    TLock lock(FMutex);
    const double taken = rate > 0 ? rate : 1.0;
    if (taken == FRate) return;  // the same rate: nobody's wait changes
    FRate = taken;
    ++FChanges;
  }
  FChanged.notify_all();
}

// At rate 1 the times pass through untouched.
REFERENCE_TIME TRenderTiming::StreamTimeOf(const TLock&, REFERENCE_TIME mediaTime) const {
  if (FRate == 1.0) return mediaTime;
  // At rate 2 a media time of 30,000,000 (3 s) gives 15,000,000. Rounding to the nearest unit
  // means a trip there and back may be off slightly: 3 becomes 2, then 4.
  return std::llround(static_cast<double>(mediaTime) / FRate);
}

REFERENCE_TIME TRenderTiming::MediaTimeOf(const TLock&, REFERENCE_TIME streamTime) const {
  if (FRate == 1.0) return streamTime;
  return std::llround(static_cast<double>(streamTime) * FRate);
}

void TRenderTiming::BeginFlush() {
  {
    TLock lock(FMutex);
    FFlushing = true;
    FEndOfStream = false;
    FNeedsPreroll = true;
    ++FGeneration;
    ++FChanges;
  }
  FChanged.notify_all();
}

void TRenderTiming::EndFlush() {
  {
    TLock lock(FMutex);
    FFlushing = false;
    ++FChanges;
  }
  FChanged.notify_all();
}

bool TRenderTiming::Aborted(const TLock&, std::uint64_t gen) const {
  return gen != FGeneration || FFlushing || FState == State_Stopped;
}

bool TRenderTiming::ClockTime(const TLock&, REFERENCE_TIME* now) const {
  return FClock && SUCCEEDED(FClock->GetTime(now));
}

bool TRenderTiming::WaitUntil(TLock& lock, std::uint64_t gen, REFERENCE_TIME deadline) {
  if (Aborted(lock, gen)) return false;
  const std::uint64_t seen = FChanges;
  REFERENCE_TIME now = 0;
  // Paused, without a clock or with a failing one, no time limit applies and only a change ends
  // the wait.
  const bool timed = FState == State_Running && ClockTime(lock, &now);
  if (timed && now >= deadline) return true;
  if (timed) {
    // A deadline 2 s away still sleeps just 50 ms, so true can come back before the deadline and
    // callers must loop.
    const REFERENCE_TIME slice = std::min(deadline - now, kMaxWaitSlice);
    // Round up so that a wake-up finds the deadline reached, not 99 us short.
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds((slice + 9) / 10);
    while (FChanges == seen && lock.WaitUntil(FChanged, until)) {
    }
  } else {
    while (FChanges == seen) lock.Wait(FChanged);
  }
  return !Aborted(lock, gen);
}

bool TRenderTiming::WaitForChange(TLock& lock, std::uint64_t gen) {
  if (Aborted(lock, gen)) return false;
  const std::uint64_t seen = FChanges;
  while (FChanges == seen) lock.Wait(FChanged);
  return !Aborted(lock, gen);
}

bool TRenderTiming::WaitForChangeUntil(TLock& lock, std::chrono::steady_clock::time_point until) {
  const std::uint64_t seen = FChanges;
  // The count is compared again after a timeout, since a change may land while the lock is being
  // retaken.
  while (FChanges == seen)
    if (!lock.WaitUntil(FChanged, until)) return FChanges != seen;
  return true;
}

bool TRenderTiming::WaitForStreamTime(TLock& lock, std::uint64_t gen, REFERENCE_TIME streamTime) {
  for (;;) {
    if (Aborted(lock, gen)) return false;
    if (FState == State_Running) {
      REFERENCE_TIME now = 0;
      if (!ClockTime(lock, &now) || now >= FStart + streamTime) return true;
    }
    // The sum is worked out anew on each pass because a Run during the wait may have moved FStart.
    if (!WaitUntil(lock, gen, FStart + streamTime)) return false;
  }
}
