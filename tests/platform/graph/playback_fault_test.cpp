// Faults of the medium under a real graph: the source stream (plain or the
// compressed copy) fails, throws, hands over short counts or stalls while a
// corpus clip plays. A read that fails is an error event (or, while the
// file is opened, the open's error), never a clean end; what was decoded
// before it is what the ffmpeg tool decodes from the same bytes; a medium
// that is merely slow or stingy plays to the end; and clearing the graph
// lets go of every thread and of the file's lock. A seek that fails inside
// the source is one failure code from the stream up to the graph's answer
// and its error event.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "platform/dshow/errors.h"
#include "tests/platform/graph/playback_harness.h"
#include "tests/support/stream_test_files.h"

namespace {

using namespace std::chrono_literals;

enum class TOutcome {
  kError,     // an error event, or the open's error
  kComplete,  // the whole clip
  // A failure only of a read-ahead that the parser then asks again: either
  // the error, or a clean end with the whole clip (all the data came).
  kErrorOrComplete,
};

// Set once the graph is built: faults that wait for it strike only while
// the clip plays.
using TArmed = std::shared_ptr<std::atomic<bool>>;

struct TFaultRow {
  const char* Name;
  // Makes the script for a file of size bytes.
  std::function<TFaultyStream::TScript(std::int64_t size, TArmed armed)> Script;
  TOutcome Outcome;
};

// Reads that reach past at fail (only the first of them when once), and
// only while playing when armed is given.
TFaultyStream::TScript FailPast(std::int64_t at, TReadFault::TKind kind, bool once, TArmed armed = nullptr) {
  return [at, kind, once, armed, done = std::make_shared<bool>(false)](int, std::int64_t position,
                                                                       std::int32_t count) {
    if (position + count <= at || (once && *done) || (armed && !armed->load())) return TReadFault{};
    *done = true;
    return TReadFault{kind};
  };
}

const TFaultRow kRows[] = {
    {"FailsFromTheMiddleOn", [](std::int64_t size, TArmed) { return FailPast(size / 2, TReadFault::kFail, false); },
     TOutcome::kError},
    {"FailsFromLateInTheClipOnWhilePlaying",
     [](std::int64_t size, TArmed armed) { return FailPast(size * 3 / 4, TReadFault::kFail, false, armed); },
     TOutcome::kError},
    {"FailsOnceInTheMiddle", [](std::int64_t size, TArmed) { return FailPast(size / 2, TReadFault::kFail, true); },
     TOutcome::kErrorOrComplete},
    {"FailsOnceLateInTheClipWhilePlaying",
     [](std::int64_t size, TArmed armed) { return FailPast(size * 3 / 4, TReadFault::kFail, true, armed); },
     TOutcome::kErrorOrComplete},
    {"ThrowsSomethingElseLateInTheClipWhilePlaying",
     [](std::int64_t size, TArmed armed) { return FailPast(size * 3 / 4, TReadFault::kThrowOther, false, armed); },
     TOutcome::kError},
    {"FailsFromTheFirstRead", [](std::int64_t, TArmed) { return FailPast(0, TReadFault::kFail, false); },
     TOutcome::kError},
    {"ShortCounts",
     [](std::int64_t, TArmed) {
       return [](int, std::int64_t, std::int32_t) { return TReadFault{TReadFault::kShort, 64 * 1024}; };
     },
     TOutcome::kComplete},
    {"StallsForAWhile",
     [](std::int64_t, TArmed) {
       return [](int call, std::int64_t, std::int32_t) {
         return call >= 2 && call <= 6 ? TReadFault{TReadFault::kStall, 0, 40ms} : TReadFault{};
       };
     },
     TOutcome::kComplete},
};

class PlaybackFaultTest : public ::testing::TestWithParam<std::tuple<std::size_t, bool>> {
 protected:
  void TearDown() override {
    if (!FPath.empty()) std::remove(FPath.c_str());
  }
  std::string FPath;
};

TEST_P(PlaybackFaultTest, AFaultIsAnErrorAndASlowMediumPlaysToTheEnd) {
  const TFaultRow& row = kRows[std::get<0>(GetParam())];
  const bool compressed = std::get<1>(GetParam());
  const TReferenceDecode& ref = CachedReference("long.mpg");
  FPath = ::testing::TempDir() + "fluvora_fault_" + std::to_string(::getpid()) + "_long.mpg";
  ASSERT_NO_FATAL_FAILURE(WriteWholeFile(FPath, ReadWholeFile(TestMediaPath("long.mpg"))));
  const auto size = static_cast<std::int64_t>(ReadWholeFile(FPath).size());

  // Whatever the libraries start once per process runs before the baseline.
  {
    TPlaybackGraph warmUp;
    ASSERT_EQ(warmUp.Open(FPath, compressed), S_OK);
  }
  const int baseline = LiveThreadCount();
  const int descriptors = OpenDescriptorCount();

  TPlaybackGraph graph;
  const TArmed armed = std::make_shared<std::atomic<bool>>(false);
  const HRESULT opened = graph.Open(FPath, compressed, [&](std::unique_ptr<TStream> source) {
    return std::make_unique<TFaultyStream>(std::move(source), row.Script(size, armed));
  });
  armed->store(true);
  bool complete = false;
  if (row.Outcome != TOutcome::kComplete && FAILED(opened)) {
    // Struck while the file was opened: the read's failure, not "unsupported".
    EXPECT_EQ(opened, STG_E_READFAULT) << std::hex << opened;
  } else {
    ASSERT_EQ(opened, S_OK) << std::hex << opened;
    ASSERT_EQ(graph.DisableClock(), S_OK);
    ASSERT_EQ(graph.Control()->Run(), S_OK);
    const TGraphEvent end = graph.WaitForEnd(60s);
    complete = end.Code == EC_COMPLETE;
    if (row.Outcome == TOutcome::kComplete || (row.Outcome == TOutcome::kErrorOrComplete && complete)) {
      EXPECT_EQ(end.Code, EC_COMPLETE) << "param1 " << std::hex << end.Param1;
    } else {
      EXPECT_EQ(end.Code, EC_ERRORABORT) << "a failed read passed for the end of the data";
      EXPECT_EQ(static_cast<HRESULT>(end.Param1), STG_E_READFAULT) << std::hex << end.Param1;
    }
  }

  // The pictures that came are the tool's first ones, each at its time with
  // its pixels: no byte that was not read went into them. A clean end
  // brings all of them.
  const auto frames = graph.Sink().Frames();
  ASSERT_LE(frames.size(), ref.Frames.size());
  if (complete) {
    EXPECT_EQ(frames.size(), ref.Frames.size());
  }
  for (std::size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    ASSERT_LE(std::llabs(frames[i].Time - ref.FrameTimes[i]), MILLISECONDS);
    ASSERT_EQ(
        MeanAbsolutePictureDifference(ref.Layout, frames[i].Pixels.data(), ref.Frames[i].data(), ref.Frames[i].size()),
        0.0);
  }
  EXPECT_EQ(graph.Served().Mismatched.load(), 0);
  std::printf("%zu of %zu pictures before the end\n", frames.size(), ref.Frames.size());

  const auto clearing = std::chrono::steady_clock::now();
  graph.Clear();
  std::printf("clearing took %lld ms\n", static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                                  std::chrono::steady_clock::now() - clearing)
                                                                  .count()));
  EXPECT_LE(LiveThreadCountOnceAtMost(baseline), baseline);
  EXPECT_EQ(OpenDescriptorCount(), descriptors);
  EXPECT_TRUE(CanWriteLock(FPath));
}

INSTANTIATE_TEST_SUITE_P(LongClip, PlaybackFaultTest,
                         ::testing::Combine(::testing::Range<std::size_t>(0, std::size(kRows)), ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(kRows[std::get<0>(info.param)].Name) +
                                  (std::get<1>(info.param) ? "Compressed" : "Plain");
                         });

// The stream adapter answers a seek that fails inside the source with
// STG_E_INVALIDPOINTER; the engine passes that on as the read's result, the
// parser as its own, and so it is what opening answers when the source
// cannot move from the first, and what a seek while playing answers and the
// error event then carries.
class PlaybackSeekFaultTest : public ::testing::TestWithParam<bool> {};

TEST_P(PlaybackSeekFaultTest, TheSourcesSeekFailureIsTheGraphsFailure) {
  const bool compressed = GetParam();
  const std::string path = TestMediaPath("long.mpg");
  {
    TPlaybackGraph graph;
    EXPECT_EQ(graph.Open(path, compressed,
                         [](std::unique_ptr<TStream> source) {
                           return std::make_unique<test_streams::TSeekFailingStream>(std::move(source));
                         }),
              STG_E_INVALIDPOINTER);
  }
  TPlaybackGraph graph;
  const auto armed = std::make_shared<std::atomic<bool>>(false);
  ASSERT_EQ(graph.Open(path, compressed,
                       [&](std::unique_ptr<TStream> source) {
                         return std::make_unique<test_streams::TSeekFailingStream>(std::move(source), armed);
                       }),
            S_OK);
  ASSERT_EQ(graph.DisableClock(), S_OK);
  ASSERT_EQ(graph.Control()->Run(), S_OK);
  armed->store(true);
  LONGLONG duration = 0;
  ASSERT_EQ(graph.Seeking()->GetDuration(&duration), S_OK);
  LONGLONG target = duration / 2;
  EXPECT_EQ(graph.Seeking()->SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning),
            STG_E_INVALIDPOINTER);
  const TGraphEvent end = graph.WaitForEnd(60s);
  EXPECT_EQ(end.Code, EC_ERRORABORT);
  EXPECT_EQ(static_cast<HRESULT>(end.Param1), STG_E_INVALIDPOINTER) << std::hex << end.Param1;
}

INSTANTIATE_TEST_SUITE_P(LongClip, PlaybackSeekFaultTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Compressed" : "Plain"; });

}  // namespace
