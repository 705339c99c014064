// The graph over real media as a whole: clearing it in the middle of
// playback lets go of every thread and of the file, and real-time playback
// against the clock takes about as long as the clip.
#include <unistd.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "tests/platform/graph/playback_harness.h"

namespace {

using namespace std::chrono_literals;

class PlaybackClearTest : public ::testing::TestWithParam<bool> {
 protected:
  void TearDown() override {
    if (!FPath.empty()) std::remove(FPath.c_str());
  }
  std::string FPath;
};

TEST_P(PlaybackClearTest, ClearingWhilePlayingReleasesThreadsAndTheFile) {
  const bool compressed = GetParam();
  FPath = ::testing::TempDir() + "fluvora_clear_" + std::to_string(::getpid()) + "_clip.mp4";
  ASSERT_NO_FATAL_FAILURE(WriteWholeFile(FPath, ReadWholeFile(TestMediaPath("clip.mp4"))));

  // One full build and clear first, so that whatever the libraries start
  // once per process is already running when the baseline is taken.
  {
    TPlaybackGraph warmUp;
    ASSERT_EQ(warmUp.Open(FPath, compressed), S_OK);
    ASSERT_EQ(warmUp.Control()->Run(), S_OK);
    ASSERT_GE(warmUp.Sink().WaitForFrame(0, [](const TRecordedFrame&) { return true; }, 10s), 0);
  }
  const int baseline = LiveThreadCount();
  ASSERT_TRUE(CanWriteLock(FPath));

  TPlaybackGraph graph;
  ASSERT_EQ(graph.Open(FPath, compressed), S_OK);
  ASSERT_EQ(graph.Control()->Run(), S_OK);
  ASSERT_GE(graph.Sink().WaitForFrame(0, [](const TRecordedFrame& f) { return f.Time >= 500 * MILLISECONDS; }, 10s),
            0);
  EXPECT_GT(LiveThreadCount(), baseline);
  // The plain source holds the file open, denying writers; the compressed
  // one closed it once its copy was made.
  EXPECT_EQ(CanWriteLock(FPath), compressed);

  graph.Clear();
  EXPECT_TRUE(CanWriteLock(FPath));
  EXPECT_LE(LiveThreadCountOnceAtMost(baseline), baseline);
  EXPECT_GE(graph.Sink().ClearCount(), 1) << "the window would keep showing the last picture";
}

INSTANTIATE_TEST_SUITE_P(Sources, PlaybackClearTest, ::testing::Bool(),
                         [](const auto& info) { return PlaybackCaseName("clip.mp4", info.param); });

TEST(PlaybackRealTimeTest, PlayingAgainstTheClockTakesAboutTheClipsDuration) {
  const TReferenceDecode& ref = CachedReference("clip.mkv");
  TPlaybackGraph graph;
  ASSERT_EQ(graph.Open(TestMediaPath("clip.mkv"), false), S_OK);
  LONGLONG duration = 0;
  ASSERT_EQ(graph.Seeking()->GetDuration(&duration), S_OK);
  ASSERT_GT(duration, 0);

  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(graph.Control()->Run(), S_OK);
  const TGraphEvent end = graph.WaitForEnd(20s);
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  ASSERT_EQ(end.Code, EC_COMPLETE);
  const double ratio = elapsed / (static_cast<double>(duration) / UNITS);
  EXPECT_GE(ratio, 0.7);
  EXPECT_LE(ratio, 3.0);
  std::printf("real-time playback took %.2fx the clip's duration\n", ratio);

  // Every picture decoded reached the renderer, shown or dropped as late.
  LONGLONG shown = 0, dropped = 0;
  graph.VideoStatistics(&shown, &dropped);
  EXPECT_EQ(shown + dropped, static_cast<LONGLONG>(ref.Frames.size()));
  EXPECT_GT(shown, 0);
}

TEST(PlaybackRealTimeTest, PauseFreezesPictureAndPositionAndPlaybackResumes) {
  const TReferenceDecode& ref = CachedReference("clip.mkv");
  TPlaybackGraph graph;
  ASSERT_EQ(graph.Open(TestMediaPath("clip.mkv"), false), S_OK);
  ASSERT_EQ(graph.Control()->Run(), S_OK);
  ASSERT_GE(graph.Sink().WaitForFrame(0, [](const TRecordedFrame& f) { return f.Time >= 500 * MILLISECONDS; }, 10s),
            0);

  ASSERT_EQ(graph.Control()->Pause(), S_OK);
  OAFilterState state = State_Stopped;
  ASSERT_EQ(graph.Control()->GetState(5000, &state), S_OK);
  ASSERT_EQ(state, State_Paused);
  LONGLONG before = 0, after = 0;
  ASSERT_EQ(graph.Seeking()->GetCurrentPosition(&before), S_OK);
  // Paused, at most the one picture the renderer holds is shown, however
  // long the pause lasts.
  const std::size_t shownAtPause = graph.Sink().FrameCount();
  EXPECT_LT(graph.Sink().WaitForFrame(shownAtPause + 1, [](const TRecordedFrame&) { return true; }, 400ms), 0);
  ASSERT_EQ(graph.Seeking()->GetCurrentPosition(&after), S_OK);
  EXPECT_EQ(after, before);
  EXPECT_GT(before, 400 * MILLISECONDS);

  ASSERT_EQ(graph.Control()->Run(), S_OK);
  ASSERT_EQ(graph.WaitForEnd(20s).Code, EC_COMPLETE);
  LONGLONG shown = 0, dropped = 0;
  graph.VideoStatistics(&shown, &dropped);
  EXPECT_EQ(shown + dropped, static_cast<LONGLONG>(ref.Frames.size()));
  // Pictures went on from where the pause left them.
  const auto frames = graph.Sink().Frames();
  for (std::size_t i = 1; i < frames.size(); ++i) EXPECT_GT(frames[i].Time, frames[i - 1].Time) << "picture " << i;
}

}  // namespace
