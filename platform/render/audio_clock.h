// The audio renderer's reference clock: the system's monotonic time plus an
// offset that the audio output pulls, a little at a time, toward the time
// that the samples actually heard imply. While nothing plays (paused,
// starved, no device) the offset stays put and the clock runs on with the
// system time, so it neither stops nor jumps across a pause.
//
// It is a COM object of its own rather than an interface of the renderer
// filter, so that the graph and every filter holding it as their sync
// source do not keep the renderer alive, and the renderer holding it does
// not hold itself.
//
// Threads: GetTime/Now from any thread (graph, streaming, the output's
// callback); SyncTo from the output's callback thread, under the audio
// renderer's audio lock (lock order: audio lock -> FMutex). FMutex is a
// leaf: nothing is called while it is held.
#pragma once

#include <functional>

#include "platform/com/com.h"
#include "platform/com/mutex.h"
#include "platform/dshow/dshow.h"

// CLOCK_MONOTONIC in 100 ns units.
[[nodiscard]] REFERENCE_TIME MonotonicTime();

class TAudioClock final : public TInterfacedObject<IReferenceClock> {
 public:
  using TTimeSource = std::function<REFERENCE_TIME()>;

  // Differences larger than this are taken at once instead of slewed.
  static constexpr REFERENCE_TIME kSnapLimit = 100 * MILLISECONDS;
  // The share of the remaining difference corrected by one SyncTo.
  static constexpr int kSlewDivisor = 8;

  // systemTime: the underlying monotonic time (tests pass a scripted one).
  explicit TAudioClock(TTimeSource systemTime = MonotonicTime);

  HRESULT GetTime(REFERENCE_TIME* time) override;
  // Never less than any value returned before.
  REFERENCE_TIME Now();
  // `ideal` is what the clock should read at this instant according to the
  // audio being heard. A backward correction holds the clock (it never runs
  // backwards) until the system time has caught up.
  void SyncTo(REFERENCE_TIME ideal);

 private:
  const TTimeSource FSystemTime;
  TMutex FMutex;  // last in the audio chain of docs/lock_order.md
  REFERENCE_TIME FOffset GUARDED_BY(FMutex) = 0;  // clock - system time
  REFERENCE_TIME FLast GUARDED_BY(FMutex) = 0;    // the latest value handed out
  bool FHasLast GUARDED_BY(FMutex) = false;
};
