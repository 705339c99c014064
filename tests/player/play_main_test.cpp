// fluvora-play end to end over the test corpus: a clip plays to its end
// without a clock (plain and compressed), and with null renderers behind the
// parser; a file no parser recognises fails with the system's error text
// (once), a missing file with the stream's error; the command line (help,
// version, faults) and the position line on a terminal; Ctrl-C ends it with
// 130 whether it is making its compressed copy or playing (SIGTERM and
// SIGHUP too); damaged files (made here with the ffmpeg tool) say so in
// their events and statistics, and one whose stream never decodes ends on a
// stream error; a file cut short while it plays ends with the streaming
// error and says why; and the inputs that once showed a fault play or fail
// cleanly. A file of two audio tracks lists them, and the locale or --audio
// chooses the one that plays. Over HTTP from servers on 127.0.0.1 a clip
// plays to its end, while a 404 and a connection that keeps dropping fail,
// and Ctrl-C ends the player at once while the server stalls.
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
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tests/player/http_test_servers.h"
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
  for (const char* variant : {"", "--compressed ", "--compressed --inflate-ahead "}) {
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

// The null renderers behind the parser count every packet of both streams.
TEST(PlayMainTest, DemuxOnlyCountsThePacketsOfEveryStream) {
  const TRun run = RunPlayer("--no-clock --demux-only --stats " + Media("clip.mp4"));
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_EQ(run.Output.find("Video frames shown"), std::string::npos) << run.Output;
  int renderers = 0;
  long long total = 0;
  for (auto at = run.Output.find("Packets passed: "); at != std::string::npos;
       at = run.Output.find("Packets passed: ", at + 1)) {
    long long packets = 0, bytes = 0;
    ASSERT_EQ(std::sscanf(run.Output.c_str() + at, "Packets passed: %lld bytes: %lld", &packets, &bytes), 2)
        << run.Output;
    EXPECT_GT(packets, 0) << run.Output;
    EXPECT_GT(bytes, packets) << run.Output;
    total += bytes;
    ++renderers;
  }
  EXPECT_EQ(renderers, 2) << run.Output;  // video and audio
  EXPECT_LT(total, static_cast<long long>(std::filesystem::file_size(Media("clip.mp4"))));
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

// At twice the speed (against the clock) the clip plays to its end with
// every picture shown; --help says how.
TEST(PlayMainTest, ASpeedOfTwoPlaysTheClipToItsEndWithEveryPicture) {
  const TRun run = RunPlayer("--speed 2 --stats " + Media("clip.mp4"));
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_NE(run.Output.find("EC_COMPLETE - All data from a particular stream has been rendered."), std::string::npos)
      << run.Output;
  EXPECT_NE(run.Output.find("Video frames shown: 75 dropped: 0"), std::string::npos) << run.Output;
  const TRun help = RunPlayer("--help", "2>/dev/null");
  EXPECT_NE(help.Output.find("--speed X"), std::string::npos) << help.Output;
  EXPECT_NE(help.Output.find("rate X"), std::string::npos) << help.Output;
}

TEST(PlayMainTest, AWrongCommandLineSaysWhatIsWrongOnStderrAndFails) {
  struct TRow {
    const char* Args;
    const char* Says;
  };
  for (const TRow& row : {TRow{"--bogus clip.mpg", "unknown option '--bogus'"}, TRow{"", "no FILE to play"},
                          TRow{"a.mpg b.mpg", "one FILE only"}, TRow{"--seek", "'--seek' needs a value (SECONDS)"},
                          TRow{"--seek -1 a.mpg", "--seek needs a number of seconds"},
                          TRow{"--compressed=1 a.mpg", "'--compressed' takes no value"},
                          TRow{"--inflate-ahead a.mpg", "--inflate-ahead needs --compressed"},
                          TRow{"--audio 0 a.mpg", "--audio needs a track number, 1 or more"},
                          TRow{"--audio two a.mpg", "--audio needs a track number"},
                          TRow{"--speed 5 a.mpg", "--speed needs a number from 0.25 to 4; not '5'"},
                          TRow{"--speed 0 a.mpg", "--speed needs a number from 0.25 to 4"},
                          TRow{"--speed fast a.mpg", "--speed needs a number from 0.25 to 4"}}) {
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

// Starts the player on args with its output in a pipe and calls act once
// with its process id as soon as its output holds text (when given) or
// readyFd (when >= 0) turns readable, then collects the rest.
struct TActedRun {
  int Status = -1;  // as waitpid gives it
  std::string Output;
  std::chrono::milliseconds ToExit{0};  // from the act to the exit
};

TActedRun RunAndAct(const std::vector<std::string>& args, const std::string& text, int readyFd,
                    const std::function<void(pid_t)>& act) {
  TActedRun run;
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
    act(pid);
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
  if (!signalled) ADD_FAILURE() << "the player ended before its moment came:\n" << run.Output;
  return run;
}

// Sends signal (SIGINT unless told) at that moment.
using TInterruptedRun = TActedRun;
TInterruptedRun RunAndInterrupt(const std::vector<std::string>& args, const std::string& text, int readyFd = -1,
                                int signal = SIGINT) {
  return RunAndAct(args, text, readyFd, [signal](pid_t pid) { ::kill(pid, signal); });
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

// ---------------------------------------------------------------------------
// Damaged streams. The files are made at test time from the corpus and the
// reproducers with the ffmpeg tool: its noise filter overwrites every byte
// of some packets of one stream, copying the rest as it is.

// A folder of the test's own, removed with everything in it.
class TScratchDir {
 public:
  TScratchDir() {
    std::string templ = (std::filesystem::temp_directory_path() / "fluvora-damage-XXXXXX").string();
    if (::mkdtemp(templ.data())) FPath = templ;
  }
  TScratchDir(const TScratchDir&) = delete;
  TScratchDir& operator=(const TScratchDir&) = delete;
  ~TScratchDir() {
    std::error_code ignored;
    if (!FPath.empty()) std::filesystem::remove_all(FPath, ignored);
  }
  std::string operator/(const char* name) const { return (FPath / name).string(); }
  bool Made() const { return !FPath.empty(); }

 private:
  std::filesystem::path FPath;
};

// Runs the ffmpeg tool on args; true when it succeeded.
bool RunFfmpeg(const std::string& args) {
  const std::string command = std::string(FLUVORA_FFMPEG_TOOL) + " -hide_banner -loglevel error -nostdin -y " + args;
  return std::system(command.c_str()) == 0;
}

// Sets the locale's variables for the players this test starts, and puts
// the old values back.
class TScopedLocale {
 public:
  explicit TScopedLocale(const char* locale) {
    for (const char* name : kNames) {
      const char* value = std::getenv(name);
      FSaved.emplace_back(value ? std::optional<std::string>(value) : std::nullopt);
      unsetenv(name);
    }
    setenv("LC_ALL", locale, 1);
  }
  ~TScopedLocale() {
    for (std::size_t i = 0; i < std::size(kNames); ++i) {
      if (FSaved[i]) setenv(kNames[i], FSaved[i]->c_str(), 1);
      else unsetenv(kNames[i]);
    }
  }
  TScopedLocale(const TScopedLocale&) = delete;
  TScopedLocale& operator=(const TScopedLocale&) = delete;

 private:
  static constexpr const char* kNames[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
  std::vector<std::optional<std::string>> FSaved;
};

// A file of two audio tracks, English (the default) and French: --list-tracks
// numbers them and says which the locale chooses, --audio N overrides it,
// and a number past the last track is a command line fault.
TEST(PlayMainTest, TracksAreListedAndTheLocaleOrTheAudioNumberChooses) {
  TScratchDir dir;
  ASSERT_TRUE(dir.Made());
  const std::string file = dir / "two_tones.mkv";
  ASSERT_TRUE(RunFfmpeg(
      "-f lavfi -i testsrc2=size=160x120:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 "
      "-f lavfi -i sine=frequency=880:sample_rate=48000 -t 1 -map 0:v -map 1:a -map 2:a -c:v libx264 "
      "-preset ultrafast -c:a aac -metadata:s:a:0 language=eng -metadata:s:a:1 language=fra "
      "-metadata:s:a:1 title=French -disposition:a:0 default -disposition:a:1 0 " + file));
  struct TRow {
    const char* Locale;
    const char* Args;
    const char* Listed;
  };
  const TRow rows[] = {
      {"fr_FR.UTF-8", "--list-tracks",
       "Video 1: und h264 (chosen)\nAudio 1: eng aac default\nAudio 2: fra \"French\" aac (chosen)\n"},
      {"en_GB.UTF-8", "--list-tracks",
       "Video 1: und h264 (chosen)\nAudio 1: eng aac default (chosen)\nAudio 2: fra \"French\" aac\n"},
      {"C", "--list-tracks",
       "Video 1: und h264 (chosen)\nAudio 1: eng aac default (chosen)\nAudio 2: fra \"French\" aac\n"},
      {"en_GB.UTF-8", "--audio 2 --list-tracks",
       "Video 1: und h264 (chosen)\nAudio 1: eng aac default\nAudio 2: fra \"French\" aac (chosen)\n"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(std::string(row.Locale) + " " + row.Args);
    const TScopedLocale locale(row.Locale);
    const TRun run = RunPlayer(std::string(row.Args) + " " + file, "2>/dev/null");
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(run.Output, row.Listed);
  }
  const TRun beyond = RunPlayer("--audio 3 " + file);
  EXPECT_EQ(beyond.ExitCode, 1);
  EXPECT_NE(beyond.Output.find("fluvora-play: --audio 3: the file has 2 audio tracks"), std::string::npos)
      << beyond.Output;
  // The chosen track plays alone: one audio renderer, a second of sound.
  const TRun played = RunPlayer("--audio 2 --no-clock --stats " + file);
  EXPECT_EQ(played.ExitCode, 0) << played.Output;
  const auto first = played.Output.find("Audio samples received: ");
  ASSERT_NE(first, std::string::npos) << played.Output;
  EXPECT_EQ(played.Output.find("Audio samples received: ", first + 1), std::string::npos) << played.Output;
}

// Subtitle tracks: --list-tracks numbers them within their kind and says
// which is shown (the file's default, or none when no track is preferred,
// forced or default), --sub N and --sub off override it, a number past the
// last is a command line fault, and --stats counts what the subtitle
// decoder decoded: one line per track shown, none with subtitles off.
TEST(PlayMainTest, SubtitleTracksAreListedChosenAndCounted) {
  const TScopedLocale locale("C");
  struct TRow {
    const char* File;
    const char* Args;
    const char* Listed;
  };
  const TRow rows[] = {
      {"subs.mkv", "",
       "Video 1: und h264 (chosen)\nAudio 1: und aac (chosen)\nSubtitle 1: eng subrip default (chosen)\n"
       "Subtitle 2: fra \"French\" subrip\n"},
      {"subs.mkv", "--sub 2",
       "Video 1: und h264 (chosen)\nAudio 1: und aac (chosen)\nSubtitle 1: eng subrip default\n"
       "Subtitle 2: fra \"French\" subrip (chosen)\n"},
      {"subs.mkv", "--sub off",
       "Video 1: und h264 (chosen)\nAudio 1: und aac (chosen)\nSubtitle 1: eng subrip default\n"
       "Subtitle 2: fra \"French\" subrip\n"},
      {"subs.mp4", "",
       "Video 1: und h264 default (chosen)\nAudio 1: und aac default (chosen)\n"
       "Subtitle 1: eng mov_text default (chosen)\n"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(std::string(row.File) + " " + row.Args);
    const TRun listed = RunPlayer(std::string(row.Args) + " --list-tracks " + Media(row.File), "2>/dev/null");
    EXPECT_EQ(listed.ExitCode, 0);
    EXPECT_EQ(listed.Output, row.Listed);
    const TRun played = RunPlayer(std::string(row.Args) + " --no-clock --stats " + Media(row.File), "2>/dev/null");
    EXPECT_EQ(played.ExitCode, 0) << played.Output;
    const bool off = std::string(row.Args) == "--sub off";
    EXPECT_EQ(played.Output.find("Subtitles decoded: 1 decode errors: 0\n") != std::string::npos, !off)
        << played.Output;
    EXPECT_EQ(played.Output.find("Subtitles decoded: ") == played.Output.rfind("Subtitles decoded: "), true);
  }
  const TRun beyond = RunPlayer("--sub 3 " + Media("subs.mkv"));
  EXPECT_EQ(beyond.ExitCode, 1);
  EXPECT_NE(beyond.Output.find("fluvora-play: --sub 3: the file has 2 subtitle tracks"), std::string::npos)
      << beyond.Output;
  const TRun wrong = RunPlayer("--sub none " + Media("subs.mkv"));
  EXPECT_EQ(wrong.ExitCode, 1);
}

// The "Subtitles decoded: N" count of a run; -1 without the line.
long long SubtitlesDecoded(const std::string& output) {
  const auto at = output.find("Subtitles decoded: ");
  return at == std::string::npos ? -1 : std::strtoll(output.c_str() + at + 19, nullptr, 10);
}

// A file's own SubRip track in Latin-1: converted like a file beside the
// media, so both cues decode (libavcodec refuses text that is not UTF-8),
// and as nothing had to be replaced the log says nothing about it.
TEST(PlayMainTest, AFilesOwnTextTrackThatIsNotUtf8IsConverted) {
  const TRun run = RunPlayer("--no-clock --stats " + Media("latin1_track.mkv"));
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_NE(run.Output.find("Subtitles decoded: 2 decode errors: 0\n"), std::string::npos) << run.Output;
  EXPECT_EQ(run.Output.find("U+FFFD"), std::string::npos) << run.Output;
}

// Subtitle files beside the media: found beside it and in Subs/, listed
// after the file's own tracks, one chosen by the locale (a preferred
// language, else the one without a language) or by --sub, and played as a
// second source: the Latin-1 file's three cues are decoded, and after a
// seek into the last one the second source starts there too.
TEST(PlayMainTest, SubtitleFilesBesideTheMediaAreListedChosenAndPlayedBesideIt) {
  TScratchDir dir;
  ASSERT_TRUE(dir.Made());
  ASSERT_EQ(std::system(("python3 " FLUVORA_BAD_SUBTITLES_SCRIPT " " + dir / "made").c_str()), 0);
  const std::string film = dir / "film.mkv", french = dir / "film.fr.srt", plain = dir / "Subs/film.srt";
  std::filesystem::create_directory(dir / "Subs");
  std::filesystem::copy_file(Media("clip.mkv"), film);
  std::filesystem::copy_file(dir / "made/latin1.srt", french);
  std::filesystem::copy_file(dir / "made/backwards.srt", plain);
  const std::string own = "Video 1: und vp8 (chosen)\nAudio 1: und vorbis (chosen)\n";
  const std::string frLine = "subrip external " + french, plainLine = "subrip external " + plain;
  struct TRow {
    const char* Locale;
    std::string Args;
    std::string Listed;
  };
  const TRow rows[] = {
      {"fr_FR.UTF-8", "", own + "Subtitle 1: fr " + frLine + " (chosen)\nSubtitle 2: und " + plainLine + "\n"},
      {"C", "", own + "Subtitle 1: und " + plainLine + " (chosen)\nSubtitle 2: fr " + frLine + "\n"},
      {"C", "--sub 2", own + "Subtitle 1: und " + plainLine + "\nSubtitle 2: fr " + frLine + " (chosen)\n"},
      {"fr_FR.UTF-8", "--sub off", own + "Subtitle 1: fr " + frLine + "\nSubtitle 2: und " + plainLine + "\n"},
      {"C", "--sub-file " + french, own + "Subtitle 1: und " + plainLine + "\nSubtitle 2: fr " + frLine + " (chosen)\n"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(std::string(row.Locale) + " " + row.Args);
    const TScopedLocale locale(row.Locale);
    const TRun run = RunPlayer(row.Args + " --list-tracks " + film, "2>/dev/null");
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(run.Output, row.Listed);
  }
  const TScopedLocale locale("fr_FR.UTF-8");
  const TRun played = RunPlayer("--no-clock --stats " + film);
  EXPECT_EQ(played.ExitCode, 0) << played.Output;
  EXPECT_EQ(SubtitlesDecoded(played.Output), 3) << played.Output;
  EXPECT_EQ(played.Output.find("U+FFFD"), std::string::npos) << played.Output;
  // The cues run 0.2-0.8, 1.2-1.8 and 2.2-2.8 s: from 2.5 s on, the first
  // is behind, whichever cue before the target the parser restarts at.
  const TRun sought = RunPlayer("--no-clock --stats --seek 2.5 " + film);
  EXPECT_EQ(sought.ExitCode, 0) << sought.Output;
  EXPECT_GE(SubtitlesDecoded(sought.Output), 1) << sought.Output;
  EXPECT_LT(SubtitlesDecoded(sought.Output), 3) << sought.Output;

  const TRun beyond = RunPlayer("--sub 3 " + film);
  EXPECT_EQ(beyond.ExitCode, 1);
  EXPECT_NE(beyond.Output.find("--sub 3: the file has 0 subtitle tracks and 2 subtitle files"), std::string::npos)
      << beyond.Output;
}

// A subtitle file played alone is its own subtitle file beside itself:
// shown, that second source ends the run; with subtitles off nothing in
// the graph renders a stream, and the run still ends on EC_COMPLETE.
TEST(PlayMainTest, ASubtitleFileAloneEndsWhetherItsSubtitlesAreShownOrNot) {
  TScratchDir dir;
  ASSERT_TRUE(dir.Made());
  ASSERT_EQ(std::system(("python3 " FLUVORA_BAD_SUBTITLES_SCRIPT " " + dir / "" + " --small").c_str()), 0);
  const TScopedLocale locale("C");
  for (const char* file : {"latin1.srt", "missing_font.ass"})
    for (const char* args : {"", "--sub 1", "--sub off"}) {
      SCOPED_TRACE(std::string(file) + " " + args);
      const TRun run = RunPlayer(std::string("--no-clock ") + args + " " + dir / file, "2>/dev/null");
      EXPECT_EQ(run.ExitCode, 0) << run.Output;
      EXPECT_EQ(Count(run.Output, "EC_COMPLETE - "), 1u) << run.Output;
    }
}

// Subtitle files that break players: the picture and the sound play to the
// end whatever the subtitle file holds, and the log says what was wrong.
TEST(PlayMainTest, ABadSubtitleFileLeavesTheMediaPlayingAndTheLogSaysWhatWasWrong) {
  TScratchDir dir;
  ASSERT_TRUE(dir.Made());
  ASSERT_EQ(std::system(("python3 " FLUVORA_BAD_SUBTITLES_SCRIPT " " + dir / "" + " --huge 52428801").c_str()), 0);
  struct TRow {
    const char* File;
    std::vector<std::string> Logged;  // each in the output
    long long Decoded;                // -1: no subtitle decoder stays in the graph
  };
  const TRow rows[] = {
      {"random.srt", {"random.srt\": ", "not UTF-8 shown as U+FFFD\n", "The format is not supported."}, -1},
      {"huge.srt", {"huge.srt\" is 52428801 bytes; files over 50 MiB are not loaded\n"}, -1},
      {"backwards.srt", {}, 60},
      {"overlap.ass", {}, 10000},
      {"missing_font.ass",
       {"missing_font.ass\": font \"Fluvora No Such Font\" is not installed; another font is used\n",
        "missing_font.ass\": font \"Another Missing Font\" is not installed; another font is used\n"},
       2},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.File);
    const TRun run = RunPlayer("--no-clock --stats --sub-file " + dir / row.File + " " + Media("clip.mkv"));
    EXPECT_EQ(run.ExitCode, 0) << run.Output;
    EXPECT_NE(run.Output.find("EC_COMPLETE"), std::string::npos) << run.Output;
    EXPECT_NE(run.Output.find("Video frames decoded: 75 decode errors: 0"), std::string::npos) << run.Output;
    EXPECT_NE(run.Output.find("Audio frames decoded: "), std::string::npos) << run.Output;
    for (const std::string& text : row.Logged) EXPECT_NE(run.Output.find(text), std::string::npos) << text;
    EXPECT_EQ(SubtitlesDecoded(run.Output), row.Decoded) << run.Output;
  }
}

// The counters --stats prints for one decoder; -1 where the line is missing.
struct TDecoderLine {
  long long Frames = -1, Errors = -1;
};
TDecoderLine DecoderLine(const std::string& output, const char* kind) {
  TDecoderLine line;
  const std::string label = std::string(kind) + " frames decoded: ";
  const auto at = output.find(label);
  if (at == std::string::npos) return line;
  const char* text = output.c_str() + at + label.size();
  line.Frames = std::strtoll(text, nullptr, 10);
  if (const char* errors = std::strstr(text, "decode errors: ")) line.Errors = std::strtoll(errors + 15, nullptr, 10);
  return line;
}

const char kStillPlaying[] = "EC_STREAM_ERROR_STILLPLAYING - ";
const char kErrorAbort[] = "EC_ERRORABORT - ";

// A video stream that never yields a picture is no clean finish: it ends
// on the stream error with the decoder's reason, plain and compressed. Its
// errors along the way are one kind, posted once.
TEST(PlayMainTest, AVideoThatNeverDecodesEndsOnAStreamError) {
  const std::filesystem::path file = std::filesystem::path(FLUVORA_REGRESSIONS_DIR) / "complete-with-no-frame-raw-8192.avi";
  for (const char* variant : {"", "--compressed "}) {
    SCOPED_TRACE(variant);
    const TRun run = RunPlayer(std::string("--no-clock --stats ") + variant + "'" + file.string() + "'");
    EXPECT_EQ(run.ExitCode, 2) << run.Output;
    EXPECT_EQ(Count(run.Output, kErrorAbort), 1u) << run.Output;
    EXPECT_NE(run.Output.find("Cannot play back the video stream: its data could not be decoded"), std::string::npos)
        << run.Output;
    EXPECT_NE(run.Output.find("($8004F002)."), std::string::npos) << run.Output;
    EXPECT_EQ(run.Output.find("EC_COMPLETE"), std::string::npos) << run.Output;
    EXPECT_EQ(Count(run.Output, kStillPlaying), 1u) << run.Output;
    const TDecoderLine video = DecoderLine(run.Output, "Video");
    EXPECT_EQ(video.Frames, 0) << run.Output;
    EXPECT_GE(video.Errors, 5) << run.Output;
  }
}

// Damage in one stream of two: a few damaged packets are skipped, counted
// and reported, and the file plays to its end; a stream that never decodes
// ends the playback on the stream error, however well the other decodes.
// Files with one stream, undamaged, report nothing.
TEST(PlayMainTest, DamageInOneStreamIsCountedReportedAndEndsThePlaybackOnlyWhenNothingDecodes) {
  TScratchDir dir;
  ASSERT_TRUE(dir.Made());
  const std::string damagedPackets = "noise=amount=if(between(n\\,30\\,34)\\,1\\,0)";
  ASSERT_TRUE(RunFfmpeg("-i " + Media("clip.avi") + " -c copy -bsf:v \"" + damagedPackets + "\" " +
                        dir / "video-damaged.avi"));
  ASSERT_TRUE(RunFfmpeg("-i " + Media("clip.avi") + " -c copy -bsf:a \"" + damagedPackets + "\" " +
                        dir / "audio-damaged.avi"));
  const std::string rawVideo = std::string(FLUVORA_REGRESSIONS_DIR) + "/complete-with-no-frame-raw-8192.avi";
  ASSERT_TRUE(RunFfmpeg("-i '" + rawVideo + "' -i " + Media("tone.wav") + " -c copy -shortest " +
                        dir / "video-never-decodes.avi"));

  struct TRow {
    std::string File;
    int ExitCode;
    bool VideoDamaged, AudioDamaged;
  };
  const std::vector<TRow> rows = {
      {dir / "video-damaged.avi", 0, true, false},
      {dir / "audio-damaged.avi", 0, false, true},
      {Media("audio_only.m4a"), 0, false, false},
      {Media("video_only.mp4"), 0, false, false},
      {dir / "video-never-decodes.avi", 2, true, false},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.File);
    const TRun run = RunPlayer("--no-clock --stats '" + row.File + "'");
    EXPECT_EQ(run.ExitCode, row.ExitCode) << run.Output;
    EXPECT_EQ(Count(run.Output, "EC_COMPLETE - "), row.ExitCode == 0 ? 1u : 0u) << run.Output;
    EXPECT_EQ(Count(run.Output, kErrorAbort), row.ExitCode == 2 ? 1u : 0u) << run.Output;
    long long errors = 0;
    for (const auto& [kind, damaged] : {std::pair{"Video", row.VideoDamaged}, std::pair{"Audio", row.AudioDamaged}}) {
      SCOPED_TRACE(kind);
      const TDecoderLine line = DecoderLine(run.Output, kind);
      if (line.Frames < 0) continue;  // no such stream
      EXPECT_EQ(line.Errors > 0, damaged) << run.Output;
      errors += line.Errors;
      // Where the video never decodes, the stop on its stream error can come
      // before the audio decoder got its first packet: only a file that plays
      // to its end must have decoded both.
      if (row.ExitCode == 0) {
        EXPECT_GT(line.Frames, 0) << run.Output;
      }
    }
    // One event for each kind of error: far fewer than the errors.
    const std::size_t reported = Count(run.Output, kStillPlaying);
    if (errors == 0) {
      EXPECT_EQ(reported, 0u) << run.Output;
    } else {
      EXPECT_GE(reported, 1u) << run.Output;
      EXPECT_LE(static_cast<long long>(reported), errors) << run.Output;
    }
  }
}

// The file cut to a third of its size while it plays (at the first
// position read-out the graph runs, and on the clock the parser has read
// only a few seconds of the clip ahead): playback ends on the error, which
// says why, with the streaming error's status, not as a shorter clip.
TEST(PlayMainTest, AFileCutShortWhilePlayingEndsOnTheErrorThatSaysSo) {
  const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                     ("fluvora-cut-" + std::to_string(::getpid()) + ".mp4");
  std::filesystem::copy_file(Media("dense.mp4"), path, std::filesystem::copy_options::overwrite_existing);
  const auto size = static_cast<std::int64_t>(std::filesystem::file_size(path));
  const TActedRun run =
      RunAndAct({path.string()}, "Position: ", -1, [&](pid_t) { test_streams::TruncateFile(path.string(), size / 3); });
  std::filesystem::remove(path);
  ASSERT_TRUE(WIFEXITED(run.Status)) << run.Status << "\n" << run.Output;
  EXPECT_EQ(WEXITSTATUS(run.Status), 2) << run.Output;
  EXPECT_NE(run.Output.find("EC_ERRORABORT - "), std::string::npos) << run.Output;
  EXPECT_NE(run.Output.find("The file changed while playing. ($8004F004)."), std::string::npos) << run.Output;
  EXPECT_EQ(run.Output.find("EC_COMPLETE"), std::string::npos) << run.Output;
}

// The shared reproducers (beside the source tree, as CI lays it out, or
// where FLUVORA_REPRODUCERS_DIR in the environment says): each plays to its
// end or fails with an error, plain and compressed, and no sanitizer has
// anything to say. One after the other in one test: some of them cost a lot
// of memory. A missing folder is skipped on a developer's machine but fails
// under CI (CI set, and not to false or 0), which must replay them.
TEST(PlayMainTest, ReproducersPlayOrFailCleanly) {
  const char* where = std::getenv("FLUVORA_REPRODUCERS_DIR");
  const std::filesystem::path dir = where && *where ? where : FLUVORA_REPRODUCERS_DIR;
  if (!std::filesystem::is_directory(dir)) {
    const char* ci = std::getenv("CI");
    const std::string underCi = ci ? ci : "";
    if (!underCi.empty() && underCi != "false" && underCi != "0") FAIL() << dir << " is not there, and CI replays it";
    GTEST_SKIP() << dir << " is not there";
  }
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

// Over HTTP on 127.0.0.1: a clip from Python's http.server plays to its
// end, a 404 fails with exit 1 naming the URL and the status, a connection
// that keeps dropping fails (never an end) with the URL in the message, and
// --compressed plays a URL from its downloaded copy.
std::string MediaDir() { return Media(""); }

bool Has(const TRun& run, const std::string& text) { return run.Output.find(text) != std::string::npos; }

TEST(HttpPlayTest, AClipPlaysToItsEndOverPythonsHttpServer) {
  http_test::TPythonServer server(MediaDir());
  ASSERT_TRUE(server.Started());
  for (const char* clip : {"clip.mp4", "clip.ts", "clip.mkv"}) {
    SCOPED_TRACE(clip);
    const TRun run = RunPlayer("--no-clock " + server.Url(clip));
    EXPECT_EQ(run.ExitCode, 0) << run.Output;
    EXPECT_TRUE(Has(run, "EC_COMPLETE")) << run.Output;
    EXPECT_TRUE(Has(run, "Duration: 00:00:03")) << run.Output;
  }
  const TRun missing = RunPlayer("--no-clock " + server.Url("missing.mp4"));
  EXPECT_EQ(missing.ExitCode, 1) << missing.Output;
  EXPECT_TRUE(Has(missing, "\"" + server.Url("missing.mp4") + "\"")) << missing.Output;
  EXPECT_TRUE(Has(missing, "HTTP 404")) << missing.Output;

  // --compressed downloads the whole body into the copy first; the clip
  // then plays from memory, from a start past its middle too (the server
  // grants no ranges).
  for (const char* options : {"--compressed ", "--compressed --seek 2 "}) {
    SCOPED_TRACE(options);
    const TRun compressed = RunPlayer(std::string("--no-clock ") + options + server.Url("clip.mp4"));
    EXPECT_EQ(compressed.ExitCode, 0) << compressed.Output;
    EXPECT_TRUE(Has(compressed, "EC_COMPLETE")) << compressed.Output;
    EXPECT_TRUE(Has(compressed, "Position: 00:00:03 Duration: 00:00:03")) << compressed.Output;
  }
  // --stats counts what came over the network: this server sends the
  // whole file in one response, plain or into the copy.
  const std::string size = std::to_string(std::filesystem::file_size(Media("clip.mp4")));
  for (const char* options : {"--stats ", "--stats --compressed "}) {
    SCOPED_TRACE(options);
    const TRun stats = RunPlayer(std::string("--no-clock ") + options + server.Url("clip.mp4"));
    EXPECT_EQ(stats.ExitCode, 0) << stats.Output;
    EXPECT_TRUE(Has(stats, "Bytes fetched: " + size + " in 1 request\n")) << stats.Output;
    EXPECT_TRUE(Has(stats, "Request 1: from byte 0, " + size + " bytes, first byte after ")) << stats.Output;
  }
  const TRun missingCompressed = RunPlayer("--compressed " + server.Url("missing.mp4"));
  EXPECT_EQ(missingCompressed.ExitCode, 1) << missingCompressed.Output;
  EXPECT_TRUE(Has(missingCompressed, "HTTP 404")) << missingCompressed.Output;
}

// What a run showed of the media: the exit code, whether it reached the end,
// each frame shown (time and pixel hash, --frames) and the decoders'
// counts; not the bytes and requests, which differ by source.
std::string PlayedMedia(const TRun& run) {
  std::string shown = "exit " + std::to_string(run.ExitCode) + (Has(run, "EC_COMPLETE") ? " complete\n" : "\n");
  std::size_t from = 0;
  for (std::size_t end; (end = run.Output.find('\n', from)) != std::string::npos; from = end + 1) {
    const std::string line = run.Output.substr(from, end - from);
    if (line.starts_with("Frame ") || line.find("frames decoded: ") != std::string::npos ||
        line.starts_with("Video frames shown: "))
      shown += line + "\n";
  }
  return shown;
}

// Every file of the corpus plays over HTTP from nginx (ranges) exactly as
// it plays from the disk, and so does its compressed copy made from the
// URL: the same frames at the same times with the same pixels, the same
// counts of decoded audio and video, the same end (the end of the data for
// all but bad.mpg, which no parser takes).
TEST(HttpPlayTest, EveryCorpusFilePlaysOverHttpAsItDoesFromTheDisk) {
  http_test::TNginxServer server(MediaDir());
  ASSERT_TRUE(server.Started());
  for (const char* clip : {"clip.mpg", "long.mpg", "clip.ts", "clip.avi", "clip.mp4", "clip.mkv", "tone.wav",
                           "tone.mp3", "video_only.mp4", "audio_only.m4a", "long.mp4", "dense.mp4", "bad.mpg",
                           "truncated.mpg"}) {
    SCOPED_TRACE(clip);
    // Standard output only: libavformat's warnings go to standard error in
    // pieces from the parser's thread, and in one pipe a piece can land in
    // front of a frame's line.
    const auto played = [](const std::string& args) { return PlayedMedia(RunPlayer(args, "2>/dev/null")); };
    const std::string local = played("--no-clock --frames --stats " + Media(clip));
    if (std::string(clip) != "bad.mpg") {
      EXPECT_TRUE(local.starts_with("exit 0 complete\n")) << local;
    }
    EXPECT_EQ(played("--no-clock --frames --stats " + server.HttpUrl(clip)), local);
    EXPECT_EQ(played("--no-clock --frames --stats --compressed " + server.HttpUrl(clip)), local);
  }
}

TEST(HttpPlayTest, AConnectionThatKeepsDroppingFailsThePlayback) {
  http_test::TFaultServer server(MediaDir() + "/long.mpg");
  ASSERT_TRUE(server.Started());
  const std::string url = server.Url("/drop?at=2000000&times=1000");
  const TRun run = RunPlayer("--no-clock '" + url + "'");
  // Whether the failure comes while the graph is built (1) or while it
  // plays (2) depends on how far the stream has read ahead.
  EXPECT_TRUE(run.ExitCode == 1 || run.ExitCode == 2) << run.Output;
  EXPECT_FALSE(Has(run, "EC_COMPLETE")) << run.Output;
  EXPECT_TRUE(Has(run, "Cannot read URL \"" + url + "\"")) << run.Output;
}

// Ctrl-C while the server has stalled mid-body and the player waits for
// its bytes: the stop does not wait for the stall's time-out (30 s), the
// player ends with 130 at once. The clip is long.mp4 with its index moved
// to the front, so that the stall at byte 200000 comes half-way through
// playing; two position lines in a row at the same second show the wait.
TEST(HttpPlayTest, CtrlCWhileTheServerStallsEndsThePlayerPromptly) {
  TScratchDir dir;
  ASSERT_TRUE(dir.Made());
  const std::string clip = dir / "indexed.mp4";
  ASSERT_TRUE(RunFfmpeg("-i " + Media("long.mp4") + " -c copy -movflags +faststart " + clip));
  http_test::TFaultServer server(clip);
  ASSERT_TRUE(server.Started());
  const std::string still = "Position: 00:00:06 Duration: 00:00:12\n";
  const TInterruptedRun run = RunAndInterrupt({"--no-clock", server.Url("/stall?at=200000")}, still + still);
  EXPECT_TRUE(WIFEXITED(run.Status) && WEXITSTATUS(run.Status) == 130) << "status " << run.Status << "\n"
                                                                       << run.Output;
  ExpectInterrupted(run);
  EXPECT_LT(run.ToExit, std::chrono::seconds(10)) << run.Output;  // a failure guard only
}

}  // namespace
