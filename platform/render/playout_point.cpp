#include "platform/render/playout_point.h"

#include <algorithm>

namespace {
REFERENCE_TIME FramesToTime(std::size_t frames, int rate) {
  return static_cast<REFERENCE_TIME>(frames) * UNITS / rate;
}
}  // namespace

REFERENCE_TIME FirstHeardAt(const TPullRecord& record) {
  if (record.Rate <= 0 || record.BytesPerFrame <= 0) return record.PulledAt;
  const std::size_t queuedFrames = record.QueuedBytes / static_cast<std::size_t>(record.BytesPerFrame);
  return record.PulledAt + FramesToTime(queuedFrames + record.LeadFrames, record.Rate) + record.DeviceLatency;
}

std::optional<TPlayoutPoint> HeardAt(const TPullRecord& record, REFERENCE_TIME now) {
  if (record.Rate <= 0 || record.BytesPerFrame <= 0 || record.Frames == 0) return std::nullopt;
  const REFERENCE_TIME first = FirstHeardAt(record);
  if (record.Resumed && now < first) return std::nullopt;
  // Past the buffer's end the output has nothing more of ours to play: the
  // position stands at its last frame rather than running on.
  const REFERENCE_TIME elapsed = std::min(now - first, FramesToTime(record.Frames, record.Rate));
  return TPlayoutPoint{record.FirstStreamTime + elapsed, now};
}
