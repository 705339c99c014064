// fluvora-play end to end over the test corpus: a clip plays to its end
// without a clock (plain and compressed), a file no parser recognises fails
// with the system's error text (once), a missing file with the stream's
// error; the command line (help, version, faults) and the position line on
// a terminal.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct TRun {
  int ExitCode = -1;
  std::string Output;  // stdout and stderr together
};

// redirect: what the shell does with stderr (by default it joins stdout).
TRun RunPlayer(const std::string& args, const std::string& redirect = "2>&1") {
  const std::string command = std::string(FLUVORA_PLAY_BINARY) + " " + args + " " + redirect;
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

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(PlayMainTest, AFileNoParserTakesIsReportedOnce) {
  const TRun run = RunPlayer("--no-clock " + Media("bad.mpg"));
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_EQ(Count(run.Output, "avformat_open_input"), 1u) << run.Output;
  EXPECT_EQ(Count(run.Output, "($80040265)."), 1u) << run.Output;
}

TEST(PlayMainTest, HelpAndVersionGoToStdoutAndSucceed) {
  const TRun help = RunPlayer("--help", "2>/dev/null");
  EXPECT_EQ(help.ExitCode, 0);
  for (const char* text : {"Usage: fluvora-play", "--compressed", "--no-clock", "--seek SECONDS", "--stats",
                           "--demux-only", "--help", "--version", "Exit status", "  0 ", "  1 ", "  2 ", "  130 "})
    EXPECT_NE(help.Output.find(text), std::string::npos) << text << "\n" << help.Output;
  EXPECT_EQ(RunPlayer("-h", "2>/dev/null").Output, help.Output);

  const TRun version = RunPlayer("--version", "2>/dev/null");
  EXPECT_EQ(version.ExitCode, 0);
  EXPECT_EQ(version.Output.rfind("fluvora-play ", 0), 0u) << version.Output;
  EXPECT_EQ(Count(version.Output, "\n"), 1u);
}

TEST(PlayMainTest, AWrongCommandLineSaysWhatIsWrongOnStderrAndFails) {
  struct TRow {
    const char* Args;
    const char* Says;
  };
  for (const TRow& row : {TRow{"--bogus clip.mpg", "unknown option '--bogus'"}, TRow{"", "no FILE to play"},
                          TRow{"a.mpg b.mpg", "one FILE only"}, TRow{"--seek", "'--seek' needs a value (SECONDS)"},
                          TRow{"--seek -1 a.mpg", "--seek needs a number of seconds"},
                          TRow{"--compressed=1 a.mpg", "'--compressed' takes no value"}}) {
    SCOPED_TRACE(row.Args);
    EXPECT_EQ(RunPlayer(row.Args, "2>/dev/null").Output, "");
    const TRun run = RunPlayer(row.Args);
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_EQ(run.Output.rfind("fluvora-play: ", 0), 0u) << run.Output;
    EXPECT_NE(run.Output.find(row.Says), std::string::npos) << run.Output;
    EXPECT_NE(run.Output.find("fluvora-play --help"), std::string::npos) << run.Output;
  }
}

// Runs the player on a pseudo-terminal and returns what it wrote there.
TRun RunOnTerminal(const std::vector<std::string>& args) {
  TRun run;
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) return run;
  if (pid == 0) {
    std::vector<char*> argv;
    std::string binary = FLUVORA_PLAY_BINARY;
    argv.push_back(binary.data());
    std::vector<std::string> copies = args;
    for (std::string& arg : copies) argv.push_back(arg.data());
    argv.push_back(nullptr);
    execv(binary.c_str(), argv.data());
    _exit(127);
  }
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) break;  // EIO once the player has gone and closed its side
    run.Output.append(buffer, static_cast<std::size_t>(n));
  }
  close(master);
  int status = 0;
  waitpid(pid, &status, 0);
  run.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

TEST(PlayMainTest, OnATerminalThePositionIsOneLineUpdatedInPlace) {
  // The last second of the clip, on the clock: a few read-outs.
  const TRun run = RunOnTerminal({"--seek", "2", Media("clip.mp4")});
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_GE(Count(run.Output, "\rPosition: "), 2u) << run.Output;
  // No read-out ends its own line, except the last one at the very end.
  EXPECT_EQ(Count(run.Output, "Duration: 00:00:03\r\n"), 1u) << run.Output;
  EXPECT_LT(run.Output.rfind("\rPosition: 00:00:03 Duration: 00:00:03"), run.Output.rfind("\r\n"));
  EXPECT_EQ(run.Output.size() - run.Output.rfind("\r\n"), 2u);
  EXPECT_NE(run.Output.find("EC_COMPLETE - "), std::string::npos);

  // Into a pipe each read-out stays a line of its own.
  const TRun piped = RunPlayer("--seek 2 " + Media("clip.mp4"), "2>/dev/null");
  EXPECT_EQ(piped.ExitCode, 0);
  EXPECT_EQ(Count(piped.Output, "\r"), 0u);
  EXPECT_GE(Count(piped.Output, "Duration: 00:00:03\n"), 2u) << piped.Output;
}

}  // namespace
