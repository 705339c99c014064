#include "platform/rtl/sync.h"

#include <chrono>

void TBCAMEvent::Set() {
  if (SetWithoutWaking()) WakeWaiters();
}

bool TBCAMEvent::SetWithoutWaking() {
  TMutexLock lock(FMutex);
  // A waiter blocks only while the event is reset, and the Set that ended
  // that woke it; so setting a set event, or one nobody waits for, wakes
  // nobody.
  if (FSignalled) return false;
  FSignalled = true;
  return FWaiters > 0;
}

void TBCAMEvent::Reset() {
  TMutexLock lock(FMutex);
  FSignalled = false;
}

bool TBCAMEvent::Wait(DWORD timeoutMs) {
  TMutexLock lock(FMutex);
  if (FSignalled) return true;
  if (timeoutMs == 0) return false;
  ++FWaiters;
  if (timeoutMs == INFINITE) {
    while (!FSignalled) lock.Wait(FCond);
  } else {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!FSignalled && lock.WaitUntil(FCond, deadline)) {
    }
  }
  --FWaiters;
  return FSignalled;
}
