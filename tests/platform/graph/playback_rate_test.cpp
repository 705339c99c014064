// Playing the corpus clip (a 440 Hz tone under a counter picture, made by
// the ffmpeg tool) through the real graph at 2x and 0.5x against the clock:
// every picture is shown, the position runs at the rate (it stays between
// the media times of the pictures shown around the moment it is read, not
// a fraction or a multiple of them), the sound the renderer plays lasts
// 1/rate of the media, and the run ends on EC_COMPLETE.
#include <gtest/gtest.h>

#include "tests/platform/graph/playback_harness.h"

namespace {

using namespace std::chrono_literals;

class PlaybackRateTest : public ::testing::TestWithParam<double> {};

TEST_P(PlaybackRateTest, PlaysAtTheRateWithEveryPictureAndStretchedSound) {
  const double rate = GetParam();
  const TReferenceDecode& ref = CachedReference("clip.mp4");
  TPlaybackGraph graph;
  ASSERT_EQ(graph.Open(TestMediaPath("clip.mp4"), false), S_OK);
  ASSERT_EQ(graph.Seeking()->SetRate(rate), S_OK);
  ASSERT_EQ(graph.Control()->Run(), S_OK);

  // The position against the pictures the renderer presents: a picture of
  // media time t is due at stream time t / rate, so once it is shown the
  // position is at least t; and a picture shown after the reading was due
  // no more than the renderer's lateness bound (40 ms of stream time)
  // before it was shown, so the reading is at most its time plus that.
  const long at = graph.Sink().WaitForFrame(0, [](const TRecordedFrame& f) { return f.Time >= UNITS; }, 20s);
  ASSERT_GE(at, 0);
  const REFERENCE_TIME shownBefore = graph.Sink().Frames()[static_cast<std::size_t>(at)].Time;
  LONGLONG position = 0;
  ASSERT_EQ(graph.Seeking()->GetCurrentPosition(&position), S_OK);
  const std::size_t mark = graph.Sink().FrameCount();
  const long after = graph.Sink().WaitForFrame(mark, [](const TRecordedFrame&) { return true; }, 20s);
  ASSERT_GE(after, 0);
  const REFERENCE_TIME shownAfter = graph.Sink().Frames()[static_cast<std::size_t>(after)].Time;
  EXPECT_GE(position, shownBefore - MILLISECONDS);
  EXPECT_LE(position, shownAfter + static_cast<REFERENCE_TIME>(40 * MILLISECONDS * rate) + MILLISECONDS);
  double now = 0;
  ASSERT_EQ(graph.Seeking()->GetRate(&now), S_OK);
  EXPECT_EQ(now, rate);

  const TGraphEvent end = graph.WaitForEnd(60s);
  ASSERT_EQ(end.Code, EC_COMPLETE) << "param1 " << std::hex << end.Param1;
  const auto frames = graph.Sink().Frames();
  EXPECT_EQ(frames.size(), ref.Frames.size());
  for (std::size_t i = 0; i < frames.size() && i < ref.FrameTimes.size(); ++i)
    ASSERT_NEAR(frames[i].Time, ref.FrameTimes[i], MILLISECONDS) << "media times stay the file's, picture " << i;
  // The sound: the media's frames / rate, within 40 ms of the media.
  ASSERT_TRUE(graph.HasAudioRenderer());
  const double played = static_cast<double>(graph.AudioFramesPlayed());
  const double expected = static_cast<double>(ref.AudioFrames) / rate;
  EXPECT_NEAR(played, expected, 0.04 * 44100 / rate);
}

INSTANTIATE_TEST_SUITE_P(Rates, PlaybackRateTest, ::testing::Values(2.0, 0.5),
                         [](const ::testing::TestParamInfo<double>& info) {
                           return info.param == 2.0 ? std::string("Double") : std::string("Half");
                         });

}  // namespace
