// The graph's position arithmetic: stream and media time in each state,
// the freeze of a pause, new segments (a seek, a stop, the seeker leaving),
// the start time of a run, the clamp to the media, and that the clock is
// read only when an answer depends on it.
#include "platform/graph/graph_timeline.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/graph/system_clock.h"

namespace {

// Checks TGraphTimeline against clocks whose time, failure and read count the test controls. The
// main test is a table: each case replays its steps on a new timeline through Apply, then asks for
// the stream time, the media time and the start of a run, using a separate clock set to the case's
// time. Counting reads on that clock shows whether an answer consulted it. Two further tests cover
// a clock that returns an error and the clamp of a position to the media's duration.
class TScriptedClock final : public TInterfacedObject<IReferenceClock> {
 public:
  HRESULT GetTime(REFERENCE_TIME* time) override {
    // Counted before the failure check, so a failed attempt is a read too; the fallback test
    // relies on this.
    ++Reads;
    if (FAILED(Fail)) return Fail;
    *time = Now;
    return S_OK;
  }
  REFERENCE_TIME Now = 0;
  HRESULT Fail = S_OK;
  int Reads = 0;
};

// One thing that happens to the timeline; At is the clock time it happens
// at (ignored by the steps that read no clock), Value the start time or the
// segment start it sets.
struct TStep {
  // Kind decides which other fields matter: Freeze uses From and At, Start and Segment use Value,
  // and Stop uses none.
  enum TKind { Freeze, Start, Stop, Segment } Kind;
  FILTER_STATE From = State_Stopped;
  REFERENCE_TIME At = 0;
  REFERENCE_TIME Value = 0;
};

// After StartAt(UNITS), freezing from State_Running at 4 * UNITS holds the stream time at 3 *
// UNITS. From State_Stopped it holds 0, whatever the clock says.
TStep FreezeFrom(FILTER_STATE from, REFERENCE_TIME at) { return {TStep::Freeze, from, at, 0}; }
TStep StartAt(REFERENCE_TIME start) { return {TStep::Start, State_Stopped, 0, start}; }
TStep Stop() { return {TStep::Stop, State_Stopped, 0, 0}; }
TStep NewSegment(REFERENCE_TIME start) { return {TStep::Segment, State_Stopped, 0, start}; }

void Apply(TGraphTimeline& timeline, const TStep& step) {
  // Every step has its own clock, so reads made while freezing do not enter the count a case
  // checks later.
  auto clock = ComPtrFrom(new TScriptedClock());
  clock->Now = step.At;
  switch (step.Kind) {
    case TStep::Freeze:
      timeline.Freeze(step.From, clock.Get());
      break;
    case TStep::Start:
      timeline.Started(step.Value);
      break;
    case TStep::Stop:
      timeline.Stopped();
      break;
    case TStep::Segment:
      timeline.NewSegment(step.Value);
      break;
  }
}

struct TTimeCase {
  std::string Name;
  std::vector<TStep> Steps;
  FILTER_STATE State;                 // the state asked about
  std::optional<REFERENCE_TIME> Now;  // the clock's time; none: no clock
  // Stream counts from 0 within a segment, and Media is the segment start plus Stream: a segment
  // at 7 * UNITS with 2 * UNITS streamed gives 9 * UNITS.
  REFERENCE_TIME Stream;
  REFERENCE_TIME Media;
  // Equals the clock time plus the latency, less any frozen stream time, or 0 without a clock.
  // Paused at 3 * UNITS with the clock at 9 * UNITS, it is 6 * UNITS + L.
  REFERENCE_TIME RunStart;  // where a run from here would start
  int Reads;                // clock reads the stream time takes
};

constexpr REFERENCE_TIME L = TGraphTimeline::RunLatency;

TEST(GraphTimeline, StreamAndMediaTimeInEachState) {
  // In the case that pauses and runs again, the second start is 10 * UNITS + L - 3 * UNITS, set
  // back by the 3 * UNITS already streamed. With the clock at 11 * UNITS + L, the difference is 4
  // * UNITS, so the stream goes on instead of restarting at 0.
  const std::vector<TTimeCase> cases = {
      {"new, stopped", {}, State_Stopped, 5 * UNITS, 0, 0, 5 * UNITS + L, 0},
      {"new, no clock", {}, State_Running, std::nullopt, 0, 0, 0, 0},
      {"running: clock time since the start", {StartAt(UNITS)}, State_Running, 4 * UNITS, 3 * UNITS, 3 * UNITS,
       4 * UNITS + L, 1},
      {"running before the start: never negative", {StartAt(UNITS)}, State_Running, UNITS / 2, 0, 0,
       UNITS / 2 + L, 1},
      {"running without a clock: 0", {NewSegment(7 * UNITS), StartAt(UNITS)}, State_Running, std::nullopt, 0,
       7 * UNITS, 0, 0},
      {"running after a seek: the segment start plus the stream time", {NewSegment(7 * UNITS), StartAt(UNITS)},
       State_Running, 3 * UNITS, 2 * UNITS, 9 * UNITS, 3 * UNITS + L, 1},
      {"paused from running: frozen where it stood, the clock unread",
       {StartAt(UNITS), FreezeFrom(State_Running, 4 * UNITS)}, State_Paused, 9 * UNITS, 3 * UNITS, 3 * UNITS,
       6 * UNITS + L, 0},
      {"paused from stopped: frozen at 0", {FreezeFrom(State_Stopped, 4 * UNITS)}, State_Paused, 9 * UNITS, 0, 0,
       9 * UNITS + L, 0},
      {"paused then run again: goes on from the frozen time",
       {StartAt(0), FreezeFrom(State_Running, 3 * UNITS), StartAt(10 * UNITS + L - 3 * UNITS)}, State_Running,
       10 * UNITS + L + UNITS, 4 * UNITS, 4 * UNITS, 11 * UNITS + 2 * L - 3 * UNITS, 1},
      {"paused, no clock: the frozen time; a run starts at 0", {StartAt(0), FreezeFrom(State_Running, 3 * UNITS)}, State_Paused,
       std::nullopt, 3 * UNITS, 3 * UNITS, 0, 0},
      {"a seek while paused: stream time back at 0",
       {StartAt(0), FreezeFrom(State_Running, 3 * UNITS), NewSegment(20 * UNITS)}, State_Paused, 9 * UNITS, 0,
       20 * UNITS, 9 * UNITS + L, 0},
      {"stopped: 0, the segment start kept until the seeker is repositioned",
       {NewSegment(5 * UNITS), StartAt(0), FreezeFrom(State_Running, 3 * UNITS), Stop()}, State_Stopped, 9 * UNITS,
       0, 5 * UNITS, 9 * UNITS + L, 0},
      {"stopped and repositioned where it stopped",
       {NewSegment(5 * UNITS), StartAt(0), FreezeFrom(State_Running, 3 * UNITS), Stop(), NewSegment(8 * UNITS)},
       State_Stopped, 9 * UNITS, 0, 8 * UNITS, 9 * UNITS + L, 0},
      {"the seeker left: the next media starts at its beginning",
       {NewSegment(7 * UNITS), StartAt(0), FreezeFrom(State_Running, 2 * UNITS), NewSegment(0)}, State_Paused,
       9 * UNITS, 0, 0, 9 * UNITS + L, 0},
  };
  for (const TTimeCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TGraphTimeline timeline;
    for (const TStep& step : c.Steps) Apply(timeline, step);
    // Stays null when the case has no time, and that null is what the timeline receives as "no
    // clock".
    TComPtr<TScriptedClock> clock;
    if (c.Now) {
      clock = ComPtrFrom(new TScriptedClock());
      clock->Now = *c.Now;
    }
    EXPECT_EQ(timeline.StreamTime(c.State, clock.Get()), c.Stream);
    if (clock) {
      // Must be checked before the calls below, which are handed the same clock and could add
      // reads of their own.
      EXPECT_EQ(clock->Reads, c.Reads);
    }
    EXPECT_EQ(timeline.MediaTime(c.State, clock.Get()), c.Media);
    EXPECT_EQ(timeline.RunStart(clock.Get()), c.RunStart);
  }
}

TEST(GraphTimeline, ClockThatCannotBeReadFallsBackToTheSystemClock) {
  auto clock = ComPtrFrom(new TScriptedClock());
  clock->Now = 1;
  clock->Fail = E_FAIL;
  const REFERENCE_TIME before = TSystemClock::Now();
  const REFERENCE_TIME read = TGraphTimeline::ClockTime(clock.Get());
  // The fallback value cannot be known exactly, so it is bracketed by system clock readings taken
  // before and after it.
  EXPECT_GE(read, before);
  EXPECT_LE(read, TSystemClock::Now());
  EXPECT_EQ(clock->Reads, 1);

  TGraphTimeline timeline;
  // The start is a system clock time, on the same scale as the fallback, so the stream time must
  // lie between 0 and the time elapsed since then.
  timeline.Started(before);
  const REFERENCE_TIME stream = timeline.StreamTime(State_Running, clock.Get());
  const REFERENCE_TIME after = TSystemClock::Now();
  EXPECT_GE(stream, 0);
  EXPECT_LE(stream, after - before);
}

TEST(GraphTimeline, ClampKeepsAPositionInsideTheMedia) {
  struct TClampCase {
    REFERENCE_TIME Media;
    LONGLONG Duration;  // negative: unknown
    REFERENCE_TIME Position;
  };
  // A negative position becomes 0 even when the duration is unknown, while 3 * UNITS is then left
  // alone. With a duration of 10 * UNITS, 12 * UNITS is cut to 10 * UNITS. A duration of 0 counts
  // as known, so UNITS becomes 0.
  const TClampCase cases[] = {
      {-UNITS, -1, 0},          {-UNITS, 10 * UNITS, 0},        {3 * UNITS, -1, 3 * UNITS},
      {3 * UNITS, 10 * UNITS, 3 * UNITS}, {12 * UNITS, 10 * UNITS, 10 * UNITS}, {UNITS, 0, 0},
  };
  for (const TClampCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "media " << c.Media << " duration " << c.Duration);
    EXPECT_EQ(TGraphTimeline::Clamp(c.Media, c.Duration), c.Position);
  }
}

}  // namespace
