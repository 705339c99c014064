// fluvora-play --control end to end: commands written to its standard
// input, the events read from its standard output. A seek lands on its
// target, pause and play report the position, lines that are not commands
// (and rate and step) are answered with an error while playback goes on,
// quit ends the program with 0 and the end of the input only closes the
// channel. Twenty seeks in a row are sought and decoded as one: the last.
// A track switch keeps the place: its first picture and, for audio, the
// new track's first sound come from where playback stood.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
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
  explicit TPlayer(const std::string& file) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    FPid = fork();
    if (FPid == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      close(in[0]), close(in[1]), close(out[0]), close(out[1]);
      execl(FLUVORA_PLAY_BINARY, FLUVORA_PLAY_BINARY, "--control", file.c_str(), static_cast<char*>(nullptr));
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
