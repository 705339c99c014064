// The player's speeds: clamping, the keys' steps (there and back lands
// where it left), reading a speed and writing one.
#include "player/playback_speed.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace {

using namespace playback_speed;

TEST(PlaybackSpeedTest, StepsClampAndComeBackWhereTheyLeft) {
  EXPECT_EQ(Clamp(0.1), kMin);
  EXPECT_EQ(Clamp(9), kMax);
  EXPECT_EQ(Clamp(std::numeric_limits<double>::quiet_NaN()), 1.0);
  EXPECT_EQ(Stepped(1.0, kFaster), 1.1);
  EXPECT_EQ(Stepped(1.1, kSlower), 0.99);
  EXPECT_EQ(Stepped(Stepped(1.0, kFaster), kFaster), 1.21);
  // Held at the ends however often the key is pressed.
  double speed = 1.0;
  for (int i = 0; i < 40; ++i) speed = Stepped(speed, kFaster);
  EXPECT_EQ(speed, kMax);
  for (int i = 0; i < 40; ++i) speed = Stepped(speed, kSlower);
  EXPECT_EQ(speed, kMin);
}

TEST(PlaybackSpeedTest, ParsesTheRangeAndWritesTheShortestForm) {
  struct Row {
    const char* Text;
    double Value;  // NaN: refused
  };
  const double no = std::numeric_limits<double>::quiet_NaN();
  for (const Row& row : {Row{"1.5", 1.5}, Row{"0.25", 0.25}, Row{"4", 4}, Row{"0.2", no}, Row{"4.01", no},
                         Row{"0", no}, Row{"-1", no}, Row{"nan", no}, Row{"2x", no}, Row{"", no}}) {
    SCOPED_TRACE(row.Text);
    const auto parsed = Parse(row.Text);
    if (std::isnan(row.Value)) {
      EXPECT_FALSE(parsed);
    } else {
      ASSERT_TRUE(parsed);
      EXPECT_EQ(*parsed, row.Value);
    }
  }
  EXPECT_EQ(Text(1.5), "1.5x");
  EXPECT_EQ(Text(2), "2x");
  EXPECT_EQ(Text(0.25), "0.25x");
  EXPECT_EQ(Text(1.21), "1.21x");
  EXPECT_EQ(Text(1.331), "1.331x");
}

}  // namespace
