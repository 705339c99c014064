/*
 * Hands packets from a producer to a consumer under one mutex, with FRoom waking the producer and
 * FFilled the consumer. Push wakes a sleeping consumer only once a batch has gathered, so a
 * smaller remainder waits for more pushes, Announce or PushEndOfStream. After Close or Abort, Push
 * drops its packet and returns false until Reset.
 */
#include "platform/ffmpeg/parser_packet_queue.h"

TPacketQueue::TPacketQueue(std::size_t maxPackets, std::size_t maxBytes)
    : FMaxPackets(maxPackets), FMaxBytes(maxBytes) {}

namespace {
// A waiting consumer is woken once this many packets are queued for it.
constexpr std::size_t kWakeBatch = 8;
}  // namespace

bool TPacketQueue::HasRoomLocked(std::size_t size) const {
  // An empty queue takes a packet of any size, so one larger than FMaxBytes cannot block the
  // producer for good. Closed and aborted count as room to end Push's wait.
  return FAborted || FClosed || FPackets.empty() || (FPackets.size() < FMaxPackets && FBytes + size <= FMaxBytes);
}

bool TPacketQueue::Push(TAVPacketPtr packet) {
  const auto size = static_cast<std::size_t>(packet && packet->size > 0 ? packet->size : 0);
  bool wake = false;
  {
    TMutexLock lock(FMutex);
    if (!HasRoomLocked(size)) {
      // About to wait: nothing queued anywhere may stay unannounced.
      lock.Unlock();
      // Announce takes FMutex itself, hence the unlock. Without this step a consumer asleep over
      // fewer than kWakeBatch packets and a producer waiting for room could wait on each other.
      if (FBeforeWait)
        FBeforeWait();
      else
        Announce();
      lock.Lock();
    }
    ++FProducerWaiting;
    while (!HasRoomLocked(size)) lock.Wait(FRoom);
    --FProducerWaiting;
    if (FAborted || FClosed) return false;
    FPackets.push_back(std::move(packet));
    FBytes += size;
    wake = FConsumerWaiting > 0 && FPackets.size() >= kWakeBatch;
  }
  if (wake) FFilled.notify_one();
  return true;
}

void TPacketQueue::Announce() {
  bool wake = false;
  {
    TMutexLock lock(FMutex);
    wake = FConsumerWaiting > 0 && !FPackets.empty();
  }
  if (wake) FFilled.notify_one();
}

void TPacketQueue::PushEndOfStream() {
  {
    TMutexLock lock(FMutex);
    FEndOfStream = true;
  }
  FFilled.notify_all();
}

TPacketQueue::EPop TPacketQueue::Pop(TAVPacketPtr& packet) {
  bool wake = false;
  {
    TMutexLock lock(FMutex);
    ++FConsumerWaiting;
    while (!FAborted && FPackets.empty() && !FEndOfStream) lock.Wait(FFilled);
    --FConsumerWaiting;
    // An abort wins over packets still queued, while the end of stream is reported only after they
    // are drained.
    if (FAborted) return EPop::Aborted;
    if (FPackets.empty()) return EPop::EndOfStream;
    packet = std::move(FPackets.front());
    FPackets.pop_front();
    FBytes -= static_cast<std::size_t>(packet && packet->size > 0 ? packet->size : 0);
    wake = FProducerWaiting > 0;
  }
  if (wake) FRoom.notify_one();
  return EPop::Packet;
}

void TPacketQueue::Close() {
  std::deque<TAVPacketPtr> dropped;  // freed after the lock
  TMutexLock lock(FMutex);
  FClosed = true;
  dropped.swap(FPackets);
  FBytes = 0;
  FRoom.notify_all();
  FFilled.notify_all();
}

void TPacketQueue::Abort() {
  TMutexLock lock(FMutex);
  FAborted = true;
  FRoom.notify_all();
  FFilled.notify_all();
}

void TPacketQueue::Reset() {
  TMutexLock lock(FMutex);
  FPackets.clear();
  FBytes = 0;
  FEndOfStream = FClosed = FAborted = false;
}

bool TPacketQueue::IsOpen() {
  TMutexLock lock(FMutex);
  return !FClosed && !FAborted;
}
