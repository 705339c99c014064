/*
 * Chooses a frame's fate from clock times alone, testing earliness, then lateness, then stillness.
 */
#include "platform/render/frame_schedule.h"

#include <algorithm>

TFrameAction DecideFrame(REFERENCE_TIME now, REFERENCE_TIME due, REFERENCE_TIME duration,
                         std::optional<REFERENCE_TIME> lastShown, const TFramePolicy& policy) {
  if (now < due) return TFrameAction::Wait;
  // By default a 100 ms frame may be 100 ms late, a 33 ms one 40 ms.
  if (now - due <= std::max(policy.MaxLateness, duration)) return TFrameAction::Present;
  if (!lastShown || now - *lastShown >= policy.MaxStillTime) return TFrameAction::Present;
  return TFrameAction::Drop;
}
