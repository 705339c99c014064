// TPacketDisposal: packets whose samples are done, handed back to the
// parser's demux thread to be freed there, in batches.
//
// Why: libavformat allocates every packet's buffer on the demux thread. A
// delivery thread that frees it takes the lock of the demux thread's malloc
// arena from another core, and the two threads then contend for that lock
// thousands of times a file: in a demux-only run of a 1080p MP4 two in five
// context switches were waits for it. Freed on the thread that allocated
// them, the buffers go back without that contention, while still warm.
//
// Threads: Give from any thread (the last reference to a sample may go on
// any); FreeGiven from one thread at a time (the demux thread while
// streaming, the graph thread once it was joined); Close from the parser's
// destructor. FMutex guards the list and the closed flag; nothing is freed
// while it is held.
#pragma once

#include <atomic>
#include <vector>

#include "platform/com/mutex.h"
#include "platform/ffmpeg/ffmpeg_ptr.h"

class TPacketDisposal {
 public:
  TPacketDisposal() = default;
  TPacketDisposal(const TPacketDisposal&) = delete;
  TPacketDisposal& operator=(const TPacketDisposal&) = delete;

  // Keeps packet for the next FreeGiven; once closed, frees it at once.
  void Give(TAVPacketPtr packet);
  // Frees every packet given so far; cheap when there is none.
  void FreeGiven();
  // Frees what is kept; later packets are freed as they are given.
  void Close();

 private:
  TMutex FMutex;
  std::vector<TAVPacketPtr> FGiven GUARDED_BY(FMutex);
  bool FClosed GUARDED_BY(FMutex) = false;
  // Whether FGiven may hold packets: lets FreeGiven skip the lock. A give
  // it misses is freed the next time.
  std::atomic<bool> FAny{false};
};
