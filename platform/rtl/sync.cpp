#include "platform/rtl/sync.h"

#include <chrono>

void TBCAMEvent::Set() {
  {
    std::lock_guard lock(FMutex);
    FSignalled = true;
  }
  FCond.notify_all();
}

void TBCAMEvent::Reset() {
  std::lock_guard lock(FMutex);
  FSignalled = false;
}

bool TBCAMEvent::Wait(DWORD timeoutMs) {
  std::unique_lock lock(FMutex);
  if (timeoutMs == INFINITE) {
    FCond.wait(lock, [this] { return FSignalled; });
    return true;
  }
  return FCond.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return FSignalled; });
}
