// TPacketQueue: the bounded queue of packets between the parser's demux
// thread (producer) and one output pin's delivery thread (consumer),
// closed by an end-of-stream mark.
//
// Bounds: a push waits while the queue holds MaxPackets packets or
// MaxBytes bytes; a packet is always taken into an empty queue, so one
// oversized packet cannot block it for good. The bounds are deep (seconds
// of media) so that the demux thread, which feeds every pin in file order,
// is not held up by one pin whose renderer waits while another pin still
// needs its first packets.
//
// Announcing in batches: waking the consumer for every packet costs a
// thread switch each (a 1080p file has thousands of packets a minute), so
// a waiting consumer is woken once kWakeBatch packets are queued, at the
// end of the stream, and whenever the producer announces: before Push waits
// for room it announces every queue of its group (SetBeforeWait), and the
// producer must Announce every queue before it waits for anything else (a
// read that may take long), so that queued packets never sit unannounced
// while it waits. A read from a source that keeps up (TPullReader's
// direct reads) is not such a wait: it is over in microseconds, and an
// announcement before each would wake the consumers for every read.
//
// Threads: Push/PushEndOfStream/Announce on the demux thread; Pop and Close on the
// delivery thread; Abort from the thread that stops streaming; Reset only
// while neither thread runs. FMutex guards every field; nothing is called
// out of the queue while it is held. Each side is woken only while it waits
// (the counts of waiters say so), after the lock is let go, so that a woken
// thread does not block on it at once.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>

#include "platform/com/mutex.h"
#include "platform/ffmpeg/ffmpeg_ptr.h"

class TPacketQueue {
 public:
  enum class EPop { Packet, EndOfStream, Aborted };

  TPacketQueue(std::size_t maxPackets, std::size_t maxBytes);
  TPacketQueue(const TPacketQueue&) = delete;
  TPacketQueue& operator=(const TPacketQueue&) = delete;

  // Waits for room; false (the packet dropped) once aborted or closed.
  [[nodiscard]] bool Push(TAVPacketPtr packet);
  // Marks the end: Pop hands it out after the packets queued before it.
  void PushEndOfStream();
  // Wakes a waiting consumer for the packets queued so far.
  void Announce();
  // What Push calls before it waits for room, without the lock: announce
  // every queue the producer feeds (this one included). Set while the
  // producer does not run. Without one Push announces this queue alone.
  void SetBeforeWait(std::function<void()> announceAll) { FBeforeWait = std::move(announceAll); }
  // Waits for a packet or the end mark; Aborted once aborted.
  [[nodiscard]] EPop Pop(TAVPacketPtr& packet);
  // The consumer gives up: queued packets are dropped and later pushes fail
  // at once, so the producer never waits for it again.
  void Close();
  // Wakes both sides; every later Push and Pop fails until Reset.
  void Abort();
  // Empties the queue and reopens it for a new run.
  void Reset();
  // False once closed or aborted (the producer skips the pin then).
  [[nodiscard]] bool IsOpen();

 private:
  const std::size_t FMaxPackets;
  const std::size_t FMaxBytes;
  // Push may go on: room for size more bytes, or the queue gave up.
  [[nodiscard]] bool HasRoomLocked(std::size_t size) const REQUIRES(FMutex);

  std::function<void()> FBeforeWait;  // producer's thread only
  TMutex FMutex;                      // a leaf of docs/lock_order.md
  std::condition_variable FFilled;  // the consumer waits: packets, the end, an abort
  std::condition_variable FRoom;    // the producer waits: room, a close, an abort
  std::deque<TAVPacketPtr> FPackets GUARDED_BY(FMutex);
  std::size_t FBytes GUARDED_BY(FMutex) = 0;
  bool FEndOfStream GUARDED_BY(FMutex) = false;
  bool FClosed GUARDED_BY(FMutex) = false;
  bool FAborted GUARDED_BY(FMutex) = false;
  int FProducerWaiting GUARDED_BY(FMutex) = 0;  // threads inside Push's wait
  int FConsumerWaiting GUARDED_BY(FMutex) = 0;  // threads inside Pop's wait
};
