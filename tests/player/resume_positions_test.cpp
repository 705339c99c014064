// Where files were left: which positions are kept, the file's identity,
// the bound, the state file across instances, and state files that cannot
// be read or written.
#include <gtest/gtest.h>

#include <fstream>

#include <QFile>
#include <QString>

#include "player/resume_positions.h"
#include "tests/support/stream_test_files.h"

namespace {

using test_streams::TTempDir;

TFileIdentity Identity(int n, std::int64_t modifiedNs = 1'700'000'000'000'000'000) {
  return {QStringLiteral("/films/film %1 & more.mkv").arg(n), 1'000'000 + n, modifiedNs};
}

QString StateFile(const TTempDir& dir) { return QString::fromStdString(dir.File("state/fluvora/positions")); }

}  // namespace

TEST(ResumePositionsTest, OnlyPositionsShortOfTheLastFivePercentAndTenSecondsOfALongFileAreWorthIt) {
  struct TRow {
    std::int64_t PositionMs, DurationMs;
    bool Worth;
  };
  const TRow rows[] = {
      {83'000, 120'000, true},        // 1:23 in two minutes
      {109'999, 120'000, true},       // just short of the last 10 s
      {110'000, 120'000, false},      // the last 10 s (more than its 5 %)
      {1'000, 60'000, true},          // a file of exactly a minute
      {1'000, 59'999, false},         // under a minute
      {0, 120'000, false},            // the beginning is where it would start anyway
      {284'999, 300'000, true},       // just short of the last 5 % (15 s)
      {285'000, 300'000, false},      // the last 5 %, though 15 s from the end
      {3'000'000, 3'600'000, true},   // 50 min into an hour
      {3'420'000, 3'600'000, false},  // 3 min from the end of an hour: its last 5 %
      {130'000, 120'000, false},      // past the end
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(std::to_string(row.PositionMs) + " of " + std::to_string(row.DurationMs));
    EXPECT_EQ(TResumePositions::Worth(row.PositionMs, row.DurationMs), row.Worth);
  }
}

TEST(ResumePositionsTest, APositionIsKeptForTheFileAsItWasAndSurvivesANewInstance) {
  TTempDir dir;
  {
    TResumePositions positions(StateFile(dir));
    EXPECT_EQ(positions.Find(Identity(1)), std::nullopt);  // no state file yet: nothing, and no problem
    positions.Save(Identity(1), 83'000, 120'000);
    positions.Save(Identity(2), 5'000, 120'000);
    positions.Save(Identity(2), 7'000, 120'000);  // the newer one counts
    positions.Save(Identity(3), 115'000, 120'000);  // the end: not kept
    EXPECT_EQ(positions.TakeProblem(), QString());
  }
  TResumePositions positions(StateFile(dir));
  EXPECT_EQ(positions.Find(Identity(1)), 83'000);
  EXPECT_EQ(positions.Find(Identity(2)), 7'000);
  EXPECT_EQ(positions.Find(Identity(3)), std::nullopt);
  // Another size or modification time is another file.
  TFileIdentity resized = Identity(1), touched = Identity(1, 1'700'000'000'000'000'001);
  resized.Size += 1;
  EXPECT_EQ(positions.Find(resized), std::nullopt);
  EXPECT_EQ(positions.Find(touched), std::nullopt);
  // A position that is not worth keeping forgets the one kept.
  positions.Save(Identity(1), 112'000, 120'000);
  EXPECT_EQ(positions.Find(Identity(1)), std::nullopt);
  EXPECT_EQ(TResumePositions(StateFile(dir)).Find(Identity(1)), std::nullopt);
  EXPECT_EQ(positions.TakeProblem(), QString());
}

TEST(ResumePositionsTest, TheLeastRecentlySavedGoFirstBeyondTheBound) {
  TTempDir dir;
  const int count = static_cast<int>(TResumePositions::kMaxEntries);
  {
    // A full file as a long use leaves it: film 0 saved first.
    std::filesystem::create_directories(dir.File("state/fluvora"));
    std::ofstream out(StateFile(dir).toStdString());
    out << "fluvora positions 1\n";
    for (int i = 0; i < count; ++i)
      out << 10'000 + i << ' ' << Identity(i).Size << ' ' << Identity(i).ModifiedNs << " /films/film%20" << i
          << "%20%26%20more.mkv\n";
  }
  TResumePositions positions(StateFile(dir));
  EXPECT_EQ(positions.Find(Identity(count - 1)), 10'000 + count - 1);
  positions.Save(Identity(0), 20'000, 120'000);      // saved again: now the newest
  positions.Save(Identity(count), 30'000, 120'000);  // one too many: the oldest, film 1, goes
  TResumePositions reread(StateFile(dir));
  EXPECT_EQ(reread.Find(Identity(0)), 20'000);
  EXPECT_EQ(reread.Find(Identity(1)), std::nullopt);
  EXPECT_EQ(reread.Find(Identity(2)), 10'002);
  EXPECT_EQ(reread.Find(Identity(count)), 30'000);
  EXPECT_EQ(reread.TakeProblem(), QString());
}

// A state file that cannot be read is moved aside and written again with
// whatever entries did parse; the problem is told once, and the file reads
// cleanly afterwards.
TEST(ResumePositionsTest, AnUnreadableStateFileIsReplacedAndSaidOnce) {
  struct TRow {
    const char* What;
    std::string Content;  // empty: a folder in the file's place
    std::optional<std::int64_t> Kept;  // film 1's position afterwards
  };
  const std::string good = "83000 1000001 1700000000000000000 /films/film%201%20%26%20more.mkv\n";
  const std::string again = "84000 1000001 1700000000000000000 /films/film%201%20%26%20more.mkv\n";
  const TRow rows[] = {
      {"not a positions file", std::string("\x7f" "ELF\x02\x01\x01\0\0\0garbage", 16) + "\n" + good, std::nullopt},
      {"bad entries among good ones",
       "fluvora positions 1\n" + good + "12 x 3 /a\n-5 1 1 /b\n" + again + "5 1 1 relative/path\n5 1 1\n" + "7 1 1 /cut",
       84'000},  // the later of two lines for one file counts
      {"a folder in its place", "", std::nullopt},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.What);
    TTempDir dir;
    const QString file = StateFile(dir);
    std::filesystem::create_directories(dir.File("state/fluvora"));
    if (row.Content.empty()) {
      std::filesystem::create_directories(file.toStdString() + "/inside");
    } else {
      std::ofstream(file.toStdString(), std::ios::binary) << row.Content;
    }
    TResumePositions positions(file);
    EXPECT_EQ(positions.Find(Identity(1)), row.Kept);
    const QString problem = positions.TakeProblem();
    EXPECT_TRUE(problem.startsWith("Positions file " + file + " was replaced: ")) << problem.toStdString();
    EXPECT_EQ(positions.TakeProblem(), QString());
    EXPECT_TRUE(std::filesystem::exists(file.toStdString() + ".bad"));
    positions.Save(Identity(2), 5'000, 120'000);
    TResumePositions reread(file);
    EXPECT_EQ(reread.Find(Identity(2)), 5'000);
    EXPECT_EQ(reread.Find(Identity(1)), row.Kept);
    EXPECT_EQ(reread.TakeProblem(), QString());
  }
}

TEST(ResumePositionsTest, AFailedWriteIsSaidOnceUntilAWriteWorksAgain) {
  TTempDir dir;
  // A file where the state folder should be: nothing can be written below it.
  std::ofstream(dir.File("state")) << "in the way";
  TResumePositions positions(StateFile(dir));
  positions.Save(Identity(1), 5'000, 120'000);
  const QString problem = positions.TakeProblem();
  EXPECT_TRUE(problem.startsWith("Positions could not be saved to " + StateFile(dir))) << problem.toStdString();
  positions.Save(Identity(1), 10'000, 120'000);
  EXPECT_EQ(positions.TakeProblem(), QString());  // the same again: quiet
  EXPECT_EQ(positions.Find(Identity(1)), 10'000);  // kept for this run all the same
  std::filesystem::remove(dir.File("state"));
  positions.Save(Identity(1), 15'000, 120'000);
  EXPECT_EQ(positions.TakeProblem(), QString());
  EXPECT_EQ(TResumePositions(StateFile(dir)).Find(Identity(1)), 15'000);
  std::filesystem::remove_all(dir.File("state"));
  std::ofstream(dir.File("state")) << "in the way again";
  positions.Save(Identity(1), 20'000, 120'000);
  EXPECT_FALSE(positions.TakeProblem().isEmpty());  // a new failure after a success is said again
}
