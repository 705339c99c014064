// Seeking while the graph plays against its clock, plain and through the
// compressed forward-only source (where going back means restarting the
// inflater): forward to the middle, then back near the start. After each
// seek the first picture shown is the one at (or just after) the target,
// with the tool's pixels, and playback then runs to its end.
#include <string>

#include <gtest/gtest.h>

#include "tests/platform/graph/playback_harness.h"

namespace {

using namespace std::chrono_literals;

const std::string kSeekable[] = {"clip.mpg", "clip.ts", "clip.avi", "clip.mp4", "clip.mkv"};

class PlaybackSeekTest : public ::testing::TestWithParam<std::tuple<std::string, bool>> {
 protected:
  // Waits until a picture of media time `media` or later has been shown
  // (times are relative to the segment, which starts at segmentStart).
  void WaitForMediaTime(REFERENCE_TIME segmentStart, REFERENCE_TIME media) {
    const long at = FGraph.Sink().WaitForFrame(
        FMark, [&](const TRecordedFrame& f) { return segmentStart + f.Time >= media; }, 10s);
    ASSERT_GE(at, 0) << "no picture reached " << media;
  }

  // Seeks to target and checks the first picture shown after the seek.
  void SeekAndCheck(const TReferenceDecode& ref, REFERENCE_TIME target) {
    LONGLONG current = target;
    ASSERT_EQ(FGraph.Seeking()->SetPositions(&current, AM_SEEKING_AbsolutePositioning, nullptr,
                                             AM_SEEKING_NoPositioning),
              S_OK);
    // The flush is over once SetPositions returns: every picture from here
    // on comes from the new segment. (The target's own picture may already
    // be on screen by then, shown while the graph waited to run again; the
    // one checked is then the next, decoded from it and from the run-up
    // whose unreferenced pictures were skipped, so a wrong skip shows here
    // too.)
    FMark = FGraph.Sink().FrameCount();
    LONGLONG position = 0;
    EXPECT_EQ(FGraph.Seeking()->GetCurrentPosition(&position), S_OK);
    EXPECT_NEAR(position, target, 500 * MILLISECONDS);

    const long at = FGraph.Sink().WaitForFrame(FMark, [](const TRecordedFrame&) { return true; }, 10s);
    ASSERT_GE(at, 0) << "nothing shown after the seek to " << target;
    const TRecordedFrame first = FGraph.Sink().Frames()[static_cast<std::size_t>(at)];
    // Pictures before the target (decoded from the key frame on) are not
    // shown; the first one shown is within half a second of it.
    EXPECT_GE(first.Time, -40 * MILLISECONDS);
    EXPECT_LE(first.Time, 500 * MILLISECONDS) << "after the seek to " << target;
    const long k = ReferenceFrameAt(ref, target + first.Time);
    ASSERT_GE(k, 0) << "no picture of the file at " << target + first.Time;
    const auto& expected = ref.Frames[static_cast<std::size_t>(k)];
    ASSERT_EQ(first.Pixels.size(), expected.size());
    ASSERT_EQ(first.Layout, ref.Layout);
    EXPECT_EQ(MeanAbsolutePictureDifference(ref.Layout, first.Pixels.data(), expected.data(), expected.size()), 0.0)
        << "picture " << k << " differs from the tool's";
  }

  TPlaybackGraph FGraph;
  std::size_t FMark = 0;
};

TEST_P(PlaybackSeekTest, SeeksWhilePlayingLandAtTheTargetAndPlaybackCompletes) {
  const auto& [file, compressed] = GetParam();
  const TReferenceDecode& ref = CachedReference(file);
  ASSERT_FALSE(ref.Frames.empty());

  ASSERT_EQ(FGraph.Open(TestMediaPath(file), compressed), S_OK);
  ASSERT_EQ(FGraph.Control()->Run(), S_OK);
  ASSERT_NO_FATAL_FAILURE(WaitForMediaTime(0, 300 * MILLISECONDS));

  const REFERENCE_TIME middle = ref.Duration / 2;
  ASSERT_NO_FATAL_FAILURE(SeekAndCheck(ref, middle));
  ASSERT_NO_FATAL_FAILURE(WaitForMediaTime(middle, middle + 200 * MILLISECONDS));

  ASSERT_NO_FATAL_FAILURE(SeekAndCheck(ref, 500 * MILLISECONDS));

  const TGraphEvent end = FGraph.WaitForEnd(20s);
  ASSERT_EQ(end.Code, EC_COMPLETE) << "param1 " << std::hex << end.Param1;
  LONGLONG position = 0, duration = 0;
  EXPECT_EQ(FGraph.Seeking()->GetDuration(&duration), S_OK);
  EXPECT_EQ(FGraph.Seeking()->GetCurrentPosition(&position), S_OK);
  EXPECT_EQ(position, duration);
}

INSTANTIATE_TEST_SUITE_P(Corpus, PlaybackSeekTest,
                         ::testing::Combine(::testing::ValuesIn(kSeekable), ::testing::Bool()),
                         TPlaybackCaseNamer());

}  // namespace
