// Byte offsets as sample times. A pull connection names the byte range of a
// read in its sample's times: a sample from byte a to byte b carries start
// a x UNITS and stop b x UNITS (the reader engine, its source pin and the
// parser's read-ahead all speak it). Any thread; pure arithmetic.
#pragma once

#include <limits>

#include "platform/dshow/types.h"

// offset x UNITS; saturates at the ends of REFERENCE_TIME instead of
// overflowing, for offsets beyond what a sample time can hold (about
// 922 GB), so such a range reads as one that runs to the end.
constexpr REFERENCE_TIME ByteOffsetToTime(LONGLONG offset) {
  REFERENCE_TIME time = 0;
  if (__builtin_mul_overflow(offset, UNITS, &time))
    return offset < 0 ? std::numeric_limits<REFERENCE_TIME>::min() : std::numeric_limits<REFERENCE_TIME>::max();
  return time;
}

// The byte offset (or byte count) a sample time (or span of one) names,
// rounded toward zero.
constexpr LONGLONG TimeToByteOffset(REFERENCE_TIME time) { return time / UNITS; }
