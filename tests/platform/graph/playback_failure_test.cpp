// Input the graph cannot play as it is: a text file with an .mpg name, and
// clips with random bytes written over their middle. (The truncated clip
// plays what it holds, with the corpus.)
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "platform/dshow/error_text.h"
#include "platform/dshow/errors.h"
#include "tests/platform/graph/playback_harness.h"

namespace {

using namespace std::chrono_literals;

class PlaybackBadFileTest : public ::testing::TestWithParam<bool> {};

TEST_P(PlaybackBadFileTest, TextFileNamedMpgFailsToRenderWithTheSystemText) {
  TPlaybackGraph graph;
  const HRESULT hr = graph.Open(TestMediaPath("bad.mpg"), GetParam());
  EXPECT_EQ(hr, VFW_E_UNSUPPORTED_STREAM);
  EXPECT_EQ(DSErrorMessage(hr), "Cannot play back the file. The format is not supported. ($80040265).");
  EXPECT_EQ(graph.Sink().FrameCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Sources, PlaybackBadFileTest, ::testing::Bool(),
                         [](const auto& info) { return PlaybackCaseName("bad.mpg", info.param); });

// A copy of a clip with three runs of random bytes (fixed seed) over its
// middle third: the graph must neither crash nor hang. It may refuse the
// file, play through the damage to the end, or abort with an error event.
class PlaybackDamagedFileTest : public ::testing::TestWithParam<std::tuple<std::string, bool>> {
 protected:
  void TearDown() override {
    if (!FPath.empty()) std::remove(FPath.c_str());
  }
  std::string FPath;
};

TEST_P(PlaybackDamagedFileTest, RandomBytesOverTheMiddleEndInCompletionOrAnError) {
  const auto& [file, compressed] = GetParam();
  std::vector<std::uint8_t> bytes = ReadWholeFile(TestMediaPath(file));
  ASSERT_GT(bytes.size(), 30000u);
  std::mt19937 random(static_cast<unsigned>(bytes.size()));
  for (int run = 0; run < 3; ++run) {
    const std::size_t at = bytes.size() / 3 + bytes.size() * static_cast<std::size_t>(run) / 9;
    for (std::size_t i = 0; i < 4096; ++i) bytes[at + i] = static_cast<std::uint8_t>(random());
  }
  FPath = ::testing::TempDir() + "fluvora_damaged_" + std::to_string(::getpid()) + "_" + file;
  ASSERT_NO_FATAL_FAILURE(WriteWholeFile(FPath, bytes));

  TPlaybackGraph graph;
  const HRESULT hr = graph.Open(FPath, compressed);
  if (FAILED(hr)) {
    // Refusing the file is a sound outcome too, as long as it is an error
    // the window can show.
    EXPECT_NE(AMGetErrorText(hr), "Unknown error.") << std::hex << hr;
    return;
  }
  ASSERT_EQ(graph.DisableClock(), S_OK);
  ASSERT_EQ(graph.Control()->Run(), S_OK);
  const TGraphEvent end = graph.WaitForEnd(30s);
  EXPECT_TRUE(end.Code == EC_COMPLETE || end.Code == EC_ERRORABORT) << "event " << end.Code;
  // The bytes around the damage are still served as they are in the file.
  EXPECT_EQ(graph.Served().Mismatched.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Corpus, PlaybackDamagedFileTest,
                         ::testing::Combine(::testing::Values(std::string("clip.mpg"), std::string("clip.ts"),
                                                              std::string("clip.avi"), std::string("clip.mp4"),
                                                              std::string("clip.mkv")),
                                            ::testing::Bool()),
                         TPlaybackCaseNamer());

}  // namespace
