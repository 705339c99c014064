#include "platform/rtl/sync.h"

#include <chrono>

void TBCAMEvent::Set() {
  if (SetWithoutWaking()) WakeWaiters();
}

bool TBCAMEvent::SetWithoutWaking() {
  std::lock_guard lock(FMutex);
  // A waiter blocks only while the event is reset, and the Set that ended
  // that woke it; so setting a set event, or one nobody waits for, wakes
  // nobody.
  if (FSignalled) return false;
  FSignalled = true;
  return FWaiters > 0;
}

void TBCAMEvent::Reset() {
  std::lock_guard lock(FMutex);
  FSignalled = false;
}

bool TBCAMEvent::Wait(DWORD timeoutMs) {
  std::unique_lock lock(FMutex);
  if (FSignalled) return true;
  if (timeoutMs == 0) return false;
  ++FWaiters;
  if (timeoutMs == INFINITE)
    FCond.wait(lock, [this] { return FSignalled; });
  else
    (void)FCond.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return FSignalled; });
  --FWaiters;
  return FSignalled;
}
