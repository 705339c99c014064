// fluvora-play end to end over the test corpus: a clip plays to its end
// without a clock (plain and compressed), a file no parser recognises fails
// with the system's error text (once), a missing file with the stream's
// error; the command line (help, version, faults) and the position line on
// a terminal; Ctrl-C ends it with 130 whether it is making its compressed
// copy or playing (SIGTERM and SIGHUP too), and the inputs that once showed a fault play or fail
// cleanly.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/stream_test_files.h"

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

// Starts the player on args with its output in a pipe and sends signal as
// soon as its output holds text (when given) or readyFd (when >= 0) turns
// readable, then collects the rest.
struct TInterruptedRun {
  int Status = -1;  // as waitpid gives it
  std::string Output;
  std::chrono::milliseconds ToExit{0};  // from the signal to the exit
};

TInterruptedRun RunAndInterrupt(const std::vector<std::string>& args, const std::string& text, int readyFd = -1,
                                int signal = SIGINT) {
  TInterruptedRun run;
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return run;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::dup2(out[1], 2);
    std::vector<char*> argv{const_cast<char*>(FLUVORA_PLAY_BINARY)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(FLUVORA_PLAY_BINARY, argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  std::array<char, 4096> buffer;
  bool signalled = false;
  auto sent = std::chrono::steady_clock::now();
  const auto interrupt = [&] {
    ::kill(pid, signal);
    signalled = true;
    sent = std::chrono::steady_clock::now();
  };
  for (;;) {
    pollfd fds[2] = {{out[0], POLLIN, 0}, {signalled ? -1 : readyFd, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) break;
    if (fds[1].revents) interrupt();
    if (!fds[0].revents) continue;
    const ssize_t n = ::read(out[0], buffer.data(), buffer.size());
    if (n <= 0) break;
    run.Output.append(buffer.data(), static_cast<std::size_t>(n));
    if (!signalled && !text.empty() && run.Output.find(text) != std::string::npos) interrupt();
  }
  ::close(out[0]);
  ::waitpid(pid, &run.Status, 0);
  run.ToExit = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent);
  if (!signalled) ADD_FAILURE() << "the player ended before it was interrupted:\n" << run.Output;
  return run;
}

// Ctrl-C ends the program at once; if the signal came before its main
// function ran, the system's default action did.
void ExpectInterrupted(const TInterruptedRun& run) {
  const bool byExit = WIFEXITED(run.Status) && WEXITSTATUS(run.Status) == 130;
  const bool bySignal = WIFSIGNALED(run.Status) && WTERMSIG(run.Status) == SIGINT;
  EXPECT_TRUE(byExit || bySignal) << "status " << run.Status << "\n" << run.Output;
  if (byExit) {
    EXPECT_NE(run.Output.find("Interrupted"), std::string::npos) << run.Output;
  }
  std::printf("stopped %lld ms after the signal\n", static_cast<long long>(run.ToExit.count()));
}

// Ctrl-C, a kill and a closed terminal alike stop the graph from the main
// loop: the first position line says the graph runs, so main has long
// been watching.
TEST(PlayMainTest, EachSignalEndsThePlayerWhilePlaying) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    const TInterruptedRun run = RunAndInterrupt({Media("clip.mp4")}, "Position: ", -1, signal);
    EXPECT_TRUE(WIFEXITED(run.Status) && WEXITSTATUS(run.Status) == 130) << "status " << run.Status << "\n"
                                                                         << run.Output;
    ExpectInterrupted(run);
    EXPECT_EQ(run.Output.find("EC_COMPLETE"), std::string::npos) << run.Output;
  }
}

TEST(PlayMainTest, CtrlCEndsThePlayerWhileItMakesTheCompressedCopy) {
  // The copy takes a while; finishing it would end with "unsupported" (1),
  // not 130.
  const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                     ("fluvora-sigint-" + std::to_string(::getpid()) + ".bin");
  test_streams::WriteIncompressibleFile(path.string());
  // The player's open of the file is the moment: it is then opening or copying.
  const int watch = ::inotify_init1(IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, path.c_str(), IN_OPEN), 0);
  const TInterruptedRun run = RunAndInterrupt({"--compressed", path.string()}, "", watch);
  ::close(watch);
  std::filesystem::remove(path);
  ExpectInterrupted(run);
}

// The shared reproducers (beside the source tree, as CI lays it out): each
// plays to its end or fails with an error, plain and compressed, and no
// sanitizer has anything to say. One after the other in one test: some of
// them cost a lot of memory.
TEST(PlayMainTest, ReproducersPlayOrFailCleanly) {
  const std::filesystem::path dir = FLUVORA_REPRODUCERS_DIR;
  if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << dir << " is not there";
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (!entry.is_regular_file() || entry.path().extension() == ".md") continue;
    ++files;
    for (const char* variant : {"", "--compressed "}) {
      SCOPED_TRACE(std::string(variant) + entry.path().filename().string());
      const TRun run = RunPlayer(std::string("--no-clock ") + variant + "'" + entry.path().string() + "'");
      EXPECT_TRUE(run.ExitCode == 0 || run.ExitCode == 1 || run.ExitCode == 2) << run.Output;
      for (const char* report : {"runtime error:", "AddressSanitizer", "LeakSanitizer", "ThreadSanitizer"})
        EXPECT_EQ(run.Output.find(report), std::string::npos) << run.Output;
      // 1 and 2 are failures the program explains.
      if (run.ExitCode == 1 || run.ExitCode == 2) {
        EXPECT_TRUE(run.Output.find("($8") != std::string::npos || run.Output.find("Cannot") != std::string::npos)
            << run.Output;
      }
    }
  }
  EXPECT_GT(files, 0);
}

}  // namespace
