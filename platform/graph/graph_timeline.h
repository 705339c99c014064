// TGraphTimeline: the graph manager's position arithmetic. Media time is
// the segment start (the media time the seeker was last positioned at) plus
// the stream time times the playback rate (at 2x a second of stream time
// covers two of media). Stream time is clock time minus the run's start time
// while the graph runs, frozen where it stood while paused, and 0 when
// stopped and after every new segment: a seek, a stop (which repositions
// the seeker where it stopped), and the seeker leaving the graph, which
// puts the segment start back to 0 since the next seeker's media starts at
// its own beginning. A run goes on from the frozen stream time.
//
// The graph's state stays the manager's: each question takes the state the
// answer is for, and the clock (null when the graph runs without one),
// which is read only when the answer depends on it.
//
// Threads and locks: it has no lock and takes none. Its owner guards it
// with its own lock (TFilterGraphManager::FLock); the clock it reads locks
// only itself.
#pragma once

#include "platform/dshow/filter_interfaces.h"
#include "platform/dshow/types.h"

class TGraphTimeline {
 public:
  // Delay between a Run and stream time 0, so that the filters have started
  // before their first sample is due. It covers an audio device's buffer
  // (typically 20-40 ms) plus a thread wake-up: with less, the first sound
  // after a start or a seek is already late when the device first pulls and
  // is trimmed away.
  // A run from the paused graph starts sooner once every renderer holds
  // its first sample (TFilterGraphManager asks them, waiting for them no
  // longer than ReadyWaitLimit): after the largest lead a renderer names,
  // plus ReadyRunMargin for the run's own calls into the filters. The
  // limit is longer than RunLatency on purpose: a picture that takes
  // longer to decode (an exact seek far from its key frame) is shown the
  // moment it comes while the graph still waits, and the sound starts with
  // it rather than ahead of it.
  static constexpr REFERENCE_TIME RunLatency = 80 * MILLISECONDS;
  static constexpr REFERENCE_TIME ReadyRunMargin = 5 * MILLISECONDS;
  static constexpr REFERENCE_TIME ReadyWaitLimit = 250 * MILLISECONDS;

  // Running: the clock time since the start, never negative (0 without a
  // clock). Paused: the frozen stream time. Stopped: 0.
  REFERENCE_TIME StreamTime(FILTER_STATE state, IReferenceClock* clock) const;
  // The segment start plus StreamTime at the rate.
  REFERENCE_TIME MediaTime(FILTER_STATE state, IReferenceClock* clock) const;
  // The segment start plus a stream time at the rate.
  REFERENCE_TIME MediaTimeAt(REFERENCE_TIME streamTime) const;
  // The segment start plus a sample's own (segment-relative media) time:
  // the latest sample a renderer presented, when the graph runs without a
  // clock.
  REFERENCE_TIME MediaTimeOfSample(REFERENCE_TIME sampleTime) const { return FSegmentStart + sampleTime; }

  // The graph pauses from state: the stream time freezes where it stands.
  void Freeze(FILTER_STATE from, IReferenceClock* clock);
  // The clock time a run is to start at: latency from now, less the
  // frozen stream time, so that the stream goes on from there. 0 without a
  // clock.
  REFERENCE_TIME RunStart(IReferenceClock* clock, REFERENCE_TIME latency = RunLatency) const;
  // The filters run with stream time 0 at clock time start.
  void Started(REFERENCE_TIME start) { FStart = start; }
  // The filters stopped: stream time is back at 0.
  void Stopped() { FFrozen = 0; }
  // Stream time 0 is now media time start.
  void NewSegment(REFERENCE_TIME start);
  // The rate the segments play at from the next NewSegment on (the seeker
  // delivers its next segment at it); 1 until set.
  void SetRate(double rate) { FRate = rate; }
  double Rate() const { return FRate; }

  // A media time as a position: never negative, never past a known
  // duration (a negative duration is unknown).
  static REFERENCE_TIME Clamp(REFERENCE_TIME media, LONGLONG duration);
  // The clock's time, or the system clock's when it cannot be read.
  static REFERENCE_TIME ClockTime(IReferenceClock* clock);

 private:
  REFERENCE_TIME FStart = 0;         // clock time of stream time 0 while running
  REFERENCE_TIME FFrozen = 0;        // stream time while paused; 0 while stopped
  REFERENCE_TIME FSegmentStart = 0;  // media time of stream time 0
  double FRate = 1.0;                // media time per stream time
};
