// The play list as data: names in natural order, a folder's media files in
// that order, and the current entry kept through moves and removals (what
// Next and Previous then go to).
#include <gtest/gtest.h>

#include <QDir>
#include <QString>

#include "player/play_list.h"
#include "tests/support/stream_test_files.h"

namespace {

TEST(NaturalLessTest, NumbersCompareByValueTheRestWithoutCase) {
  struct TRow {
    const char* Before;
    const char* After;
  };
  const TRow rows[] = {
      {"file2", "file10"},       {"file9.mp4", "file10.mp4"}, {"a", "B"},           {"B", "c"},
      {"clip", "clip1"},         {"ep1 part2", "ep1 part10"}, {"x1", "xa"},          {"007", "7a"},
      {"7", "007"},              {"File2", "file2"},          {"a2b", "a10a"},       {"2024-01-09", "2024-01-10"},
      {"t99999999999999999998", "t99999999999999999999"},     {"", "a"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(std::string(row.Before) + " < " + row.After);
    EXPECT_TRUE(NaturalLess(row.Before, row.After));
    EXPECT_FALSE(NaturalLess(row.After, row.Before));
  }
  EXPECT_FALSE(NaturalLess("same10", "same10"));
}

TEST(FolderEntriesTest, TheFoldersMediaFilesInNaturalOrderWithTheFileItself) {
  const test_streams::TTempDir dir;
  for (const char* name : {"clip10.mp4", "clip2.mkv", "Clip1.ts", "notes.txt", "clip3.MP3", "cover.jpg", "odd.bin"})
    test_streams::WriteFileBytes(dir.File(name), {1, 2, 3});
  QDir(QString::fromStdString(dir.Path().string())).mkdir(QStringLiteral("clip5.mp4"));  // a folder, not a file
  const QString base = QString::fromStdString(dir.Path().string()) + QLatin1Char('/');
  const QStringList expected{base + "Clip1.ts", base + "clip2.mkv", base + "clip3.MP3", base + "clip10.mp4"};
  EXPECT_EQ(FolderEntries(base + "clip2.mkv"), expected);
  // A file of no media kind is its own folder's entry all the same.
  QStringList withOdd = expected;
  withOdd.insert(4, base + "odd.bin");
  EXPECT_EQ(FolderEntries(base + "odd.bin"), withOdd);
  EXPECT_TRUE(FolderEntries(QStringLiteral("/nonexistent/folder/a.mp4")).isEmpty());
}

// Each edit on the list A B C D with C current (index 2): the order after
// it and where Current, Next and Previous then point.
TEST(PlayListTest, EditsKeepTheCurrentEntryAndARemovedOnesPlace) {
  enum TOp { kMove, kRemove };
  struct TStep {
    TOp Op;
    std::size_t A, B;
  };
  constexpr auto none = std::optional<std::size_t>();
  struct TRow {
    std::vector<TStep> Steps;
    QString Order;  // one letter an entry
    std::optional<std::size_t> Current, Next, Previous;
  };
  const TRow rows[] = {
      {{}, "ABCD", 2, 3, 1},
      {{{kMove, 2, 0}}, "CABD", 0, 1, none},         // the current one moved to the top
      {{{kMove, 0, 3}}, "BCDA", 1, 2, 0},            // one before it moved past it
      {{{kMove, 3, 0}}, "DABC", 3, none, 2},         // one after it moved before it
      {{{kMove, 1, 2}}, "ACBD", 1, 2, 0},            // swapped with the one before
      {{{kMove, 3, 2}}, "ABDC", 3, none, 2},         // swapped with the one after
      {{{kRemove, 2, 0}}, "ABD", none, 2, 1},        // the current one removed: D is next, B previous
      {{{kRemove, 0, 0}}, "BCD", 1, 2, 0},
      {{{kRemove, 3, 0}}, "ABC", 2, none, 1},
      {{{kRemove, 2, 0}, {kMove, 2, 0}}, "DAB", none, none, 2},  // the next one moved before the gap
      {{{kRemove, 2, 0}, {kRemove, 2, 0}}, "AB", none, none, 1},
      {{{kRemove, 2, 0}, {kMove, 0, 2}}, "BDA", none, 1, 0},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Order.toStdString());
    TPlayList list;
    list.Set({"A", "B", "C", "D"}, 2);
    for (const TStep& step : row.Steps) {
      if (step.Op == kMove)
        list.Move(step.A, step.B);
      else
        list.Remove(step.A);
    }
    EXPECT_EQ(list.Entries().join(QString()), row.Order);
    EXPECT_EQ(list.Current(), row.Current);
    EXPECT_EQ(list.NextIndex(), row.Next);
    EXPECT_EQ(list.PreviousIndex(), row.Previous);
  }
}

TEST(PlayListTest, TheEndsHaveNothingBeyondAndAnEmptyListNothingAtAll) {
  TPlayList list;
  EXPECT_EQ(list.Current(), std::nullopt);
  EXPECT_EQ(list.NextIndex(), std::nullopt);
  EXPECT_EQ(list.PreviousIndex(), std::nullopt);
  // Added to an empty list: the first added is next, nothing current.
  list.Add({"A", "B"});
  EXPECT_EQ(list.Current(), std::nullopt);
  EXPECT_EQ(list.NextIndex(), 0u);
  list.SetCurrent(0);
  EXPECT_EQ(list.PreviousIndex(), std::nullopt);
  list.SetCurrent(1);
  EXPECT_EQ(list.NextIndex(), std::nullopt);
  list.Add({"C"});
  EXPECT_EQ(list.Current(), 1u);
  EXPECT_EQ(list.NextIndex(), 2u);
  // Out of range edits change nothing.
  list.Move(0, 3);
  list.Remove(3);
  list.SetCurrent(3);
  EXPECT_EQ(list.Entries().join(QString()), "ABC");
  EXPECT_EQ(list.Current(), 1u);
  list.Set({}, 0);
  EXPECT_EQ(list.Current(), std::nullopt);
}

}  // namespace
