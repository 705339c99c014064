// fluvora-play --control end to end: commands written to its standard
// input, the events read from its standard output. A seek lands on its
// target, pause and play report the position, lines that are not commands
// (and rate and step) are answered with an error while playback goes on,
// quit ends the program with 0 and the end of the input only closes the
// channel. Twenty seeks in a row are sought and decoded as one: the last.
// On a flash-and-beep clip made here, the audio-clock events put each beep
// within ATSC IS-191's window of its flash, in steady play and after a
// seek and a pause; --stats counts late and dropped frames.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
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

  player.Send("pause\nbogus 1\nrate 2\nstep\nseek 1 sideways\n");
  const std::string paused = player.NextEvent("paused");
  ASSERT_NE(paused, "") << player.All();
  EXPECT_GE(Field(paused, "pos"), 6.5) << paused;
  for (const char* error : {"unknown command 'bogus'", "rate: not supported", "step: not supported",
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

}  // namespace

namespace {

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
