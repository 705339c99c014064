#include "platform/ffmpeg/packet_disposal.h"

#include <utility>

void TPacketDisposal::Give(TAVPacketPtr packet) {
  if (!packet) return;
  {
    TMutexLock lock(FMutex);
    if (!FClosed) {
      FGiven.push_back(std::move(packet));
      FAny.store(true, std::memory_order_relaxed);
      return;
    }
  }
  // Closed: packet goes at the end of this scope, after the lock.
}

void TPacketDisposal::FreeGiven() {
  if (!FAny.load(std::memory_order_relaxed)) return;
  std::vector<TAVPacketPtr> given;
  {
    TMutexLock lock(FMutex);
    given.swap(FGiven);
    // Room for as many again, so that Give, on other threads, seldom
    // allocates.
    FGiven.reserve(given.size());
    FAny.store(false, std::memory_order_relaxed);
  }
}

void TPacketDisposal::Close() {
  std::vector<TAVPacketPtr> given;  // freed after the lock is let go
  TMutexLock lock(FMutex);
  FClosed = true;
  given.swap(FGiven);
  FAny.store(false, std::memory_order_relaxed);
}
