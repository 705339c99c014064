// TChunkInflater: reads a compressed copy made by TChunkDeflater back with a
// small pool of threads that inflate the chunks ahead of the read position.
// Every chunk starts at a restart point and refers to nothing before it, so
// each one inflates on its own; the pool keeps the next few chunks after
// the reader's inflated in a bounded window, and the reader copies out of
// it. The reader itself stays forward-only: TDecompressionStream owns one
// of these for a copy in memory with restart points and answers every seek
// as before; only where the bytes are inflated changes.
//
// Design. The window is a fixed set of slots (a few chunks a thread), each
// the size of the largest chunk; that is all the memory it takes (Memory).
// The window holds the chunks FFirst, FFirst + 1, ... (at most one a slot):
// the reader's chunk first, the rest queued for the workers in order. When the reader leaves a
// chunk, its slot takes the next chunk past the window's end; when the
// reader moves outside the window (a skip, a rewind), the window starts
// afresh there: queued and inflated chunks are dropped at once, and a chunk
// being inflated is left to its worker, whose slot comes back free when it
// is done. So nothing here waits for more than the chunk a worker has in
// hand. If the reader's own chunk is still queued when it is wanted, the
// reader inflates it itself rather than wait for a worker to come round (on
// one core the pool then costs next to nothing).
//
// Checks. A chunk is good when it inflates to exactly its length, uses up
// exactly its compressed bytes, ends where its kind of chunk ends (the last
// one ends the deflate data) and has the Adler-32 that the writer recorded;
// the first chunk also checks the zlib header before it, the last one the
// trailer after it. A bad chunk fails only the read that reaches it (Read
// throws EDecompressionError); the chunks before it read as they are.
//
// Threads: Read, StartAt and the destructor are called by the reader's one
// thread at a time (the stream's caller, under the engine's stream lock);
// the workers run WorkerLoop. FLock guards the slots' State, Chunk and
// Fault, FQueue, FWindow, FFirst, FStarted and FStopping. A slot's buffer
// belongs to whoever set it Busy until it is set Ready or Failed, then to
// the reader. The copy is read-only and shared by all; it must stay as it
// is, in place, for this object's life. No lock is held while inflating or
// copying.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/mutex.h"
#include "platform/rtl/chunk_deflater.h"

class TChunkInflater {
 public:
  struct TOptions {
    int Threads = 0;          // 0: one a core this process may use, at most kMaxThreads
    int ChunksPerThread = 4;  // slots in the window for each thread
  };
  // Four inflate loops (and the reader's own help) outrun what the parser
  // takes; more threads only take the cores the parser and the reader's
  // thread need on a busy machine (measured: a demux of the copy took
  // longer with eight than with four).
  static constexpr int kMaxThreads = 4;

  // copy: the whole zlib stream the index describes (header to trailer),
  // copySize bytes; it must outlive this object and not change. The index
  // must not be empty. Starts no thread before the first Read.
  TChunkInflater(const std::uint8_t* copy, std::int64_t copySize, const TRestartIndex& index,
                 const TOptions& options);
  TChunkInflater(const TChunkInflater&) = delete;
  TChunkInflater& operator=(const TChunkInflater&) = delete;
  // Stops the workers and joins them: each finishes the chunk in hand.
  ~TChunkInflater();

  // Copies count bytes of the data from uncompressed offset at into out;
  // at + count must not pass the index's length. Forward from the last
  // read the chunks come out of the window; anywhere else the window first
  // starts afresh there. Throws EDecompressionError when a chunk that the
  // bytes come from is damaged; the bytes of the chunks before it are in out
  // by then.
  void Read(std::int64_t at, void* out, std::int64_t count);

  // Bytes the window's slots take.
  std::size_t Memory() const { return FSlotSize * FSlotCount; }
  int Threads() const { return FThreadCount; }

 private:
  enum class TSlotState { Free, Queued, Busy, Ready, Failed };
  // What was wrong with a chunk: a fixed text, or zlib's message and code.
  // No allocation, so that inflating a chunk cannot fail of itself.
  struct TFault {
    const char* What = nullptr;  // null: the chunk is good
    const char* ZlibMessage = nullptr;
    int Code = 0;
  };
  struct TSlot {
    std::unique_ptr<std::uint8_t[]> Buffer;
    std::size_t Chunk = 0;
    TSlotState State = TSlotState::Free;
    bool Stale = false;  // Busy on a chunk the window has dropped
    TFault Fault;        // Failed: what was wrong with the chunk
  };
  class TInflate;

  std::size_t ChunkOf(std::int64_t at) const;
  std::int64_t ChunkStart(std::size_t chunk) const;
  std::int64_t ChunkEnd(std::size_t chunk) const;
  // Starts the window afresh at chunk first.
  void StartAt(std::size_t first) REQUIRES(FLock);
  // Gives free slots to the chunks after the window's last, up to its size.
  void Fill() REQUIRES(FLock);
  // Waits until the window's first chunk is inflated, or queued with no
  // worker on it (the reader then inflates it itself); returns its slot.
  TSlot& WaitFront(TMutexLock& lock) REQUIRES(FLock);
  // Drops the window's first chunk: the reader is past it.
  void PopFront() REQUIRES(FLock);
  void StartWorkers();
  void WorkerLoop();

  const std::uint8_t* const FCopy;
  const std::int64_t FCopySize;
  const TRestartIndex FIndex;
  const int FThreadCount;
  std::size_t FSlotSize = 0;
  std::size_t FSlotCount = 0;
  std::unique_ptr<TInflate> FReaderInflate;  // the reader's own, for chunks it inflates itself
  std::vector<std::thread> FWorkers;         // the reader's thread only
  bool FWorkersStarted = false;              // the reader's thread only
  TMutex FLock;
  std::condition_variable FWork;   // a chunk was queued, or stopping
  std::condition_variable FReady;  // a chunk was inflated, or a slot came free
  std::vector<TSlot> FSlots GUARDED_BY(FLock);
  std::deque<std::size_t> FQueue GUARDED_BY(FLock);   // Queued slots, in chunk order
  std::deque<std::size_t> FWindow GUARDED_BY(FLock);  // slots of chunks FFirst, FFirst + 1, ...
  std::size_t FFirst GUARDED_BY(FLock) = 0;           // the window's first chunk
  bool FStarted GUARDED_BY(FLock) = false;            // the window was placed once
  bool FStopping GUARDED_BY(FLock) = false;
};
