// Every corpus file, plain and through the compressed forward-only source,
// played to its end without a clock: the pictures, their times and the
// amount of sound that reach the renderers are what the ffmpeg tool decodes
// from the same file, and every byte the source served is the file's.
#include <string>

#include <gtest/gtest.h>

#include "tests/platform/graph/playback_harness.h"

namespace {

using namespace std::chrono_literals;

const std::string kCorpus[] = {
    "clip.mpg", "clip.ts",        "clip.avi",       "clip.mp4",      "clip.mkv",
    "tone.wav", "tone.mp3",       "video_only.mp4", "audio_only.m4a", "truncated.mpg",
};

class PlaybackCorpusTest : public ::testing::TestWithParam<std::tuple<std::string, bool>> {};

TEST_P(PlaybackCorpusTest, PlaysToTheEndAsTheFfmpegToolDecodes) {
  const auto& [file, compressed] = GetParam();
  const TReferenceDecode& ref = CachedReference(file);

  TPlaybackGraph graph;
  ASSERT_EQ(graph.Open(TestMediaPath(file), compressed), S_OK);
  ASSERT_EQ(graph.DisableClock(), S_OK);
  ASSERT_EQ(graph.Control()->Run(), S_OK);
  const TGraphEvent end = graph.WaitForEnd(60s);
  ASSERT_EQ(end.Code, EC_COMPLETE) << "param1 " << std::hex << end.Param1;

  // At the end the position is the duration.
  LONGLONG position = 0, duration = 0;
  EXPECT_EQ(graph.Seeking()->GetDuration(&duration), S_OK);
  EXPECT_EQ(graph.Seeking()->GetCurrentPosition(&position), S_OK);
  EXPECT_EQ(position, duration);
  if (ref.Duration > 0) {
    EXPECT_NEAR(duration, ref.Duration, 50 * MILLISECONDS);
  }

  // Pictures: as many as the tool decodes, each at the tool's time with the
  // tool's pixels, in the layout the decoder and renderer agreed on (the
  // codec's own YUV where the clip has it; else the same conversion to
  // BGRA).
  EXPECT_EQ(graph.VideoConnected(), !ref.Frames.empty());
  const auto frames = graph.Sink().Frames();
  ASSERT_EQ(frames.size(), ref.Frames.size());
  LONGLONG shown = 0, dropped = 0;
  graph.VideoStatistics(&shown, &dropped);
  EXPECT_EQ(shown, static_cast<LONGLONG>(frames.size()));
  EXPECT_EQ(dropped, 0);
  std::size_t timeMismatches = 0, pictureMismatches = 0;
  double worstDifference = 0;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    ASSERT_EQ(frames[i].Width, ref.Width);
    ASSERT_EQ(frames[i].Height, ref.Height);
    ASSERT_EQ(frames[i].Layout, ref.Layout);
    ASSERT_EQ(frames[i].Pixels.size(), ref.Frames[i].size());
    if (std::llabs(frames[i].Time - ref.FrameTimes[i]) > MILLISECONDS) {
      if (timeMismatches++ == 0)
        ADD_FAILURE() << "frame " << i << " at " << frames[i].Time << ", the tool's at " << ref.FrameTimes[i];
    }
    const double difference =
        MeanAbsolutePictureDifference(ref.Layout, frames[i].Pixels.data(), ref.Frames[i].data(), ref.Frames[i].size());
    worstDifference = std::max(worstDifference, difference);
    if (difference > 0) ++pictureMismatches;
  }
  EXPECT_EQ(timeMismatches, 0u);
  EXPECT_EQ(pictureMismatches, 0u) << "worst mean difference " << worstDifference;

  // Sound: exactly as many sample frames as the tool decodes, which trims
  // what the container marks as encoder delay and padding.
  EXPECT_EQ(graph.HasAudioRenderer(), ref.HasAudio);
  if (ref.HasAudio) {
    EXPECT_GT(ref.AudioFrames, 0);
    EXPECT_EQ(graph.AudioFramesPlayed(), ref.AudioFrames);
  }

  // Bytes: each one served is the file's byte at its offset, and the
  // reading got to the end of the file.
  const auto& served = graph.Served();
  EXPECT_GT(served.Total.load(), 0);
  EXPECT_EQ(served.Mismatched.load(), 0);
  EXPECT_EQ(served.BeyondEnd.load(), 0);
  EXPECT_EQ(served.HighestEnd.load(), static_cast<std::int64_t>(graph.FileBytes().size()));
}

INSTANTIATE_TEST_SUITE_P(Corpus, PlaybackCorpusTest,
                         ::testing::Combine(::testing::ValuesIn(kCorpus), ::testing::Bool()), TPlaybackCaseNamer());

}  // namespace
