// The renderers' pure pieces: gain mapping and mixing, the PCM ring, the
// audio clock's slaving, where the heard sound stands, and the frame
// decision.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "platform/render/audio_clock.h"
#include "platform/render/frame_schedule.h"
#include "platform/render/pcm_mix.h"
#include "platform/render/pcm_ring_buffer.h"
#include "platform/render/playout_point.h"

TEST(PcmMix, VolumeMapsHundredthsOfADecibelToAmplitude) {
  struct Row {
    LONG Volume;
    float Amplitude;
  };
  for (const Row& row : {Row{-10000, 0.0f}, Row{-20000, 0.0f}, Row{0, 1.0f}, Row{500, 1.0f}, Row{-2000, 0.1f},
                         Row{-4000, 0.01f}, Row{-600, 0.501187f}, Row{-9999, 1.00115e-5f}}) {
    SCOPED_TRACE(row.Volume);
    EXPECT_NEAR(VolumeToAmplitude(row.Volume), row.Amplitude, row.Amplitude * 1e-4f);
  }
}

TEST(PcmMix, MixingScalesRoundsAndLeavesFullVolumeUntouched) {
  const std::vector<std::int16_t> input = {1000, -1000, 32767, -32768, 15, -15, 7, 0};
  struct Row {
    LONG Volume, Balance;
    std::vector<std::int16_t> Expected;  // stereo pairs: L, R
  };
  const Row rows[] = {
      {0, 0, input},                                             // bit-exact
      {-10000, 0, {0, 0, 0, 0, 0, 0, 0, 0}},                     // silent
      {-2000, 0, {100, -100, 3277, -3277, 2, -2, 1, 0}},          // 0.1, rounded to nearest
      {0, 10000, {0, -1000, 0, -32768, 0, -15, 0, 0}},            // all the way right: left silent
      {0, -2000, {1000, -100, 32767, -3277, 15, -2, 7, 0}},       // left of centre: right at 0.1
      {-2000, 2000, {10, -100, 328, -3277, 0, -2, 0, 0}},         // both: left at 0.01
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.Volume << "/" << row.Balance);
    std::vector<std::int16_t> samples = input;
    MixPcm16(samples.data(), samples.size() / 2, 2, GainsFor(row.Volume, row.Balance, 2));
    EXPECT_EQ(samples, row.Expected);
  }
  // Balance means nothing to mono: only the volume applies.
  std::vector<std::int16_t> mono = {1000, -1000};
  MixPcm16(mono.data(), 2, 1, GainsFor(-2000, 10000, 1));
  EXPECT_EQ(mono, (std::vector<std::int16_t>{100, -100}));
}

TEST(PcmRingBuffer, WrapsAroundKeepingOrderAndIsBounded) {
  TPcmRingBuffer ring(10);
  std::vector<std::uint8_t> data(16);
  std::iota(data.begin(), data.end(), 1);
  EXPECT_EQ(ring.Write(data.data(), 7), 7u);
  std::uint8_t out[16] = {};
  EXPECT_EQ(ring.Read(out, 5), 5u);
  EXPECT_EQ(std::vector<std::uint8_t>(out, out + 5), (std::vector<std::uint8_t>{1, 2, 3, 4, 5}));
  // 2 held, 8 free: a write of 9 is cut to 8 and wraps the end of the store.
  EXPECT_EQ(ring.Write(data.data() + 7, 9), 8u);
  EXPECT_EQ(ring.Free(), 0u);
  EXPECT_EQ(ring.Write(data.data(), 1), 0u);
  EXPECT_EQ(ring.Read(out, 16), 10u);
  EXPECT_EQ(std::vector<std::uint8_t>(out, out + 10), (std::vector<std::uint8_t>{6, 7, 8, 9, 10, 11, 12, 13, 14, 15}));
  EXPECT_TRUE(ring.Empty());
  // Silence and discarding reads.
  EXPECT_EQ(ring.Write(data.data(), 3), 3u);
  EXPECT_EQ(ring.Write(nullptr, 2), 2u);
  EXPECT_EQ(ring.Read(nullptr, 2), 2u);
  EXPECT_EQ(ring.Read(out, 3), 3u);
  EXPECT_EQ(std::vector<std::uint8_t>(out, out + 3), (std::vector<std::uint8_t>{3, 0, 0}));
}

TEST(AudioClock, FollowsSystemTimeUntilSyncedThenSlewsAndNeverRunsBackwards) {
  REFERENCE_TIME system = 1'000'000;
  TComPtr<TAudioClock> clock(new TAudioClock([&] { return system; }));
  EXPECT_EQ(clock->Now(), 1'000'000);
  system += 5 * MILLISECONDS;
  EXPECT_EQ(clock->Now(), 1'000'000 + 5 * MILLISECONDS);  // nothing played: the system's pace

  // The audio is 8 ms ahead: a share of it is taken per sync, converging.
  const REFERENCE_TIME start = clock->Now();
  clock->SyncTo(start + 8 * MILLISECONDS);
  const REFERENCE_TIME once = clock->Now();
  EXPECT_GT(once, start);
  EXPECT_LT(once, start + 8 * MILLISECONDS);
  for (int i = 0; i < 60; ++i) clock->SyncTo(start + 8 * MILLISECONDS);
  EXPECT_NEAR(static_cast<double>(clock->Now()), static_cast<double>(start + 8 * MILLISECONDS), 100.0);

  // A large difference is taken at once, forward...
  clock->SyncTo(clock->Now() + 2 * UNITS);
  const REFERENCE_TIME jumped = clock->Now();
  EXPECT_NEAR(static_cast<double>(jumped), static_cast<double>(start + 8 * MILLISECONDS + 2 * UNITS), 100.0);
  // ...and backward only as a hold: the clock stands until the system
  // time has caught up, then runs on from there.
  clock->SyncTo(jumped - UNITS);
  EXPECT_EQ(clock->Now(), jumped);
  system += UNITS / 2;
  EXPECT_EQ(clock->Now(), jumped);
  system += UNITS;
  EXPECT_EQ(clock->Now(), jumped + UNITS / 2);

  REFERENCE_TIME viaInterface = 0;
  EXPECT_EQ(clock->GetTime(&viaInterface), S_OK);
  EXPECT_EQ(viaInterface, jumped + UNITS / 2);
  EXPECT_EQ(clock->GetTime(nullptr), E_POINTER);
}

TEST(FrameSchedule, WaitsPresentsOrDrops) {
  constexpr REFERENCE_TIME ms = MILLISECONDS;
  struct Row {
    const char* Name;
    REFERENCE_TIME Now, Due, Duration;
    std::optional<REFERENCE_TIME> LastShown;
    TFrameAction Expected;
  };
  const Row rows[] = {
      {"early", 100 * ms, 101 * ms, 40 * ms, 0, TFrameAction::Wait},
      {"on time", 100 * ms, 100 * ms, 40 * ms, 60 * ms, TFrameAction::Present},
      {"a little late", 140 * ms, 100 * ms, 0, 90 * ms, TFrameAction::Present},
      {"late", 141 * ms, 100 * ms, 0, 90 * ms, TFrameAction::Drop},
      {"late but within a long frame", 180 * ms, 100 * ms, 100 * ms, 90 * ms, TFrameAction::Present},
      {"late, nothing shown yet", 900 * ms, 100 * ms, 40 * ms, std::nullopt, TFrameAction::Present},
      {"late, picture stood still too long", 900 * ms, 100 * ms, 40 * ms, 400 * ms, TFrameAction::Present},
      {"late, picture recent", 900 * ms, 100 * ms, 40 * ms, 401 * ms, TFrameAction::Drop},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    EXPECT_EQ(DecideFrame(row.Now, row.Due, row.Duration, row.LastShown), row.Expected);
  }
}

TEST(PlayoutPoint, TheHeardPositionLagsThePullByTheQueuedPcmTheDeviceAndTheLead) {
  constexpr REFERENCE_TIME ms = MILLISECONDS;
  // 48 kHz stereo: 4 bytes a frame, 192 bytes a millisecond. A pull at
  // 1000 ms of a buffer of 960 frames (20 ms) whose first frame of sound has
  // stream time 5000 ms.
  struct Row {
    const char* What;
    std::size_t QueuedBytes;
    REFERENCE_TIME DeviceLatency;
    std::size_t Lead;
    bool Resumed;
    REFERENCE_TIME Now;
    std::optional<REFERENCE_TIME> Heard;  // stream time heard at Now
  };
  const Row rows[] = {
      {"nothing ahead: heard as pulled", 0, 0, 0, false, 1000 * ms, 5000 * ms},
      {"and it runs with the clock", 0, 0, 0, false, 1010 * ms, 5010 * ms},
      {"SDL's buffer of 1024 frames ahead", 4096, 0, 0, false, 1030 * ms, 5030 * ms - 213'333},
      {"the device's delay on top", 4096, 15 * ms, 0, false, 1030 * ms, 5015 * ms - 213'333},
      {"queued bytes only whole frames", 4099, 0, 0, false, 1030 * ms, 5030 * ms - 213'333},
      {"before the buffer: the sound before it", 1920, 0, 0, false, 1005 * ms, 4995 * ms},
      {"a resumed run: nothing before its first frame", 1920, 0, 0, true, 1005 * ms, std::nullopt},
      {"a resumed run, once it is heard", 1920, 0, 0, true, 1015 * ms, 5005 * ms},
      {"silence in front of the first frame", 0, 5 * ms, 480, true, 1012 * ms, std::nullopt},
      {"after the lead", 0, 5 * ms, 480, true, 1016 * ms, 5001 * ms},
      {"past the buffer's end it stands at its end", 1920, 0, 0, false, 1100 * ms, 5020 * ms},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.What);
    TPullRecord record;
    record.PulledAt = 1000 * ms;
    record.FirstStreamTime = 5000 * ms;
    record.LeadFrames = row.Lead;
    record.Frames = 960;
    record.QueuedBytes = row.QueuedBytes;
    record.DeviceLatency = row.DeviceLatency;
    record.Resumed = row.Resumed;
    record.Rate = 48000;
    record.BytesPerFrame = 4;
    const std::optional<TPlayoutPoint> point = HeardAt(record, row.Now);
    ASSERT_EQ(point.has_value(), row.Heard.has_value());
    if (!point) continue;
    EXPECT_EQ(point->At, row.Now);
    EXPECT_NEAR(static_cast<double>(point->StreamTime), static_cast<double>(*row.Heard), 1.0);
  }
  TPullRecord empty;
  empty.Rate = 48000;
  empty.BytesPerFrame = 4;
  EXPECT_FALSE(HeardAt(empty, 0));  // no sound in the buffer
}
