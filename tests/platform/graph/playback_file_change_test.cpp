// A clip that another program changes between its open and the run, as a
// user's file can change while it plays: cut short or written over in place
// it ends with the error event that names the change, never as a shorter
// clip; grown (a recording) or replaced by a rename it plays to its end as
// it was opened; and the compressed copy, which no longer reads the file,
// does not notice at all.
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "platform/dshow/errors.h"
#include "tests/platform/graph/playback_harness.h"
#include "tests/support/stream_test_files.h"

namespace {

using namespace std::chrono_literals;

struct TChangeRow {
  const char* Name;
  std::function<void(const std::string& path, std::int64_t size)> Change;
  bool Compressed;
  bool Error;  // EC_ERRORABORT with FLUVORA_E_FILE_CHANGED; else the whole clip
};

const TChangeRow kRows[] = {
    {"CutToHalf", [](const std::string& path, std::int64_t size) { test_streams::TruncateFile(path, size / 2); },
     false, true},
    {"WrittenOverInPlace", [](const std::string& path, std::int64_t) { test_streams::WriteOverInPlace(path); },
     false, true},
    {"Grown",
     [](const std::string& path, std::int64_t) { test_streams::AppendToFile(path, std::vector<std::uint8_t>(65536)); },
     false, false},
    {"ReplacedByRename",
     [](const std::string& path, std::int64_t size) {
       test_streams::ReplaceByRename(path, std::vector<std::uint8_t>(static_cast<std::size_t>(size), 0x47));
     },
     false, false},
    {"CutToHalfAfterTheCompressedCopy",
     [](const std::string& path, std::int64_t size) { test_streams::TruncateFile(path, size / 2); }, true, false},
};

class PlaybackFileChangeTest : public ::testing::TestWithParam<std::tuple<std::size_t, std::string>> {};

TEST_P(PlaybackFileChangeTest, ACutOrWrittenOverFileIsAnErrorAGrownOrReplacedOnePlaysAsOpened) {
  const TChangeRow& row = kRows[std::get<0>(GetParam())];
  const std::string& clip = std::get<1>(GetParam());
  const TReferenceDecode& ref = CachedReference(clip);
  const test_streams::TTempDir dir;
  const std::string path = dir.File(clip);
  std::filesystem::copy_file(TestMediaPath(clip), path);
  const auto size = static_cast<std::int64_t>(std::filesystem::file_size(path));

  TPlaybackGraph graph;
  ASSERT_EQ(graph.Open(path, row.Compressed), S_OK);
  ASSERT_NO_FATAL_FAILURE(row.Change(path, size));
  ASSERT_EQ(graph.DisableClock(), S_OK);
  ASSERT_EQ(graph.Control()->Run(), S_OK);
  const TGraphEvent end = graph.WaitForEnd(60s);
  const std::size_t frames = graph.Sink().FrameCount();
  if (row.Error) {
    EXPECT_EQ(end.Code, EC_ERRORABORT) << "a changed file passed for a whole one";
    EXPECT_EQ(static_cast<HRESULT>(end.Param1), FLUVORA_E_FILE_CHANGED) << std::hex << end.Param1;
  } else {
    EXPECT_EQ(end.Code, EC_COMPLETE) << "param1 " << std::hex << end.Param1;
    EXPECT_EQ(frames, ref.Frames.size());
  }
  // Whatever was served is the file as it was opened.
  EXPECT_EQ(graph.Served().Mismatched.load(), 0);
  std::printf("%zu of %zu pictures before the end\n", frames, ref.Frames.size());
}

INSTANTIATE_TEST_SUITE_P(LongClips, PlaybackFileChangeTest,
                         ::testing::Combine(::testing::Range<std::size_t>(0, std::size(kRows)),
                                            ::testing::Values(std::string("long.mpg"), std::string("long.mp4"))),
                         [](const auto& info) {
                           std::string clip = std::get<1>(info.param);
                           clip[clip.find('.')] = '_';
                           return std::string(kRows[std::get<0>(info.param)].Name) + "_" + clip;
                         });

}  // namespace
