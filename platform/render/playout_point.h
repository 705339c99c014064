// Where the sound that is being heard stands: from what the audio renderer
// knows at its latest pull (when the output asked, the stream time of the
// buffer's first frame, how much sound lies ahead of that frame in the
// output, SDL's queue and the device's buffer), the stream time of the
// frame that reaches the listener at a given monotonic time.
//
// The output pulls a buffer when it has room for one, so the buffer's
// first frame is heard once everything queued ahead of it has played out:
// QueuedBytes of PCM (the part of the previous buffers still in SDL's
// hands) plus the device's own latency, plus the silence the renderer put
// in front of it (a resume placed against the clock). Between pulls the
// heard position runs with the monotonic clock; it never passes the end of
// what was pulled, and before the first frame of a resumed run nothing of
// it is heard.
//
// Threads: pure functions over values; the audio renderer records a
// TPullRecord under its timing lock and any thread may evaluate a copy.
#pragma once

#include <cstddef>
#include <optional>

#include "platform/dshow/dshow.h"

struct TPullRecord {
  REFERENCE_TIME PulledAt = 0;        // monotonic time of the pull (100 ns)
  REFERENCE_TIME FirstStreamTime = 0; // stream time of the buffer's first frame of sound
  std::size_t LeadFrames = 0;         // silence in front of that frame in the buffer
  std::size_t Frames = 0;             // frames of sound in the buffer
  std::size_t QueuedBytes = 0;        // PCM ahead of the buffer in the output at the pull
  REFERENCE_TIME DeviceLatency = 0;   // the device's own delay past the queued PCM
  bool Resumed = false;               // the first pull of a run: nothing earlier is heard
  int Rate = 0;                       // frames a second
  int BytesPerFrame = 0;
};

struct TPlayoutPoint {
  REFERENCE_TIME StreamTime = 0;  // of the frame heard at At
  REFERENCE_TIME At = 0;          // monotonic
};

// The monotonic time at which the record's first frame of sound is heard.
[[nodiscard]] REFERENCE_TIME FirstHeardAt(const TPullRecord& record);

// The point heard at monotonic time `now`; none when the record holds no
// sound, or `now` falls before a resumed run's first frame.
[[nodiscard]] std::optional<TPlayoutPoint> HeardAt(const TPullRecord& record, REFERENCE_TIME now);
