#include "platform/rtl/chunk_deflater.h"

#include <sched.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>
#include <new>
#include <string>
#include <system_error>

namespace {

// One claim of the block to fault in: a huge page, which a single fault
// brings in whole where the system gives them.
constexpr std::int64_t kPrefaultStep = 2 << 20;

// zlib's own header for the level, so that the stream reads as one that
// deflate() itself had made: 32 KiB window, the level's FLEVEL bits.
void ZlibHeader(int level, Bytef header[2]) {
  if (level == Z_DEFAULT_COMPRESSION) level = 6;
  const unsigned levelFlags = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
  unsigned value = ((Z_DEFLATED + ((15 - 8) << 4)) << 8) | (levelFlags << 6);
  value += 31 - value % 31;
  header[0] = static_cast<Bytef>(value >> 8);
  header[1] = static_cast<Bytef>(value & 0xFF);
}

std::string ZlibText(const z_stream& z, int code, const char* what) { return ZlibErrorText(what, z.msg, code); }

}  // namespace

std::string ZlibErrorText(const char* what, const char* message, int code) {
  std::string text = what;
  text += ": ";
  text += message ? message : zError(code);
  return text;
}

struct TChunkDeflater::TJob {
  TBuffer In;                 // the owner's until queued, then the worker's until Done
  std::size_t InSize = 0;
  std::int64_t Start = 0;     // uncompressed offset of In's first byte
  bool Last = false;
  // Written by the worker before Done; read by the owner after it.
  TBuffer Out;
  std::size_t OutCapacity = 0;
  std::size_t OutSize = 0;
  uLong Adler = 1;
  std::string Error;          // empty when deflating succeeded
  bool Done = false;          // guarded by FLock
};

// One worker's raw deflate state, reset for each chunk.
struct TChunkDeflater::TWorkerState {
  z_stream Z{};
  bool Initialized = false;
  std::string InitError;

  explicit TWorkerState(int level) {
    const int code = deflateInit2(&Z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    if (code == Z_OK)
      Initialized = true;
    else
      InitError = ZlibText(Z, code, "Cannot start compression");
  }
  ~TWorkerState() {
    if (Initialized) deflateEnd(&Z);
  }
  TWorkerState(const TWorkerState&) = delete;
  TWorkerState& operator=(const TWorkerState&) = delete;

  // Deflates job.In into job.Out: a full flush after a middle chunk, the
  // end of the deflate data after the last.
  void Deflate(TJob& job) {
    if (!Initialized) {
      job.Error = InitError;
      return;
    }
    job.Adler = adler32(1L, job.In.get(), static_cast<uInt>(job.InSize));
    deflateReset(&Z);
    Z.next_in = job.In.get();
    Z.avail_in = static_cast<uInt>(job.InSize);
    Z.next_out = job.Out.get();
    Z.avail_out = static_cast<uInt>(job.OutCapacity);
    const int flush = job.Last ? Z_FINISH : Z_FULL_FLUSH;
    for (;;) {
      const int code = deflate(&Z, flush);
      const bool complete = job.Last ? code == Z_STREAM_END : code == Z_OK && Z.avail_in == 0 && Z.avail_out > 0;
      if (complete) break;
      if (code != Z_OK && code != Z_BUF_ERROR) {
        job.Error = ZlibText(Z, code, "Compression failed");
        return;
      }
      // The bound should leave room; if it did not, give deflate more.
      const std::size_t used = job.OutCapacity - Z.avail_out;
      TBuffer larger = std::make_unique_for_overwrite<Bytef[]>(job.OutCapacity * 2);
      std::memcpy(larger.get(), job.Out.get(), used);
      job.Out = std::move(larger);
      job.OutCapacity *= 2;
      Z.next_out = job.Out.get() + used;
      Z.avail_out = static_cast<uInt>(job.OutCapacity - used);
    }
    job.OutSize = job.OutCapacity - Z.avail_out;
    Z.next_in = Z.next_out = nullptr;
  }
};

std::int64_t TChunkDeflater::OutputBound(std::int64_t inputSize, const TOptions& options) {
  const auto size = static_cast<std::uint64_t>(std::max<std::int64_t>(inputSize, 0));
  const std::uint64_t chunks = size / std::max<std::size_t>(options.ChunkSize, 1) + 1;
  // compressBound's formula in 64 bits; each chunk may add a stored block
  // header for its flush and a little slack.
  const std::uint64_t bound = size + (size >> 12) + (size >> 14) + (size >> 25) + 13 + chunks * 32;
  return static_cast<std::int64_t>(std::min<std::uint64_t>(bound, std::numeric_limits<std::int64_t>::max()));
}

int TChunkDeflater::UsableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

TChunkDeflater::TChunkDeflater(const TOptions& options, TStream& dest)
    : FOptions(options),
      FThreadLimit(options.Threads > 0 ? options.Threads : UsableCores()),
      FInFlightLimit(static_cast<std::size_t>(options.InFlight > 0 ? options.InFlight : 4 * FThreadLimit)),
      FBufferSize(static_cast<std::size_t>(OutputBound(static_cast<std::int64_t>(options.ChunkSize), options))),
      FDest(dest) {
  if (FOptions.ChunkSize == 0 || FOptions.ChunkSize > (1u << 30))
    throw ECompressionError("Cannot start compression: invalid chunk size");
  // Fail here, as deflateInit would, rather than in every worker.
  const TWorkerState probe(FOptions.Level);
  if (!probe.Initialized) throw ECompressionError(probe.InitError);
  FDestPosition = FDest.GetPosition();
  if (const auto* memory = dynamic_cast<const TMemoryStream*>(&FDest);
      memory && memory->Capacity() > FDestPosition) {
    FPrefaultTarget = memory;
    FPrefaultEnd = memory->Capacity();
    // What can be in flight, deflated and waiting for the token, is about
    // this much output; less lead leaves the writer faulting pages in.
    FPrefaultLead = std::max<std::int64_t>(static_cast<std::int64_t>(FInFlightLimit * FOptions.ChunkSize),
                                           2 * kPrefaultStep);
    const TMutexLock lock(FLock);
    FWritten = FPrefaulted = FDestPosition;
  }
  // Every buffer that can be alive at once: two per chunk in flight and the
  // one being filled. Room for all of them up front, so that handing one
  // back never allocates (a worker must not fail there).
  FSpare.reserve(2 * FInFlightLimit + 1);
}

TChunkDeflater::~TChunkDeflater() { StopWorkers(); }

void TChunkDeflater::Abandon() {
  FBroken = true;
  StopWorkers();
  {
    const TMutexLock lock(FLock);
    FOrder.clear();
  }
  FFilling.reset();
}

void TChunkDeflater::StopWorkers() {
  {
    const TMutexLock lock(FLock);
    FStopping = true;
    FQueue.clear();
  }
  FWork.notify_all();
  for (std::thread& worker : FWorkers) worker.join();
  FWorkers.clear();
}

void TChunkDeflater::Write(const void* buffer, std::size_t count) {
  const auto* in = static_cast<const Bytef*>(buffer);
  Fill(count, [&](Bytef* into, std::size_t take) {
    std::memcpy(into, in, take);
    in += take;
  });
}

void TChunkDeflater::ReadFrom(TStream& source, std::size_t count) {
  Fill(count, [&](Bytef* into, std::size_t take) {
    source.ReadBuffer(into, static_cast<std::int32_t>(take));
  });
}

template <typename TPut>
void TChunkDeflater::Fill(std::size_t count, TPut put) {
  if (FFinished || FBroken) throw ECompressionError("Invalid stream operation");
  try {
    while (count > 0) {
      // A full chunk waits for more input: only then is it known not to be
      // the last one.
      if (FFilling && FFilling->InSize == FOptions.ChunkSize) Submit(false);
      if (!FFilling) StartChunk();
      TJob& chunk = *FFilling;
      const std::size_t take = std::min({count, FOptions.ChunkSize - chunk.InSize, std::size_t{1} << 30});
      put(chunk.In.get() + chunk.InSize, take);
      chunk.InSize += take;
      count -= take;
      FTotalIn += static_cast<std::int64_t>(take);
    }
  } catch (...) {
    FBroken = true;
    throw;
  }
}

void TChunkDeflater::StartChunk() {
  FFilling = std::make_unique<TJob>();
  FFilling->Start = FTotalIn;
  FFilling->In = TakeBuffer();
}

TChunkDeflater::TBuffer TChunkDeflater::TakeBuffer() {
  {
    const TMutexLock lock(FLock);
    if (!FSpare.empty()) {
      TBuffer buffer = std::move(FSpare.back());
      FSpare.pop_back();
      return buffer;
    }
  }
  return std::make_unique_for_overwrite<Bytef[]>(FBufferSize);
}

void TChunkDeflater::Finish() {
  if (FBroken) throw ECompressionError("The compressed stream is incomplete");
  if (FFinished) return;
  try {
    if (!FFilling) StartChunk();
    Submit(true);
    std::exception_ptr failure;
    {
      // Every chunk written, and the token back: dest is the owner's again.
      TMutexLock lock(FLock);
      while ((!FOrder.empty() || FWriting) && !FFailure) lock.Wait(FDone);
      failure = FFailure;
    }
    if (failure) std::rethrow_exception(failure);
    FIndex.Length = FTotalIn;
    FIndex.TrailerAt = FDestPosition;
    const uLong adler = FIndex.Adler;
    const Bytef trailer[4] = {static_cast<Bytef>(adler >> 24), static_cast<Bytef>(adler >> 16),
                              static_cast<Bytef>(adler >> 8), static_cast<Bytef>(adler)};
    WriteBytes(trailer, sizeof trailer);
  } catch (...) {
    FBroken = true;
    throw;
  }
  FFinished = true;
}

void TChunkDeflater::Submit(bool last) {
  std::shared_ptr<TJob> job(std::move(FFilling));
  job->Last = last;
  bool startWorker = false;
  std::exception_ptr failure;
  {
    const TMutexLock lock(FLock);
    failure = FFailure;
    if (!failure) {
      FOrder.push_back(job);
      FQueue.push_back(job);
    }
    // Jobs that no idle worker is about to take need another thread.
    startWorker = FQueue.size() > static_cast<std::size_t>(FIdle) && FWorkers.size() < static_cast<std::size_t>(FThreadLimit);
  }
  if (failure) std::rethrow_exception(failure);
  FWork.notify_one();
  if (startWorker) {
    try {
      FWorkers.emplace_back([this] { WorkerLoop(); });
    } catch (const std::system_error&) {
      // Out of threads: the ones running do the work, slower; with none
      // the chunk would wait for ever.
      if (FWorkers.empty()) throw ECompressionError("Cannot start compression: no thread for the work");
    }
  }
  {
    TMutexLock lock(FLock);
    while (FOrder.size() >= FInFlightLimit && !FFailure) lock.Wait(FDone);
    failure = FFailure;
  }
  if (failure) std::rethrow_exception(failure);
}

void TChunkDeflater::WriteChunk(const TJob& job) {
  if (!job.Error.empty()) throw ECompressionError(job.Error);
  if (!FHeaderWritten) {
    Bytef header[2];
    ZlibHeader(FOptions.Level, header);
    WriteBytes(header, sizeof header);
    FHeaderWritten = true;
  }
  FIndex.Points.push_back(TRestartPoint{job.Start, FDestPosition, static_cast<std::uint32_t>(job.Adler)});
  WriteBytes(job.Out.get(), job.OutSize);
  FIndex.Adler = static_cast<std::uint32_t>(adler32_combine(FIndex.Adler, job.Adler, static_cast<z_off_t>(job.InSize)));
}

void TChunkDeflater::WriteBytes(const void* data, std::size_t count) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  constexpr std::size_t kMaxWrite = std::numeric_limits<std::int32_t>::max();
  while (count > 0) {
    const std::size_t piece = std::min(count, kMaxWrite);
    // Counted first: a dest that throws leaves the deflater broken anyway.
    FDestPosition += static_cast<std::int64_t>(piece);
    if (FPrefaultTarget && !FGrowthSafe && FDestPosition > FPrefaultEnd) StopPrefaulting();
    FDest.WriteBuffer(bytes, static_cast<std::int32_t>(piece));
    bytes += piece;
    count -= piece;
  }
}

bool TChunkDeflater::ClaimPrefault(std::int64_t& from, std::int64_t& to) {
  if (!FPrefaultTarget || FPrefaultClosed) return false;
  if (FPrefaulted >= std::min(FPrefaultEnd, FWritten + FPrefaultLead)) return false;
  from = FPrefaulted;
  to = std::min(FPrefaultEnd, from + kPrefaultStep);
  FPrefaulted = to;
  ++FPrefaulting;
  return true;
}

void TChunkDeflater::Prefaulted(bool served) {
  // A system that cannot prefault will not start to: the writes fault the
  // pages in as before.
  if (!served) FPrefaultClosed = true;
  if (--FPrefaulting == 0 && FPrefaultClosed) FDone.notify_all();
}

void TChunkDeflater::StopPrefaulting() {
  TMutexLock lock(FLock);
  FPrefaultClosed = true;
  while (FPrefaulting > 0) lock.Wait(FDone);
  FGrowthSafe = true;
}

void TChunkDeflater::WorkerLoop() {
  TWorkerState state(FOptions.Level);
  TMutexLock lock(FLock);
  for (;;) {
    if (FQueue.empty() && !FStopping) {
      ++FIdle;
      while (FQueue.empty() && !FStopping) lock.Wait(FWork);
      --FIdle;
    }
    if (FStopping) return;
    const std::shared_ptr<TJob> job = FQueue.front();
    FQueue.pop_front();
    TBuffer out;
    if (!FSpare.empty()) {
      out = std::move(FSpare.back());
      FSpare.pop_back();
    }
    std::int64_t prefaultFrom = 0, prefaultTo = 0;
    const bool prefault = ClaimPrefault(prefaultFrom, prefaultTo);
    lock.Unlock();
    if (prefault) {
      // Before the chunk, so that the pages are in when the token holder
      // (often this worker) gets to them.
      const bool served = FPrefaultTarget->Prefault(prefaultFrom, prefaultTo - prefaultFrom);
      lock.Lock();
      Prefaulted(served);
      lock.Unlock();
    }
    try {
      job->Out = out ? std::move(out) : std::make_unique_for_overwrite<Bytef[]>(FBufferSize);
      job->OutCapacity = FBufferSize;
      state.Deflate(*job);
    } catch (const std::bad_alloc&) {
      // Nothing may leave a worker: the writer reports it with the chunk.
      job->Error = "Compression failed: out of memory";
    }
    lock.Lock();
    if (FSpare.size() < FSpare.capacity()) FSpare.push_back(std::move(job->In));  // input done with
    job->Done = true;
    // The token holder, if any, finds this chunk when it gets there: it
    // looks again under FLock after every chunk it writes.
    if (FWriting) continue;
    FWriting = true;
    while (!FStopping && !FFailure && !FOrder.empty() && FOrder.front()->Done) {
      const std::shared_ptr<TJob> oldest = FOrder.front();
      lock.Unlock();
      std::exception_ptr failure;
      try {
        WriteChunk(*oldest);
      } catch (...) {
        failure = std::current_exception();
      }
      lock.Lock();
      FOrder.pop_front();
      FWritten = FDestPosition;
      if (failure)
        FFailure = failure;
      else if (oldest->OutCapacity == FBufferSize && FSpare.size() < FSpare.capacity())
        FSpare.push_back(std::move(oldest->Out));
    }
    FWriting = false;
    FDone.notify_all();  // room in flight, the stream written, or a failure
  }
}
