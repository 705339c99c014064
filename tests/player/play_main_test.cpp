// fluvora-play end to end over the test corpus: a clip plays to its end
// without a clock (plain and compressed), a file no parser recognises fails
// with the system's error text, and a missing file with the stream's error.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/wait.h>

namespace {

struct TRun {
  int ExitCode = -1;
  std::string Output;  // stdout and stderr together
};

TRun RunPlayer(const std::string& args) {
  const std::string command = std::string(FLUVORA_PLAY_BINARY) + " " + args + " 2>&1";
  TRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return run;
  std::array<char, 4096> buffer;
  size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) run.Output.append(buffer.data(), n);
  const int status = pclose(pipe);
  run.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

std::string Media(const char* name) {
  const char* dir = std::getenv("FLUVORA_TEST_MEDIA");
  return std::string(dir ? dir : ".") + "/" + name;
}

TEST(PlayMainTest, AClipPlaysToItsEndWithoutAClock) {
  for (const char* variant : {"", "--compressed "}) {
    for (const char* clip : {"clip.mpg", "clip.mp4", "audio_only.m4a"}) {
      SCOPED_TRACE(std::string(variant) + clip);
      const TRun run = RunPlayer(std::string("--no-clock --stats ") + variant + Media(clip));
      EXPECT_EQ(run.ExitCode, 0) << run.Output;
      EXPECT_NE(run.Output.find("EC_COMPLETE - All data from a particular stream has been rendered."),
                std::string::npos)
          << run.Output;
      EXPECT_NE(run.Output.find("Duration: 00:00:03"), std::string::npos) << run.Output;
      // Every byte of the file reached the parser, in at least one read.
      long long bytes = 0, reads = 0;
      const auto at = run.Output.find("Bytes served: ");
      ASSERT_NE(at, std::string::npos) << run.Output;
      ASSERT_EQ(std::sscanf(run.Output.c_str() + at, "Bytes served: %lld in %lld reads", &bytes, &reads), 2)
          << run.Output;
      EXPECT_GE(bytes, static_cast<long long>(std::filesystem::file_size(Media(clip))));
      EXPECT_GE(reads, 1);
    }
  }
}

TEST(PlayMainTest, SeekingBeforeTheRunStillEndsTheClip) {
  const TRun run = RunPlayer("--no-clock --seek 2 " + Media("clip.mp4"));
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_NE(run.Output.find("EC_COMPLETE"), std::string::npos) << run.Output;
}

TEST(PlayMainTest, UnrecognisedDataFailsWithTheSystemsTextAndTheCode) {
  const TRun run = RunPlayer("--no-clock " + Media("bad.mpg"));
  EXPECT_NE(run.ExitCode, 0);
  EXPECT_NE(run.Output.find("($80040265)."), std::string::npos) << run.Output;  // VFW_E_UNSUPPORTED_STREAM
  EXPECT_EQ(run.Output.find("EC_COMPLETE"), std::string::npos) << run.Output;
}

TEST(PlayMainTest, AMissingFileFailsWithTheStreamError) {
  const TRun run = RunPlayer(Media("no-such-file.mpg"));
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_NE(run.Output.find("Cannot open file"), std::string::npos) << run.Output;
}

}  // namespace
