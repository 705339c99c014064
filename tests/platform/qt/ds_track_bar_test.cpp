// The seek bar: its timer follows run/pause/stop, each tick reports the
// position and the duration in milliseconds, a held left button freezes it,
// and releasing the button seeks; so does every key or wheel move of the
// thumb, and SeekTo. With the live scrub on, a drag also seeks to key
// frames, folded to the newest thumb position each time the event loop
// gets to it, and the release makes the one exact seek.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMouseEvent>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>
#include <QWheelEvent>

#include "platform/qt/ds_track_bar.h"
#include "platform/qt/filter_graph_component.h"
#include "tests/support/qt_stub_graph.h"

namespace {

class TrackBarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FBar.resize(300, 25);
    FBar.show();
    FBar.SetTimerInterval(300);
    FBar.SetFilterGraph(&FGraph);
    FGraph.SetActive(true);
    FStub = FGraphClass.Last();
    FBar.OnTimer = [this](QObject* sender, std::uint32_t current, std::uint32_t stop) {
      EXPECT_EQ(sender, &FBar);
      FTicks.push_back({current, stop});
    };
  }

  TStubGraphClass FGraphClass;
  TFilterGraph FGraph;
  TDSTrackBar FBar;
  TStubGraphManager* FStub = nullptr;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> FTicks;
};

}  // namespace

TEST_F(TrackBarTest, TimerRunsOnlyBetweenRunAndTheNextPauseOrStop) {
  EXPECT_EQ(FBar.TimerInterval(), 300);
  EXPECT_FALSE(FBar.TimerActive());
  FGraph.Play();
  EXPECT_TRUE(FBar.TimerActive());
  FGraph.Pause();
  EXPECT_FALSE(FBar.TimerActive());
  FGraph.Play();
  FGraph.Stop();
  EXPECT_FALSE(FBar.TimerActive());

  // While running, the real timer ticks on its own.
  FStub->StopPosition = 90 * UNITS;
  FGraph.Play();
  ASSERT_TRUE(QTest::qWaitFor([&] { return FTicks.size() >= 2; }, 5000));
  FGraph.SetActive(false);
  EXPECT_FALSE(FBar.TimerActive());
}

TEST_F(TrackBarTest, TickMovesTheThumbAndReportsMillisecondsAsUnsigned32Bit) {
  struct TRow {
    LONGLONG Current, Stop;
    std::uint32_t CurrentMs, StopMs;
    int Value, Maximum;
  };
  const LONGLONG past32Bits = (LONGLONG{1} << 32) * MILLISECONDS + 5 * MILLISECONDS;
  for (const TRow& row : {TRow{83'000 * MILLISECONDS + 9'999, 3'723'000 * MILLISECONDS, 83'000, 3'723'000, 83'000, 3'723'000},
                          TRow{0, 0, 0, 0, 0, 0},
                          TRow{past32Bits, past32Bits, 5, 5, 5, 5}}) {
    SCOPED_TRACE(row.CurrentMs);
    FTicks.clear();
    FStub->CurrentPosition = row.Current;
    FStub->StopPosition = row.Stop;
    FBar.Tick();
    ASSERT_EQ(FTicks.size(), 1u);
    EXPECT_EQ(FTicks[0], std::pair(row.CurrentMs, row.StopMs));
    EXPECT_EQ(FBar.value(), row.Value);
    EXPECT_EQ(FBar.maximum(), row.Maximum);
  }
}

TEST_F(TrackBarTest, HeldLeftButtonFreezesTheBarAndReleasingSeeksToTheThumb) {
  FStub->StopPosition = 10'000 * MILLISECONDS;
  FStub->CurrentPosition = 1'000 * MILLISECONDS;
  FBar.Tick();
  ASSERT_EQ(FBar.maximum(), 10'000);
  FTicks.clear();

  // Press beside the thumb, near the right end: the thumb jumps there.
  QTest::mousePress(&FBar, Qt::LeftButton, {}, QPoint(280, 12));
  const int target = FBar.value();
  EXPECT_GT(target, 8'000);
  FStub->CurrentPosition = 2'000 * MILLISECONDS;
  FBar.Tick();
  EXPECT_TRUE(FTicks.empty());
  EXPECT_EQ(FBar.value(), target);

  FStub->Calls.clear();
  QTest::mouseRelease(&FBar, Qt::LeftButton, {}, QPoint(280, 12));
  EXPECT_EQ(FStub->Calls, std::vector<std::string>{"SetPositions:" + std::to_string(target * MILLISECONDS)});
  FBar.Tick();
  EXPECT_EQ(FTicks.size(), 1u);

  // The right button neither freezes nor seeks.
  FStub->Calls.clear();
  QTest::mousePress(&FBar, Qt::RightButton, {}, QPoint(20, 12));
  QTest::mouseRelease(&FBar, Qt::RightButton, {}, QPoint(20, 12));
  EXPECT_TRUE(FStub->Calls.empty());
}

TEST_F(TrackBarTest, EveryKeyOrWheelMoveOfTheThumbSeeksThere) {
  FStub->StopPosition = 10'000 * MILLISECONDS;
  FStub->CurrentPosition = 4'000 * MILLISECONDS;
  FBar.Tick();
  FBar.setSingleStep(500);
  FBar.setPageStep(2'000);
  FBar.setFocus();
  struct TRow {
    Qt::Key Key;
    int Thumb;
  };
  // Each row starts where the one before left the thumb.
  for (const TRow& row : {TRow{Qt::Key_Right, 4'500}, TRow{Qt::Key_Left, 4'000}, TRow{Qt::Key_Up, 4'500},
                          TRow{Qt::Key_Down, 4'000}, TRow{Qt::Key_PageUp, 6'000}, TRow{Qt::Key_PageDown, 4'000},
                          TRow{Qt::Key_End, 10'000}, TRow{Qt::Key_Home, 0}}) {
    SCOPED_TRACE(row.Key);
    FStub->Calls.clear();
    QTest::keyClick(&FBar, row.Key);
    EXPECT_EQ(FBar.value(), row.Thumb);
    EXPECT_EQ(FStub->Calls, std::vector<std::string>{"SetPositions:" + std::to_string(row.Thumb * MILLISECONDS)});
  }
  // A key that leaves the thumb where it is does not seek.
  FStub->Calls.clear();
  QTest::keyClick(&FBar, Qt::Key_Home);
  QTest::keyClick(&FBar, Qt::Key_A);
  EXPECT_TRUE(FStub->Calls.empty());

  // The wheel, one notch up.
  QWheelEvent wheel(QPointF(150, 12), FBar.mapToGlobal(QPointF(150, 12)), QPoint(), QPoint(0, 120), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(&FBar, &wheel);
  EXPECT_GT(FBar.value(), 0);
  EXPECT_EQ(FStub->Calls, std::vector<std::string>{"SetPositions:" + std::to_string(FBar.value() * MILLISECONDS)});

  // SeekTo puts the thumb there, past the range the last tick set too.
  FStub->Calls.clear();
  EXPECT_TRUE(FBar.SeekTo(12'000));
  EXPECT_EQ(FBar.value(), 12'000);
  EXPECT_EQ(FStub->Calls, std::vector<std::string>{"SetPositions:" + std::to_string(12'000 * MILLISECONDS)});
  FGraph.SetActive(false);
  EXPECT_FALSE(FBar.SeekTo(1'000));
}

// The moves of a drag arrive faster than seeks are made: they wait in the
// event queue (posted here, ten at a time) while the main thread is busy,
// and each time the loop takes them only the newest thumb position is
// sought. Without the live scrub the drag seeks only on release.
TEST_F(TrackBarTest, ALiveScrubFollowsADragWithFoldedKeyFrameSeeksAndEndsWithOneExactSeek) {
  for (const bool scrub : {true, false}) {
    SCOPED_TRACE(scrub);
    FBar.SetLiveScrub(scrub);
    FStub->StopPosition = 10'000 * MILLISECONDS;
    FStub->CurrentPosition = 1'000 * MILLISECONDS;
    FBar.Tick();
    FGraph.Play();
    FTicks.clear();
    FStub->Calls.clear();

    QStyleOptionSlider option;
    option.initFrom(&FBar);
    option.orientation = Qt::Horizontal;
    option.minimum = FBar.minimum();
    option.maximum = FBar.maximum();
    option.sliderPosition = option.sliderValue = FBar.value();
    const QPoint grab =
        FBar.style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, &FBar).center();
    QTest::mousePress(&FBar, Qt::LeftButton, {}, grab);
    std::vector<int> thumbs;  // where the thumb stood after each batch of moves
    for (int batch = 0; batch < 2; ++batch) {
      for (int i = 1; i <= 10; ++i) {
        const QPoint at(grab.x() + 10 * (batch * 10 + i), grab.y());
        QCoreApplication::postEvent(&FBar, new QMouseEvent(QEvent::MouseMove, at, FBar.mapToGlobal(at), Qt::NoButton,
                                                            Qt::LeftButton, Qt::NoModifier));
      }
      const std::size_t before = FStub->Calls.size();
      if (scrub)
        ASSERT_TRUE(QTest::qWaitFor([&] { return FStub->Calls.size() > before; }, 5000));
      else
        QCoreApplication::processEvents();
      thumbs.push_back(FBar.value());
      // Held, the bar stays frozen: no tick moves it or reports.
      FBar.Tick();
      EXPECT_TRUE(FTicks.empty());
    }
    ASSERT_GT(thumbs[1], thumbs[0]);
    const QPoint release(grab.x() + 205, grab.y());
    QTest::mouseRelease(&FBar, Qt::LeftButton, {}, release);
    const int target = FBar.value();
    QCoreApplication::processEvents();  // no scrub seek is left to come

    std::vector<std::string> expected;
    if (scrub)
      for (int thumb : thumbs) expected.push_back("SetPositions:" + std::to_string(thumb * MILLISECONDS) + " keyframe");
    expected.push_back("SetPositions:" + std::to_string(target * MILLISECONDS));
    EXPECT_EQ(FStub->Calls, expected);
    // The read-out follows from the release target.
    FBar.Tick();
    ASSERT_EQ(FTicks.size(), 1u);
    EXPECT_EQ(FTicks[0].first, static_cast<std::uint32_t>(target));
    FGraph.Stop();
  }
}
