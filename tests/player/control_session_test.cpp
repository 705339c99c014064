// fluvora-play --control end to end: commands written to its standard
// input, the events read from its standard output. A seek lands on its
// target, pause and play report the position, lines that are not commands
// (and a rate out of range, a step of the wrong form) are answered with an
// error while playback goes on, a rate changes the speed where playback
// stands,
// quit ends the program with 0 and the end of the input only closes the
// channel. Twenty seeks in a row are sought and decoded as one: the last.
// Steps on and back list exactly the file's own frame times (as --frames
// prints them for a clip with B-frames made here), stay at either end, and
// a step while playing pauses first.
// A track switch keeps the place: its first picture and, for audio, the
// new track's first sound come from where playback stood.
// On a flash-and-beep clip made here, the audio-clock events put each beep
// within ATSC IS-191's window of its flash, in steady play and after a
// seek and a pause; --stats counts late and dropped frames.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

std::string Media(const char* name) {
  const char* dir = std::getenv("FLUVORA_TEST_MEDIA");
  return std::string(dir ? dir : ".") + "/" + name;
}

// fluvora-play --control FILE with pipes on stdin and stdout.
class TPlayer {
 public:
  // extra: options after --control.
  explicit TPlayer(const std::string& file, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {FLUVORA_PLAY_BINARY, "--control"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(file);
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    FPid = fork();
    if (FPid == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      close(in[0]), close(in[1]), close(out[0]), close(out[1]);
      execv(FLUVORA_PLAY_BINARY, argv.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    FIn = in[1];
    FOut = out[0];
  }
  TPlayer(const TPlayer&) = delete;
  TPlayer& operator=(const TPlayer&) = delete;
  ~TPlayer() {
    if (FIn >= 0) close(FIn);
    if (FPid > 0 && !FWaited) {
      kill(FPid, SIGKILL);
      waitpid(FPid, nullptr, 0);
    }
    if (FOut >= 0) close(FOut);
  }

  bool Started() const { return FPid > 0 && FIn >= 0; }
  void Send(const std::string& text) { ASSERT_EQ(write(FIn, text.data(), text.size()), static_cast<ssize_t>(text.size())); }
  void CloseInput() {
    close(FIn);
    FIn = -1;
  }

  // The next line that starts with prefix (every line read is kept in
  // Lines); empty when the output ends first or the guard against a hang
  // runs out.
  std::string Next(const std::string& prefix) {
    for (;;) {
      while (FScanned < FLines.size())
        if (const std::string& line = FLines[FScanned++]; line.rfind(prefix, 0) == 0) return line;
      if (!ReadMore()) return {};
    }
  }
  // The next event line of this name (lines between are kept, not lost).
  std::string NextEvent(const std::string& name) {
    for (;;) {
      while (FScanned < FLines.size())
        if (const std::string& line = FLines[FScanned++]; IsEvent(line, name)) return line;
      if (!ReadMore()) return {};
    }
  }
  // The nth event line of this name (from 1), read as far as needed (the
  // scan for NextEvent stays where it is).
  std::string Await(const std::string& name, std::size_t n) {
    for (;;) {
      if (const auto found = Events(name); found.size() >= n) return found[n - 1];
      if (!ReadMore()) return {};
    }
  }
  // Reads to the end of the output and returns the exit code.
  int Finish() {
    while (ReadMore()) {
    }
    int status = 0;
    waitpid(FPid, &status, 0);
    FWaited = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // The lines with this event (after "t=MS ").
  std::vector<std::string> Events(const std::string& name) const {
    std::vector<std::string> found;
    for (const std::string& line : FLines)
      if (IsEvent(line, name)) found.push_back(line);
    return found;
  }
  std::string All() const {
    std::string text;
    for (const std::string& line : FLines) text += line + "\n";
    return text;
  }

 private:
  static bool IsEvent(const std::string& line, const std::string& name) {
    const auto at = line.find(' ');
    return line.rfind("t=", 0) == 0 && at != std::string::npos && line.compare(at + 1, name.size(), name) == 0 &&
           (line.size() == at + 1 + name.size() || line[at + 1 + name.size()] == ' ');
  }
  bool ReadMore() {
    pollfd p{FOut, POLLIN, 0};
    if (poll(&p, 1, 60'000) <= 0) return false;  // a hang fails the test, it does not stall it
    char buffer[4096];
    const ssize_t n = read(FOut, buffer, sizeof buffer);
    if (n <= 0) return false;
    FPartial.append(buffer, static_cast<std::size_t>(n));
    for (std::size_t end; (end = FPartial.find('\n')) != std::string::npos; FPartial.erase(0, end + 1))
      FLines.push_back(FPartial.substr(0, end));
    return true;
  }

  pid_t FPid = -1;
  int FIn = -1, FOut = -1;
  bool FWaited = false;
  std::string FPartial;
  std::vector<std::string> FLines;
  std::size_t FScanned = 0;
};

// The number after "name=" in an event line.
double Field(const std::string& line, const std::string& name) {
  const auto at = line.find(" " + name + "=");
  if (at == std::string::npos) return -1;
  return std::strtod(line.c_str() + at + name.size() + 2, nullptr);
}

// Exact: the first picture shown is the one on screen at the target (the
// clips run at 25 frames a second), not the key frame before it.
void ExpectCovers(const std::string& firstFrame, double target) {
  const double pts = Field(firstFrame, "pts");
  EXPECT_LE(pts, target + 0.0005) << firstFrame;
  EXPECT_GT(pts, target - 0.04) << firstFrame;
}

TEST(ControlSessionTest, SeekPausePlayAndQuit) {
  TPlayer player(Media("long.mp4"));
  ASSERT_TRUE(player.Started());
  ASSERT_NE(player.Next("Position:"), "") << player.All();  // playing

  // Key frames lie a second apart in the clip.
  player.Send("seek 6.5 exact\n");
  // The picture may come before SetPositions has returned: either order.
  const std::string first = player.Await("first-frame-after-seek", 1);
  ASSERT_NE(first, "") << player.All();
  const std::string done = player.Await("seek-done", 1);
  EXPECT_NE(done.find(" seek-done pos=6.500"), std::string::npos) << done;
  ExpectCovers(first, 6.5);
  EXPECT_GE(Field(first, "shown"), Field(done, "t") - 1000) << first;

  player.Send("pause\nbogus 1\nrate 7\nstep sideways\nseek 1 sideways\n");
  const std::string paused = player.NextEvent("paused");
  ASSERT_NE(paused, "") << player.All();
  EXPECT_GE(Field(paused, "pos"), 6.5) << paused;
  for (const char* error : {"unknown command 'bogus'", "rate: 7.000 is outside 0.25..4", "usage: step [back]",
                            "seek mode is exact or keyframe; not 'sideways'"}) {
    const std::string line = player.NextEvent("error");
    EXPECT_NE(line.find(std::string(" error \"") + error + "\""), std::string::npos) << line;
  }
  player.Send("play\n");
  const std::string playing = player.NextEvent("playing");
  ASSERT_NE(playing, "") << player.All();
  EXPECT_GE(Field(playing, "pos"), Field(paused, "pos") - 0.5) << playing;

  // A key-frame seek lands on the key frame before the target.
  player.Send("seek 4.5 keyframe\n");
  const std::string key = player.Await("first-frame-after-seek", 2);
  EXPECT_NE(player.Await("seek-done", 2).find(" seek-done pos=4.000"), std::string::npos) << player.All();
  EXPECT_NE(key.find(" pts=4.000 "), std::string::npos) << key;

  player.Send("quit\n");
  EXPECT_NE(player.NextEvent("quit"), "") << player.All();
  EXPECT_EQ(player.Finish(), 0) << player.All();
}

// "rate X" plays on at X from where playback stood: the pictures go on
// from the last one shown (not back to a key frame, not elsewhere), their
// pts stay media time, and the position read afterwards is past it.
TEST(ControlSessionTest, RateGoesOnAtTheNewSpeedFromWherePlaybackStands) {
  TPlayer player(Media("long.mp4"), {"--frame-events"});
  ASSERT_TRUE(player.Started());
  ASSERT_NE(player.Await("frame", 25), "") << player.All();  // a second in
  player.Send("rate 1.5\n");
  const std::string done = player.NextEvent("rate-done");
  ASSERT_NE(done, "") << player.All();
  EXPECT_NE(done.find(" rate-done rate=1.500"), std::string::npos) << done;
  const std::size_t before = player.Events("frame").size();
  const double last = Field(player.Events("frame").back(), "pts");
  const std::string next = player.Await("frame", before + 1);
  ASSERT_NE(next, "") << player.All();
  EXPECT_GE(Field(next, "pts"), last - 0.0005) << player.All();
  EXPECT_LE(Field(next, "pts"), last + 0.5) << player.All();
  // Twenty-five pictures later they are still the file's, a frame apart.
  const std::string later = player.Await("frame", before + 26);
  ASSERT_NE(later, "") << player.All();
  EXPECT_NEAR(Field(later, "pts") - Field(next, "pts"), 1.0, 0.0005) << player.All();

  player.Send("rate 0.1\npause\nquit\n");
  const std::string refused = player.NextEvent("error");
  EXPECT_NE(refused.find(" error \"rate: 0.100 is outside 0.25..4\""), std::string::npos) << refused;
  const std::string paused = player.NextEvent("paused");
  EXPECT_GE(Field(paused, "pos"), Field(later, "pts") - 0.0005) << player.All();
  EXPECT_EQ(player.Finish(), 0) << player.All();
}

TEST(ControlSessionTest, TheEndOfTheInputClosesTheChannelNotThePlayer) {
  TPlayer player(Media("clip.mp4"));
  ASSERT_TRUE(player.Started());
  player.CloseInput();
  EXPECT_EQ(player.Finish(), 0) << player.All();
  EXPECT_EQ(player.Events("control-closed").size(), 1u) << player.All();
  EXPECT_NE(player.All().find("EC_COMPLETE"), std::string::npos) << player.All();
}

TEST(ControlSessionTest, TwentySeeksInARowDecodeOnlyTheLast) {
  TPlayer player(Media("long.mp4"));
  ASSERT_TRUE(player.Started());
  ASSERT_NE(player.Next("Position:"), "") << player.All();
  // A thumb dragged over the clip: key-frame seeks, then an exact one
  // where it is let go.
  std::string drag;
  for (int i = 0; i < 19; ++i) drag += "seek " + std::to_string(i * 0.5) + " keyframe\n";
  drag += "seek 9.5 exact\n";
  player.Send(drag);
  ASSERT_NE(player.Await("seek-done", 1), "") << player.All();
  ASSERT_NE(player.Await("first-frame-after-seek", 1), "") << player.All();
  player.Send("pause\nquit\n");
  const std::string paused = player.NextEvent("paused");
  EXPECT_GE(Field(paused, "pos"), 9.5) << player.All();
  EXPECT_LT(Field(paused, "pos"), 11.0) << player.All();
  EXPECT_EQ(player.Finish(), 0) << player.All();

  const std::vector<std::string> done = player.Events("seek-done");
  ASSERT_EQ(done.size(), 1u) << player.All();
  EXPECT_NE(done[0].find(" seek-done pos=9.500"), std::string::npos) << done[0];
  const std::vector<std::string> first = player.Events("first-frame-after-seek");
  ASSERT_EQ(first.size(), 1u) << player.All();
  ExpectCovers(first[0], 9.5);
}

TEST(ControlSessionTest, AnAudioSwitchGoesOnWherePlaybackStood) {
  TPlayer player(Media("two_tones.mkv"));
  ASSERT_TRUE(player.Started());
  ASSERT_NE(player.Next("Position:"), "") << player.All();
  player.Send("seek 2 exact\n");
  ASSERT_NE(player.Await("first-frame-after-seek", 1), "") << player.All();
  player.Send("audio 2\n");
  const std::string switched = player.NextEvent("track-switched");
  EXPECT_NE(switched.find(" track-switched kind=audio n=2"), std::string::npos) << player.All();
  const std::string frame = player.Await("first-frame-after-seek", 2);
  const std::string sound = player.Await("first-sample-after-switch", 1);
  ASSERT_NE(frame, "") << player.All();
  ASSERT_NE(sound, "") << player.All();
  // Not from the start: from where the seek left it, a little later.
  EXPECT_GT(Field(frame, "pts"), 2.0 - 0.04) << frame;
  EXPECT_LT(Field(frame, "pts"), 4.0) << frame;
  EXPECT_NEAR(Field(sound, "pts"), Field(frame, "pts"), 0.2) << player.All();
  EXPECT_GE(Field(sound, "heard"), Field(sound, "t")) << sound;

  // Tracks the file lacks: an error, and playback goes on with track 2;
  // asking for the track that plays changes nothing.
  player.Send("audio 3\nsub 1\naudio 2\npause\nquit\n");
  EXPECT_NE(player.NextEvent("error").find(" error \"audio: no such track\""), std::string::npos) << player.All();
  EXPECT_NE(player.NextEvent("error").find(" error \"sub: no such track\""), std::string::npos) << player.All();
  const std::string paused = player.NextEvent("paused");
  EXPECT_GE(Field(paused, "pos"), Field(frame, "pts")) << player.All();
  EXPECT_EQ(player.Finish(), 0) << player.All();
  const std::vector<std::string> switched2 = player.Events("track-switched");
  ASSERT_EQ(switched2.size(), 2u) << player.All();
  EXPECT_NE(switched2[1].find(" track-switched kind=audio n=2 unchanged"), std::string::npos) << player.All();
  EXPECT_EQ(player.Events("first-frame-after-seek").size(), 2u) << player.All();
  EXPECT_EQ(player.Events("first-sample-after-switch").size(), 1u) << player.All();
}

TEST(ControlSessionTest, SubtitleSwitchesWhilePaused) {
  TPlayer player(Media("subs.mkv"));
  ASSERT_TRUE(player.Started());
  ASSERT_NE(player.Next("Position:"), "") << player.All();
  player.Send("pause\nseek 4.5 exact\n");
  ASSERT_NE(player.Await("first-frame-after-seek", 1), "") << player.All();
  // Each switch shows the paused picture again, at the place it stood (it
  // comes once the graph is paused again, after the switch's event).
  std::size_t shown = 1;
  for (const char* n : {"2", "off", "1"}) {
    player.Send(std::string("sub ") + n + "\n");
    const std::string switched = player.NextEvent("track-switched");
    EXPECT_NE(switched.find(std::string(" track-switched kind=sub n=") + n), std::string::npos) << player.All();
    const std::string first = player.Await("first-frame-after-seek", ++shown);
    ASSERT_NE(first, "") << player.All();
    ExpectCovers(first, 4.5);
  }
  player.Send("quit\n");
  EXPECT_EQ(player.Finish(), 0) << player.All();
  EXPECT_TRUE(player.Events("first-sample-after-switch").empty()) << player.All();
}

}  // namespace

namespace {

// Frame times (seconds) that fluvora-play --frames prints for file, played
// from its start: each picture's own time.
std::vector<double> FrameTimes(const std::string& file) {
  std::vector<double> times;
  const std::string command = std::string(FLUVORA_PLAY_BINARY) + " --frames '" + file + "' 2>/dev/null";
  FILE* out = popen(command.c_str(), "r");
  if (!out) return times;
  char line[256];
  long long time = 0;
  while (std::fgets(line, sizeof line, out))
    if (std::sscanf(line, "Frame %lld ", &time) == 1) times.push_back(static_cast<double>(time) / 1e7);
  pclose(out);
  return times;
}

// A clip of testsrc2 at 30 pictures a second (times that are not whole
// milliseconds), a key frame every 2 s, and a sine as AAC, made by the
// ffmpeg tool; options go to the video encoder.
bool MakeClip(const std::string& file, const char* size, int seconds, const char* options) {
  const std::string length = std::to_string(seconds);
  const std::string make = std::string(FLUVORA_FFMPEG_TOOL) + " -hide_banner -loglevel error -nostdin -y -f lavfi -i testsrc2=size=" +
                           size + ":rate=30:duration=" + length + " -f lavfi -i sine=frequency=440:sample_rate=48000:duration=" +
                           length + " -c:v libx264 -g 60 " + options + " -pix_fmt yuv420p -c:a aac -b:a 64k '" + file + "'";
  return std::system(make.c_str()) == 0;
}

// The index of the frame at pts (the events print milliseconds).
std::ptrdiff_t IndexOf(const std::vector<double>& times, double pts) {
  for (std::size_t i = 0; i < times.size(); ++i)
    if (std::fabs(times[i] - pts) < 0.0006) return static_cast<std::ptrdiff_t>(i);
  return -1;
}

// Where the audio-clock events put media time `mediaMs` (ms): the monotonic
// time, interpolated between the two events around it that came after
// `after` (ms, monotonic); none when they do not surround it.
std::optional<double> HeardAt(const TPlayer& player, double mediaMs, double after) {
  std::optional<std::pair<double, double>> previous;
  for (const std::string& line : player.Events("audio-clock")) {
    const double pts = Field(line, "pts"), at = Field(line, "at");
    if (at < after) continue;
    if (previous && previous->first <= mediaMs && mediaMs <= pts && pts > previous->first)
      return previous->second + (mediaMs - previous->first) * (at - previous->second) / (pts - previous->first);
    previous = {pts, at};
  }
  return std::nullopt;
}

}  // namespace

TEST(ControlSessionTest, StepsListTheFilesOwnNextAndPreviousFrameTimesAndStayAtTheEnds) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("fluvora_step_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  for (const char* name : {"step.mp4", "step.ts"}) {
    SCOPED_TRACE(name);
    // With B-frames.
    const std::string file = (dir / name).string();
    ASSERT_TRUE(MakeClip(file, "160x120", 4, "-bf 2"));
    const std::vector<double> times = FrameTimes(file);
    ASSERT_GE(times.size(), 110u);

    TPlayer player(file);
    ASSERT_TRUE(player.Started());
    ASSERT_NE(player.Next("Position:"), "") << player.All();  // playing
    // While playing a step pauses first, then shows the picture after the
    // one on screen; the next steps follow it frame by frame.
    player.Send("step\n");
    ASSERT_NE(player.NextEvent("paused"), "") << player.All();
    std::string done = player.NextEvent("step-done");
    ASSERT_NE(done, "") << player.All();
    std::ptrdiff_t at = IndexOf(times, Field(done, "pts"));
    ASSERT_GE(at, 0) << done;

    // From a paused exact seek, 75 on (past the 2 s after which a step on
    // is made as a seek) and eight back.
    player.Send("seek 0.3 exact\n");
    const std::string first = player.NextEvent("first-frame-after-seek");
    ASSERT_NE(first, "") << player.All();
    at = IndexOf(times, Field(first, "pts"));
    ASSERT_GE(at, 0) << first;
    std::vector<double> got, want;
    constexpr int kOn = 75;
    ASSERT_LT(static_cast<std::size_t>(at + kOn), times.size());
    for (int i = 1; i <= kOn; ++i) {
      player.Send("step\n");
      got.push_back(Field(player.NextEvent("step-done"), "pts"));
      want.push_back(std::round(times[static_cast<std::size_t>(at + i)] * 1000) / 1000);
    }
    for (int i = kOn - 1; i >= kOn - 8; --i) {
      player.Send("step back\n");
      got.push_back(Field(player.NextEvent("step-done"), "pts"));
      want.push_back(std::round(times[static_cast<std::size_t>(at + i)] * 1000) / 1000);
    }
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 0.0006) << "step " << i + 1;

    // A step reaches the last picture and then stays there; at the first a
    // step back stays. (The picture before the last is sought to: the TS's
    // last one comes only with the decoder's drain at the end.)
    char beforeLast[64];
    std::snprintf(beforeLast, sizeof beforeLast, "seek %.3f exact\n", std::ceil(times[times.size() - 2] * 1000) / 1000);
    player.Send(beforeLast);
    ASSERT_NE(player.NextEvent("first-frame-after-seek"), "") << player.All();
    for (int i = 0; i < 3; ++i) {
      player.Send("step\n");
      EXPECT_NEAR(Field(player.NextEvent("step-done"), "pts"), times.back(), 0.0006) << player.All();
    }
    player.Send("seek 0 exact\n");
    ASSERT_NE(player.NextEvent("first-frame-after-seek"), "") << player.All();
    for (int i = 0; i < 2; ++i) {
      player.Send("step back\n");
      EXPECT_NEAR(Field(player.NextEvent("step-done"), "pts"), times.front(), 0.0006) << player.All();
    }
    player.Send("step\n");
    EXPECT_NEAR(Field(player.NextEvent("step-done"), "pts"), times[1], 0.0006) << player.All();
    // Played on from there, the pictures go on after the one stepped to.
    player.Send("play\n");
    ASSERT_NE(player.NextEvent("playing"), "") << player.All();
    player.Send("quit\n");
    EXPECT_EQ(player.Finish(), 0) << player.All();
    EXPECT_TRUE(player.Events("error").empty()) << player.All();
  }
  std::filesystem::remove_all(dir);
}

// Far more steps on than the sound the parser queues ahead covers (its
// queue holds about 13 s of this clip's AAC packets): each step still ends,
// on the next picture, as the steps become seeks past 2 s ahead of where
// the graph paused.
TEST(ControlSessionTest, StepsOnFarBeyondTheQueuedSoundKeepComing) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("fluvora_steps_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string file = (dir / "long_steps.mp4").string();
  ASSERT_TRUE(MakeClip(file, "64x36", 20, ""));
  const std::vector<double> times = FrameTimes(file);
  ASSERT_GE(times.size(), 590u);
  TPlayer player(file);
  ASSERT_TRUE(player.Started());
  player.Send("pause\nseek 0.5 exact\n");
  const std::string first = player.NextEvent("first-frame-after-seek");
  const std::ptrdiff_t at = IndexOf(times, Field(first, "pts"));
  ASSERT_GE(at, 0) << first;
  constexpr int kOn = 500;  // 16.7 s of pictures
  for (int i = 1; i <= kOn; ++i) {
    player.Send("step\n");
    const std::string done = player.NextEvent("step-done");
    ASSERT_NEAR(Field(done, "pts"), times[static_cast<std::size_t>(at + i)], 0.0006) << "step " << i << ": " << done;
  }
  player.Send("quit\n");
  EXPECT_EQ(player.Finish(), 0) << player.All();
  std::filesystem::remove_all(dir);
}

// A check of the schedule, not a timing benchmark (bench/av_sync_bench.sh
// measures): the flash's presentation and the beep's play-out as our own
// events report them stay within IS-191's window (the sound at most 15 ms
// early, 45 ms late), in steady play, after an exact seek that lands 150 ms
// before a flash and after a pause; the window is wide enough for a loaded
// machine, a wrong latency or a clock that drifts is not.
TEST(ControlSessionTest, FlashesAndBeepsStayInSyncAfterASeekAndAPause) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("fluvora-sync-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string clip = (dir / "flash_beep.mp4").string();
  const std::string make = std::string(FLUVORA_FFMPEG_TOOL) +
      " -hide_banner -loglevel error -nostdin -y"
      " -f lavfi -i \"color=c=black:s=64x48:r=25:d=7,drawbox=c=white:t=fill:enable='lt(mod(n,25),1)'\""
      " -f lavfi -i \"aevalsrc='if(lt(mod(t,1),0.04),0.5*sin(2*PI*1000*t),0)':s=48000:d=7\""
      " -c:v libx264 -preset ultrafast -g 25 -pix_fmt yuv420p -c:a aac -shortest " + clip;
  ASSERT_EQ(std::system(make.c_str()), 0) << make;
  struct TCleanup {
    std::filesystem::path Dir;
    ~TCleanup() {
      std::error_code ignored;
      std::filesystem::remove_all(Dir, ignored);
    }
  } cleanup{dir};

  TPlayer player(clip, {"--frame-events", "--stats"});
  ASSERT_TRUE(player.Started());
  // Each flash: the frame at a whole second, checked against the beep at
  // the same media time. after: the latest disturbance's event.
  std::vector<std::string> checked;
  const auto check = [&](int second, double after) {
    std::string frame;
    for (;;) {
      frame = player.NextEvent("frame");
      ASSERT_NE(frame, "") << player.All();
      if (Field(frame, "pts") >= second - 0.0005) break;
    }
    ASSERT_LT(Field(frame, "pts"), second + 0.0005) << frame;
    // Two audio-clock events after the flash (ten a second).
    const std::size_t events = player.Events("audio-clock").size();
    ASSERT_NE(player.Await("audio-clock", events + 2), "") << player.All();
    const std::optional<double> heard = HeardAt(player, second * 1000.0, after);
    ASSERT_TRUE(heard) << player.All();
    const double offset = *heard - Field(frame, "shown");  // positive: the sound late
    checked.push_back(frame);
    EXPECT_GE(offset, -15) << "flash " << second << "\n" << player.All();
    EXPECT_LE(offset, 45) << "flash " << second << "\n" << player.All();
  };
  check(1, 0);
  check(2, 0);
  player.Send("seek 3.85 exact\n");
  const std::string done = player.Await("seek-done", 1);
  ASSERT_NE(done, "") << player.All();
  check(4, Field(done, "t"));
  // Paused about 200 ms before the flash at 5 s, and run again.
  for (;;) {
    const std::string frame = player.NextEvent("frame");
    ASSERT_NE(frame, "") << player.All();
    if (Field(frame, "pts") >= 4.78) break;
  }
  player.Send("pause\n");
  ASSERT_NE(player.NextEvent("paused"), "") << player.All();
  player.Send("play\n");
  const std::string playing = player.NextEvent("playing");
  ASSERT_NE(playing, "") << player.All();
  check(5, Field(playing, "t"));
  check(6, Field(playing, "t"));
  player.Send("quit\n");
  EXPECT_EQ(player.Finish(), 0) << player.All();
  EXPECT_EQ(checked.size(), 5u);
  const std::string all = player.All();
  EXPECT_NE(all.find("\nVideo frames late: "), std::string::npos) << all;
  EXPECT_NE(all.find(" drop reports (EC_QUALITY_CHANGE): "), std::string::npos) << all;
}
