/*
 * Checks the conversion between byte offsets and REFERENCE_TIME, where one byte is worth UNITS
 * ticks. Offsets too large for a time saturate at kMax or kMin, and times between two offsets are
 * cut towards zero. Offsets up to kLastExact in size survive the trip there and back.
 */
#include "platform/dshow/byte_times.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

constexpr REFERENCE_TIME kMax = std::numeric_limits<REFERENCE_TIME>::max();
constexpr REFERENCE_TIME kMin = std::numeric_limits<REFERENCE_TIME>::min();
// The largest offset whose time still fits.
constexpr LONGLONG kLastExact = kMax / UNITS;

// With UNITS at 10,000,000, kLastExact is 922337203685. One more byte would overflow 64 bits, so
// that row expects kMax, and its negative twin kMin.
TEST(ByteTimes, OffsetsBecomeTimesAndSaturateAtTheEnds) {
  struct TRow {
    LONGLONG Offset;
    REFERENCE_TIME Time;
  };
  const TRow rows[] = {
      {0, 0},
      {1, UNITS},
      {-1, -UNITS},
      {4096, 4096 * UNITS},
      {kLastExact, kLastExact * UNITS},
      {kLastExact + 1, kMax},
      {-kLastExact, -kLastExact * UNITS},
      {-kLastExact - 1, kMin},
      {std::numeric_limits<LONGLONG>::max(), kMax},
      {std::numeric_limits<LONGLONG>::min(), kMin},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Offset);
    EXPECT_EQ(ByteOffsetToTime(row.Offset), row.Time);
  }
}

// Division cuts towards zero, so -UNITS + 1 still gives offset 0, and -1 begins at -UNITS.
TEST(ByteTimes, TimesNameTheOffsetTheyBeginIn) {
  struct TRow {
    REFERENCE_TIME Time;
    LONGLONG Offset;
  };
  const TRow rows[] = {
      {0, 0},
      {UNITS - 1, 0},
      {UNITS, 1},
      {3 * UNITS + 5, 3},
      {-UNITS + 1, 0},
      {-UNITS, -1},
      {kMax, kLastExact},
      {kMin, kMin / UNITS},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Time);
    EXPECT_EQ(TimeToByteOffset(row.Time), row.Offset);
  }
  // Every exact time comes back to its offset.
  for (const LONGLONG offset : {LONGLONG{0}, LONGLONG{7}, LONGLONG{-7}, kLastExact, -kLastExact})
    EXPECT_EQ(TimeToByteOffset(ByteOffsetToTime(offset)), offset);
}

}  // namespace
