// When the video renderer shows a frame: wait for its time, show it, or
// drop it because it is too late, yet never let the picture stand still
// for long while frames keep arriving late.
//
// Threads: a pure function, called on the video renderer's streaming thread.
#pragma once

#include <optional>

#include "platform/dshow/dshow.h"

struct TFramePolicy {
  // A frame later than this (or than its own duration, if longer) is dropped.
  REFERENCE_TIME MaxLateness = 40 * MILLISECONDS;
  // ...unless nothing has been shown for this long.
  REFERENCE_TIME MaxStillTime = 500 * MILLISECONDS;
  // A frame presented later than this after its time counts as late.
  REFERENCE_TIME LateAfter = 10 * MILLISECONDS;
  // While frames are dropped, EC_QUALITY_CHANGE is posted at most this often.
  REFERENCE_TIME QualityEventInterval = 1000 * MILLISECONDS;
};

enum class TFrameAction { Wait, Present, Drop };

// now: the clock; due: FStart + the frame's start; duration: its stop -
// start (0 when unknown); lastShown: the clock time of the latest
// presentation, none when nothing was shown yet.
[[nodiscard]] TFrameAction DecideFrame(REFERENCE_TIME now, REFERENCE_TIME due, REFERENCE_TIME duration,
                                       std::optional<REFERENCE_TIME> lastShown, const TFramePolicy& policy = {});
