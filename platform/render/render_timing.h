// The state both renderers schedule against: filter state, the stream's
// start time (IMediaFilter::Run), the graph clock, the segment's playback
// rate (a sample's segment-relative media time t is due at stream time
// t / rate; its data, stretched upstream, lasts its span / rate), flushing,
// end of stream,
// and a generation that every Stop and BeginFlush advances so that a wait
// begun before them ends at once, even if the renderer has already been
// paused or the flush ended by the time the waiter wakes.
//
// Threads: the graph thread calls Stop/Pause/Run/SetClock; the upstream
// streaming thread calls BeginFlush/EndFlush and waits (Receive,
// EndOfStream); the audio output's thread reads the state for its pull.
// Locks: FMutex guards everything here and, by the audio renderer's choice,
// its ring buffer too (one lock, one condition: the pull, Receive and
// EndOfStream wait on each other's progress). FMutex is taken after the
// filter lock and the audio device lock, never before them. The clock's
// GetTime is called with FMutex held: clocks are leaves that take no lock of
// ours and call nothing back. The fields carry FMutex's annotation; the
// queries below want it held (REQUIRES) and take the held lock as well, so
// that a call without one does not compile on any compiler.
// docs/lock_order.md places FMutex in the audio and video chains.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>

#include "platform/com/com.h"
#include "platform/com/mutex.h"
#include "platform/dshow/dshow.h"

class TRenderTiming {
 public:
  // The guard every caller holds FMutex with: TLock lock(timing.Mutex()).
  using TLock = TMutexLock;

  // Each wait is re-evaluated at least this often, so a clock that is
  // slewed or swapped while a frame waits is followed.
  static constexpr REFERENCE_TIME kMaxWaitSlice = 50 * MILLISECONDS;

  TMutex& Mutex() const RETURN_CAPABILITY(FMutex) { return FMutex; }

  // State changes; each wakes every waiter. Stop advances the generation
  // and clears the end-of-stream mark.
  void Stop();
  void Pause();
  void Run(REFERENCE_TIME start);
  void SetClock(IReferenceClock* clock);
  // The rate of the segment that starts (NewSegment, streaming thread);
  // 1 until the first. A rate that is not positive counts as 1.
  void SetRate(double rate);
  // BeginFlush advances the generation and clears the end-of-stream mark;
  // until EndFlush every wait is aborted.
  void BeginFlush();
  void EndFlush();
  // Wakes every waiter: the renderer changed something they wait for.
  void NotifyAll(const TLock&) REQUIRES(FMutex) {
    ++FChanges;
    FChanged.notify_all();
  }

  // The queries below take the held lock as proof.
  std::uint64_t Generation(const TLock&) const REQUIRES(FMutex) { return FGeneration; }
  // Stopped, flushing, or stopped/flushed since gen was read.
  bool Aborted(const TLock&, std::uint64_t gen) const REQUIRES(FMutex);
  FILTER_STATE State(const TLock&) const REQUIRES(FMutex) { return FState; }
  REFERENCE_TIME StartTime(const TLock&) const REQUIRES(FMutex) { return FStart; }
  bool HasClock(const TLock&) const REQUIRES(FMutex) { return static_cast<bool>(FClock); }
  IReferenceClock* Clock(const TLock&) const REQUIRES(FMutex) { return FClock.Get(); }
  double Rate(const TLock&) const REQUIRES(FMutex) { return FRate; }
  // A sample's media time as stream time (t / rate), and back.
  REFERENCE_TIME StreamTimeOf(const TLock&, REFERENCE_TIME mediaTime) const REQUIRES(FMutex);
  REFERENCE_TIME MediaTimeOf(const TLock&, REFERENCE_TIME streamTime) const REQUIRES(FMutex);
  // False without a clock (or when it fails).
  bool ClockTime(const TLock&, REFERENCE_TIME* now) const REQUIRES(FMutex);

  // Set by EndOfStream, cleared by Stop and BeginFlush.
  // Both setters wake every waiter: a graph waiting for the renderer to be
  // ready to run (WaitUntil below) looks at them.
  bool EndOfStream(const TLock&) const REQUIRES(FMutex) { return FEndOfStream; }
  void SetEndOfStream(const TLock& lock) REQUIRES(FMutex) {
    FEndOfStream = true;
    NotifyAll(lock);
  }
  // True from Stop or BeginFlush until the renderer shows something again:
  // a pause then presents the first picture that arrives.
  bool NeedsPreroll(const TLock&) const REQUIRES(FMutex) { return FNeedsPreroll; }
  void SetPrerolled(const TLock& lock) REQUIRES(FMutex) {
    FNeedsPreroll = false;
    NotifyAll(lock);
  }

  // Waits for any state change or notification, or until the clock reads
  // `deadline` when running with a clock. True unless aborted; the caller
  // looks at the state again either way.
  bool WaitUntil(TLock& lock, std::uint64_t gen, REFERENCE_TIME deadline) REQUIRES(FMutex);
  // Waits for any state change or notification. True unless aborted.
  bool WaitForChange(TLock& lock, std::uint64_t gen) REQUIRES(FMutex);
  // Waits for any state change or notification until the steady clock
  // reads `until`, never aborted (a stop or a flush is a change too).
  // False once the time is up.
  bool WaitForChangeUntil(TLock& lock, std::chrono::steady_clock::time_point until) REQUIRES(FMutex);
  // Holds while paused; while running, waits until the clock reads
  // start + streamTime (at once without a clock). True when there, false
  // when aborted.
  bool WaitForStreamTime(TLock& lock, std::uint64_t gen, REFERENCE_TIME streamTime) REQUIRES(FMutex);

  std::condition_variable& Changed() { return FChanged; }

 private:
  mutable TMutex FMutex;
  std::condition_variable FChanged;
  FILTER_STATE FState GUARDED_BY(FMutex) = State_Stopped;
  REFERENCE_TIME FStart GUARDED_BY(FMutex) = 0;
  double FRate GUARDED_BY(FMutex) = 1.0;
  TComPtr<IReferenceClock> FClock GUARDED_BY(FMutex);
  bool FFlushing GUARDED_BY(FMutex) = false;
  bool FEndOfStream GUARDED_BY(FMutex) = false;
  bool FNeedsPreroll GUARDED_BY(FMutex) = true;
  std::uint64_t FGeneration GUARDED_BY(FMutex) = 0;
  // Counts notifications, so WaitForChange sees one it slept through.
  std::uint64_t FChanges GUARDED_BY(FMutex) = 0;
};
