/*
 * Turns clock readings into stream time and media time, with arithmetic that depends on the order
 * of calls. Freeze stores where the stream stood, RunStart subtracts that from the next start, and
 * Started must then record the start before a running StreamTime means anything.
 */
#include "platform/graph/graph_timeline.h"

#include <algorithm>
#include <cmath>

#include "platform/graph/system_clock.h"

REFERENCE_TIME TGraphTimeline::StreamTime(FILTER_STATE state, IReferenceClock* clock) const {
  switch (state) {
    case State_Running:
      return clock ? std::max<REFERENCE_TIME>(0, ClockTime(clock) - FStart) : 0;
    case State_Paused:
      return FFrozen;
    default:
      return 0;
  }
}

REFERENCE_TIME TGraphTimeline::MediaTime(FILTER_STATE state, IReferenceClock* clock) const {
  return MediaTimeAt(StreamTime(state, clock));
}

REFERENCE_TIME TGraphTimeline::MediaTimeAt(REFERENCE_TIME streamTime) const {
  if (FRate == 1.0) return FSegmentStart + streamTime;
  return FSegmentStart + std::llround(static_cast<double>(streamTime) * FRate);
}

// Needs the state before the pause; from State_Paused it stores FFrozen again unchanged.
void TGraphTimeline::Freeze(FILTER_STATE from, IReferenceClock* clock) { FFrozen = StreamTime(from, clock); }

REFERENCE_TIME TGraphTimeline::RunStart(IReferenceClock* clock, REFERENCE_TIME latency) const {
  // With the clock at 1000 ms, latency 80 and 300 frozen, the start is 780, so at 1080 the stream
  // time reads 300 again.
  return clock ? ClockTime(clock) + latency - FFrozen : 0;
}

void TGraphTimeline::NewSegment(REFERENCE_TIME start) {
  FSegmentStart = start;
  FFrozen = 0;
}

REFERENCE_TIME TGraphTimeline::Clamp(REFERENCE_TIME media, LONGLONG duration) {
  media = std::max<REFERENCE_TIME>(media, 0);
  return duration >= 0 ? std::min<REFERENCE_TIME>(media, duration) : media;
}

REFERENCE_TIME TGraphTimeline::ClockTime(IReferenceClock* clock) {
  REFERENCE_TIME now = 0;
  if (clock && SUCCEEDED(clock->GetTime(&now))) return now;
  return TSystemClock::Now();
}
