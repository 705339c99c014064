// TChunkDeflater: one zlib stream (header, deflate data, Adler-32 trailer)
// made by a pool of threads. The input is cut into chunks that are deflated
// independently, each ending on a byte boundary (a full flush) and the last
// one finishing the deflate data; concatenated in input order they form one
// ordinary deflate stream that any zlib inflater reads. The stream's Adler-32
// is combined from the chunks' (adler32_combine), so no thread has to see
// the whole input.
//
// Every chunk boundary is a restart point: since no chunk refers back into
// the one before it, inflating can start afresh (raw, without a header) at
// the boundary's compressed offset. The deflater records the points, with
// each chunk's own Adler-32, so that a reader that starts there can still
// check what it inflates (TRestartIndex, handed to TDecompressionStream).
//
// Design. The owner's thread fills the current chunk (Write) and hands each
// full one to the pool; the workers deflate the chunks they take off the
// queue. Finished chunks are written to dest strictly in input order by the
// worker that finds the oldest one finished (one writer at a time: the
// write token FWriting), so that writing the copy, which for a memory
// stream means faulting in and filling fresh pages, is spread over the
// pool instead of queueing behind the owner's reads. The owner waits only
// when the number of chunks in flight (queued, being deflated, or deflated
// and not yet written) reaches its bound. So dest is touched by one thread
// at a time, memory in flight stays at about four chunks per thread, and
// filling the next chunk (reading the file, for the player) overlaps with
// deflating and writing the earlier ones. Workers are started as chunks
// arrive, up to the thread count: a small input starts one.
//
// First touch. Writing a fresh block of memory in order from one thread at
// a time would make the kernel fault in (allocate and clear) every page of
// the copy serially, and how long that takes depends on the state of free
// memory more than on anything here. So when dest is a TMemoryStream whose
// room was made up front (SetCapacity), the workers fault the block in
// ahead of the writes: a worker that takes a chunk first claims the next
// step of the block beyond what is claimed, as long as the claims stay
// within a lead of the write position (about the output in flight), and
// has the system back those pages (TMemoryStream::Prefault, which changes
// no byte, so it may overlap with the token holder's writes). The pages of
// the copy thus come in on all the workers at once, and at most the lead
// beyond the copy's end is faulted in for nothing. A write that would grow
// dest past its room (and so move the block) first stops further claims
// and waits for those being served.
//
// Threads: Write, ReadFrom, Finish, Abandon and the destructor are called by
// the owner's thread only; the workers run WorkerLoop. FLock guards FQueue,
// FOrder, FSpare (chunk buffers, input and output alike, passed round
// rather than allocated and touched afresh), FStopping, FWriting,
// FFailure and the Done flag of every job. A job's input belongs to the
// owner until it is queued and to its worker until Done; its output to
// that worker until Done, then to the token holder. The token holder alone
// touches dest, FDestPosition, FHeaderWritten, FIndex and FGrowthSafe, and
// never holds FLock while it writes; the owner touches them only in
// Finish, once every chunk is written and no token is out. FLock also
// guards the prefault claims (FWritten, FPrefaulted, FPrefaulting,
// FPrefaultClosed); a claim is served outside it.
//
// Errors: a zlib failure in any chunk, or dest's failure while a worker
// writes, is kept (FFailure) and thrown by the next Write or Finish of the
// owner (dest's exception as dest threw it). After that the deflater is
// broken: later calls throw. Abandon and the destructor stop and join the
// workers whatever state they are in: a chunk being written is finished,
// nothing after it is written.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/mutex.h"
#include "platform/rtl/streams.h"

// A place where inflating can start afresh.
struct TRestartPoint {
  std::int64_t Uncompressed = 0;  // offset in the original data
  std::int64_t Compressed = 0;    // offset in the destination stream
  std::uint32_t Adler = 1;        // Adler-32 of the chunk that starts here
};

// The restart points of one finished zlib stream, in ascending order, the
// first at uncompressed offset 0 (right after the header). Chunk i spans
// from point i to point i + 1, the last one to Length. Empty for a stream
// made without restart points (any other zlib stream).
struct TRestartIndex {
  std::vector<TRestartPoint> Points;
  std::int64_t Length = 0;       // uncompressed bytes in all
  std::int64_t TrailerAt = 0;    // compressed offset of the Adler-32 trailer
  std::uint32_t Adler = 1;       // Adler-32 of the whole data

  bool Empty() const { return Points.empty(); }
};

// The text of a zlib failure: "<what>: " and zlib's message for the stream
// (message, a z_stream's msg) or, without one, for the code. Shared with the
// zlib stream pair.
std::string ZlibErrorText(const char* what, const char* message, int code);

class TChunkDeflater {
 public:
  struct TOptions {
    int Level = -1;  // zlib's level; -1 is its default
    // 256 KiB: a chunk's input and output stay in a core's L2 cache while
    // it is deflated (with 1 MiB chunks the same work took 7-10 % more CPU
    // time on 15 cores), and a boundary's flush costs a few bytes in 256 KiB.
    std::size_t ChunkSize = 256 * 1024;  // input bytes per chunk
    int Threads = 0;                     // 0: one per core this process may use
    int InFlight = 0;                    // chunks in flight; 0: four per thread
  };

  // dest must outlive this object; the stream starts at dest's position.
  TChunkDeflater(const TOptions& options, TStream& dest);
  TChunkDeflater(const TChunkDeflater&) = delete;
  TChunkDeflater& operator=(const TChunkDeflater&) = delete;
  ~TChunkDeflater();

  void Write(const void* buffer, std::size_t count);
  // Reads count bytes from source (ReadBuffer: a short source throws)
  // straight into the chunks, as Write would take them.
  void ReadFrom(TStream& source, std::size_t count);
  // Deflates what is left, writes every chunk and the trailer. Idempotent.
  void Finish();
  // Gives the stream up: the workers are stopped and joined, the chunks in
  // flight dropped, and dest is not written again. Later calls throw.
  void Abandon();

  // Bytes taken by Write so far.
  std::int64_t TotalIn() const { return FTotalIn; }
  bool Finished() const { return FFinished; }
  bool Broken() const { return FBroken; }
  // Complete once Finish has returned.
  const TRestartIndex& Index() const { return FIndex; }

  // At most how many bytes a stream of inputSize bytes takes in dest:
  // zlib's bound for the data, the flush marker of every chunk, the header
  // and the trailer.
  static std::int64_t OutputBound(std::int64_t inputSize, const TOptions& options);
  // Cores this process may run on (its affinity mask), at least 1.
  static int UsableCores();

 private:
  struct TJob;
  struct TWorkerState;
  using TBuffer = std::unique_ptr<std::uint8_t[]>;

  template <typename TPut>
  void Fill(std::size_t count, TPut put);
  void StartChunk();
  TBuffer TakeBuffer();
  void Submit(bool last);
  // Writes a deflated chunk to dest (the header first, before the first
  // one); the token holder only. Throws the chunk's or dest's failure.
  void WriteChunk(const TJob& job);
  void WriteBytes(const void* data, std::size_t count);
  void WorkerLoop();
  void StopWorkers();
  // Claims the next step of dest's block to fault in, if the claims are
  // behind their lead: [from, to). The claim is counted in FPrefaulting
  // until Prefaulted returns it.
  bool ClaimPrefault(std::int64_t& from, std::int64_t& to) REQUIRES(FLock);
  void Prefaulted(bool served) REQUIRES(FLock);
  // Before a write that may move dest's block: no claim is out afterwards,
  // nor will be again. The token holder only.
  void StopPrefaulting();

  const TOptions FOptions;
  const int FThreadLimit;
  const std::size_t FInFlightLimit;
  const std::size_t FBufferSize;  // of every chunk buffer: a chunk's input or its output
  TStream& FDest;
  // Owner's thread only.
  std::unique_ptr<TJob> FFilling;  // the chunk being filled
  std::int64_t FTotalIn = 0;
  bool FFinished = false;
  bool FBroken = false;
  std::vector<std::thread> FWorkers;
  // The write token's holder only (see the header comment).
  std::int64_t FDestPosition = 0;  // where the next output byte goes
  bool FHeaderWritten = false;
  bool FGrowthSafe = false;  // no prefault claim can be out any more
  TRestartIndex FIndex;
  // The block the workers fault in ahead of the writes, and the room it
  // has; null when dest is not a memory stream. Fixed at construction.
  const TMemoryStream* FPrefaultTarget = nullptr;
  std::int64_t FPrefaultEnd = 0;
  std::int64_t FPrefaultLead = 0;  // how far claims may run ahead of FWritten
  TMutex FLock;
  std::condition_variable FWork;  // a job was queued, or stopping
  std::condition_variable FDone;  // chunks were written, or a failure kept
  std::deque<std::shared_ptr<TJob>> FQueue GUARDED_BY(FLock);
  std::deque<std::shared_ptr<TJob>> FOrder GUARDED_BY(FLock);  // jobs in flight, input order
  bool FWriting GUARDED_BY(FLock) = false;                     // the write token is out
  std::exception_ptr FFailure GUARDED_BY(FLock);               // a chunk's or dest's failure
  std::vector<TBuffer> FSpare GUARDED_BY(FLock);  // chunk buffers to use again
  int FIdle GUARDED_BY(FLock) = 0;                // workers waiting for a job
  std::int64_t FWritten GUARDED_BY(FLock) = 0;     // FDestPosition after the last chunk written
  std::int64_t FPrefaulted GUARDED_BY(FLock) = 0;  // dest's block is claimed up to here
  int FPrefaulting GUARDED_BY(FLock) = 0;          // claims being served now
  bool FPrefaultClosed GUARDED_BY(FLock) = false;  // no more claims
  bool FStopping GUARDED_BY(FLock) = false;
};
