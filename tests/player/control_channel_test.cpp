// The control channel: which lines are commands (a table of good and bad
// lines), how runs of seeks fold into their last, and the reader thread
// over a pipe (lines split across writes, a last line without its end,
// end of file closing the channel, a reader destroyed while it waits).
#include <gtest/gtest.h>

#include <unistd.h>

#include <condition_variable>
#include <string>
#include <vector>

#include "platform/com/mutex.h"
#include "player/control_channel.h"

namespace {

using K = TControlCommand::TKind;

TControlCommand Seek(double seconds, bool keyFrame) {
  TControlCommand c;
  c.Kind = K::Seek;
  c.Seconds = seconds;
  c.KeyFrame = keyFrame;
  return c;
}

TControlCommand Bare(K kind) {
  TControlCommand c;
  c.Kind = kind;
  return c;
}

// A step back has the same Kind as a plain step; only Back tells them apart, so the bare "step"
// row expects Back at its default.
TControlCommand StepBack() {
  TControlCommand c = Bare(K::Step);
  c.Back = true;
  return c;
}

TControlCommand Rate(double rate) {
  TControlCommand c;
  c.Kind = K::Rate;
  c.Rate = rate;
  return c;
}

// The track here is counted from 0 while the lines count from 1: "audio 2" expects 1. An empty
// track stands for "sub off".
TControlCommand Track(K kind, std::optional<std::size_t> track) {
  TControlCommand c;
  c.Kind = kind;
  c.Track = track;
  return c;
}

// Besides the plain forms, the rows pin what the parser tolerates: blanks and tabs around words, a
// trailing carriage return, and an exponent ("1e2" is 100 seconds).
TEST(ControlChannelTest, LinesThatAreCommands) {
  const struct {
    const char* Line;
    TControlCommand Command;
  } rows[] = {
      {"seek 12.5 exact", Seek(12.5, false)},
      {"seek 0 keyframe", Seek(0, true)},
      {"  seek\t3   keyframe \r", Seek(3, true)},
      {"seek 1e2 exact", Seek(100, false)},
      {"pause", Bare(K::Pause)},
      {"play", Bare(K::Play)},
      {"quit", Bare(K::Quit)},
      {"step", Bare(K::Step)},
      {"step back", StepBack()},
      {"rate 1.5", Rate(1.5)},
      {"audio 2", Track(K::Audio, 1)},
      {"audio 1", Track(K::Audio, 0)},
      {"sub 3", Track(K::Subtitle, 2)},
      {"sub off", Track(K::Subtitle, std::nullopt)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Line);
    const TControlParse parsed = ParseControlLine(row.Line);
    // ASSERT rather than EXPECT, because the next line dereferences Command; the parser's error is
    // printed when there is none.
    ASSERT_TRUE(parsed.Command) << parsed.Error;
    EXPECT_EQ(*parsed.Command, row.Command);
    EXPECT_EQ(parsed.Error, "");
  }
}

// No row yields a command, so Error alone separates a blank line (empty text) from a bad one. The
// word count is judged before the mode: "seek 10 exact now" gets the usage line, "seek 10 fast"
// the message about the mode.
TEST(ControlChannelTest, LinesThatAreNot) {
  const struct {
    const char* Line;
    const char* Error;  // empty: a blank line, ignored
  } rows[] = {
      {"", ""},
      {" \t\r", ""},
      {"seek", "usage: seek SECONDS exact|keyframe"},
      {"seek 10", "usage: seek SECONDS exact|keyframe"},
      {"seek 10 exact now", "usage: seek SECONDS exact|keyframe"},
      {"seek -1 exact", "seek needs a number of seconds, 0 or more; not '-1'"},
      {"seek 1x exact", "seek needs a number of seconds, 0 or more; not '1x'"},
      {"seek nan exact", "seek needs a number of seconds, 0 or more; not 'nan'"},
      {"seek inf exact", "seek needs a number of seconds, 0 or more; not 'inf'"},
      {"seek 10 fast", "seek mode is exact or keyframe; not 'fast'"},
      {"pause now", "pause takes no arguments"},
      {"quit 0", "quit takes no arguments"},
      {"rate", "usage: rate X (a speed above 0)"},
      {"rate 0", "usage: rate X (a speed above 0)"},
      {"rate fast", "usage: rate X (a speed above 0)"},
      {"audio", "usage: audio N (a track from 1)"},
      {"audio 0", "usage: audio N (a track from 1)"},
      {"audio off", "usage: audio N (a track from 1)"},
      {"audio 1.5", "usage: audio N (a track from 1)"},
      {"audio 1 2", "usage: audio N (a track from 1)"},
      {"sub", "usage: sub N|off (a track from 1)"},
      {"sub -1", "usage: sub N|off (a track from 1)"},
      {"sub on", "usage: sub N|off (a track from 1)"},
      {"SEEK 1 exact", "unknown command 'SEEK'"},
      {"stop", "unknown command 'stop'"},
      {"step forward", "usage: step [back]"},
      {"step back 2", "usage: step [back]"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Line);
    const TControlParse parsed = ParseControlLine(row.Line);
    EXPECT_FALSE(parsed.Command);
    EXPECT_EQ(parsed.Error, row.Error);
  }
}

// A run ends at the first command that is not a seek, so seeks on either side of a pause never
// merge. The survivor keeps its own mode too: Seek(2, true), not the first one's values.
TEST(ControlChannelTest, EachRunOfSeeksFoldsIntoItsLast) {
  const struct {
    const char* Name;
    std::vector<TControlCommand> In, Out;
  } rows[] = {
      {"none", {}, {}},
      {"one", {Seek(1, true)}, {Seek(1, true)}},
      {"twenty in a row", {}, {Seek(19, false)}},
      {"runs apart keep their order",
       {Seek(1, true), Seek(2, true), Bare(K::Pause), Seek(3, false), Seek(4, true), Bare(K::Play)},
       {Seek(2, true), Bare(K::Pause), Seek(4, true), Bare(K::Play)}},
      {"other commands stay", {Bare(K::Pause), Bare(K::Pause), Bare(K::Quit)}, {Bare(K::Pause), Bare(K::Pause), Bare(K::Quit)}},
  };
  // Copied, not referenced: the rows are const and the row of twenty gets its input filled in
  // here. Its last seek is i = 19, which is odd, hence the exact Seek(19, false).
  for (auto row : rows) {
    SCOPED_TRACE(row.Name);
    if (std::string(row.Name) == "twenty in a row")
      for (int i = 0; i < 20; ++i) row.In.push_back(Seek(i, i % 2 == 0));
    EXPECT_EQ(CoalesceSeeks(row.In), row.Out);
  }
}

// What the reader handed over, gathered on the test's thread.
class ControlReaderTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(pipe(FPipe), 0); }
  // Runs after the test body, so a reader declared there is already destroyed when its end of the
  // pipe closes. The write end is skipped if CloseWriter has closed it, as that descriptor number
  // may belong to something else by now.
  void TearDown() override {
    if (FPipe[1] >= 0) close(FPipe[1]);
    close(FPipe[0]);
  }
  void Write(const std::string& text) { ASSERT_EQ(write(FPipe[1], text.data(), text.size()), static_cast<ssize_t>(text.size())); }
  void CloseWriter() {
    close(FPipe[1]);
    FPipe[1] = -1;
  }
  // Takes batches until the lines gathered number `lines` (and, with
  // closed, the channel closed); each wake is waited for, not polled.
  TControlReader::TBatch Gather(TControlReader& reader, std::size_t lines, bool closed) {
    TControlReader::TBatch all;
    for (;;) {
      // Taken before any waiting, and outside FLock. A wake that arrives between this call and the
      // lock below is not lost: FWakes then differs from FSeen, the wait is skipped and the loop
      // takes again.
      TControlReader::TBatch b = reader.Take();
      all.Lines.insert(all.Lines.end(), b.Lines.begin(), b.Lines.end());
      // Lines add up over the batches, but Closed is the latest batch's word.
      all.Closed = b.Closed;
      if (all.Lines.size() >= lines && (!closed || all.Closed)) return all;
      TMutexLock lock(FLock);
      while (FWakes == FSeen) lock.Wait(FWoken);
      // Several wakes are answered by one Take: with FWakes at 3 and FSeen at 1, the next round
      // covers both. A wake whose lines were already taken costs only an empty round.
      FSeen = FWakes;
    }
  }
  // The callback holds the fixture's address, so the reader must not outlive the fixture; the
  // tests keep it local to their bodies. Counting under FLock means a wake cannot slip in between
  // Gather's check and its sleep.
  std::function<void()> Wake() {
    return [this] {
      TMutexLock lock(FLock);
      ++FWakes;
      FWoken.notify_all();
    };
  }

  int FPipe[2] = {-1, -1};
  TMutex FLock;
  std::condition_variable FWoken;
  int FWakes GUARDED_BY(FLock) = 0;
  // Kept across calls of Gather, so wakes that come between two calls still count as news.
  int FSeen GUARDED_BY(FLock) = 0;
};

TEST_F(ControlReaderTest, LinesSplitAcrossWritesAndTheLastWithoutItsEnd) {
  TControlReader reader(FPipe[0], Wake());
  Write("seek 1 ex");
  Write("act\npause\n\nplay\nqu");
  // The empty line counts as one of the four. "qu" has no line end yet and must be held back until
  // "it" and the end of file complete it.
  const TControlReader::TBatch first = Gather(reader, 4, false);
  EXPECT_EQ(first.Lines, (std::vector<std::string>{"seek 1 exact", "pause", "", "play"}));
  EXPECT_FALSE(first.Closed);
  Write("it");
  CloseWriter();
  const TControlReader::TBatch last = Gather(reader, 1, true);
  EXPECT_EQ(last.Lines, (std::vector<std::string>{"quit"}));
  EXPECT_TRUE(last.Closed);
}

TEST_F(ControlReaderTest, OneWriteOfManyLinesComesAsOneBatch) {
  TControlReader reader(FPipe[0], Wake());
  std::string burst;
  for (int i = 0; i < 20; ++i) burst += "seek " + std::to_string(i) + " keyframe\n";
  Write(burst);
  // Asks for one line but expects all twenty: waiting for twenty would also pass if they came in
  // pieces. The burst is 330 bytes, below the 512 that POSIX guarantees a pipe takes in one piece.
  const TControlReader::TBatch batch = Gather(reader, 1, false);
  ASSERT_EQ(batch.Lines.size(), 20u);
  EXPECT_EQ(batch.Lines.back(), "seek 19 keyframe");
}

TEST_F(ControlReaderTest, ADestroyedReaderStopsWhileTheWriterStaysOpen) {
  // Nothing is ever written: the destructor must not wait for input.
  { TControlReader reader(FPipe[0], Wake()); }
  // The reader is gone by now, so this also shows that being destroyed does not itself call the
  // wake.
  TMutexLock lock(FLock);
  EXPECT_EQ(FWakes, 0);
}

}  // namespace
