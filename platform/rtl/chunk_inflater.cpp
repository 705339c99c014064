#include "platform/rtl/chunk_inflater.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <iterator>
#include <system_error>

#include "platform/rtl/streams.h"

// One raw inflate state, reset for each chunk.
class TChunkInflater::TInflate {
 public:
  explicit TInflate(const TChunkInflater& owner) : FOwner(owner) {
    FInitCode = inflateInit2(&FZ, -MAX_WBITS);
  }
  ~TInflate() {
    if (FInitCode == Z_OK) inflateEnd(&FZ);
  }
  TInflate(const TInflate&) = delete;
  TInflate& operator=(const TInflate&) = delete;

  // Inflates chunk into out (room for the chunk's length) and checks it.
  TFault Chunk(std::size_t chunk, std::uint8_t* out) {
    if (FInitCode != Z_OK) return {"Cannot start decompression", FZ.msg, FInitCode};
    const TRestartIndex& index = FOwner.FIndex;
    const std::vector<TRestartPoint>& points = index.Points;
    const bool last = chunk + 1 == points.size();
    const std::int64_t from = points[chunk].Compressed;
    const std::int64_t to = last ? index.TrailerAt : points[chunk + 1].Compressed;
    const std::int64_t length = FOwner.ChunkEnd(chunk) - FOwner.ChunkStart(chunk);
    if (from < 0 || to < from || to > FOwner.FCopySize || to - from > UINT_MAX || length < 0 ||
        static_cast<std::uint64_t>(length) > FOwner.FSlotSize)
      return {"The compressed data is damaged: the restart points do not fit it"};
    const std::uint8_t* const copy = FOwner.FCopy;
    if (chunk == 0) {
      // What inflate checks of the header when it reads from the first byte.
      const bool header = from == 2 && (copy[0] & 0x0F) == Z_DEFLATED && (copy[0] >> 4) <= 7 &&
                          ((copy[0] << 8) | copy[1]) % 31 == 0 && (copy[1] & 0x20) == 0;
      if (!header) return {"The compressed data is damaged: incorrect header check"};
    }
    if (last) {
      if (to + 4 > FOwner.FCopySize) return {"The compressed data is truncated"};
      const std::uint32_t trailer = (std::uint32_t{copy[to]} << 24) | (std::uint32_t{copy[to + 1]} << 16) |
                                    (std::uint32_t{copy[to + 2]} << 8) | std::uint32_t{copy[to + 3]};
      if (trailer != index.Adler) return {"The compressed data is damaged: incorrect data check"};
    }

    if (inflateReset(&FZ) != Z_OK) return {"Cannot restart decompression"};
    FZ.next_in = const_cast<Bytef*>(copy + from);
    FZ.avail_in = static_cast<uInt>(to - from);
    FZ.next_out = out;
    FZ.avail_out = static_cast<uInt>(length);
    int code = inflate(&FZ, Z_NO_FLUSH);
    const std::int64_t produced = length - FZ.avail_out;
    // Input left with the chunk's bytes all out: the rest must hold no more
    // data (a middle chunk ends with the empty block of its flush).
    while (code == Z_OK && FZ.avail_in > 0 && produced == length) {
      Bytef spare;
      FZ.next_out = &spare;
      FZ.avail_out = 1;
      code = inflate(&FZ, Z_NO_FLUSH);
      if (FZ.avail_out == 0) return {"The compressed data is damaged: more data than was written"};
    }
    FZ.next_in = FZ.next_out = nullptr;
    if (code != Z_OK && code != Z_STREAM_END && code != Z_BUF_ERROR)
      return {"The compressed data is damaged", FZ.msg, code};
    if (produced < length || (code == Z_STREAM_END) != last)
      return {"The compressed data is damaged: it ends early"};
    if (FZ.avail_in > 0) return {"The compressed data is damaged: more data than was written"};
    if (adler32(1L, out, static_cast<uInt>(length)) != points[chunk].Adler)
      return {"The compressed data is damaged: incorrect chunk check"};
    return {};
  }

 private:
  const TChunkInflater& FOwner;
  z_stream FZ{};
  int FInitCode = Z_OK;
};

TChunkInflater::TChunkInflater(const std::uint8_t* copy, std::int64_t copySize, const TRestartIndex& index,
                               const TOptions& options)
    : FCopy(copy),
      FCopySize(copySize),
      FIndex(index),
      FThreadCount(options.Threads > 0 ? options.Threads
                                       : std::min(TChunkDeflater::UsableCores(), kMaxThreads)) {
  if (FIndex.Empty()) throw EDecompressionError("No restart points to read ahead from");
  std::int64_t largest = 1;
  for (std::size_t i = 0; i < FIndex.Points.size(); ++i) largest = std::max(largest, ChunkEnd(i) - ChunkStart(i));
  // A chunk longer than the writer ever makes is damage: its check says so.
  FSlotSize = static_cast<std::size_t>(std::min<std::int64_t>(largest, std::int64_t{1} << 30));
  const std::size_t wanted = static_cast<std::size_t>(FThreadCount) * static_cast<std::size_t>(std::max(1, options.ChunksPerThread));
  // More slots than chunks would stay empty; two at least, so that the
  // next chunk is inflated while the reader copies out of this one.
  FSlotCount = std::min(std::max<std::size_t>(wanted, 2), FIndex.Points.size());
  FReaderInflate = std::make_unique<TInflate>(*this);
  const TMutexLock lock(FLock);
  FSlots.resize(FSlotCount);
  for (TSlot& slot : FSlots) slot.Buffer = std::make_unique_for_overwrite<std::uint8_t[]>(FSlotSize);
}

TChunkInflater::~TChunkInflater() {
  {
    const TMutexLock lock(FLock);
    FStopping = true;
    FQueue.clear();
  }
  FWork.notify_all();
  for (std::thread& worker : FWorkers) worker.join();
}

std::size_t TChunkInflater::ChunkOf(std::int64_t at) const {
  const std::vector<TRestartPoint>& points = FIndex.Points;
  const auto after = std::upper_bound(points.begin(), points.end(), at,
                                      [](std::int64_t t, const TRestartPoint& p) { return t < p.Uncompressed; });
  return after == points.begin() ? 0 : static_cast<std::size_t>(std::prev(after) - points.begin());
}

std::int64_t TChunkInflater::ChunkStart(std::size_t chunk) const { return FIndex.Points[chunk].Uncompressed; }

std::int64_t TChunkInflater::ChunkEnd(std::size_t chunk) const {
  return chunk + 1 < FIndex.Points.size() ? FIndex.Points[chunk + 1].Uncompressed : FIndex.Length;
}

void TChunkInflater::StartWorkers() {
  FWorkersStarted = true;
  FWorkers.reserve(static_cast<std::size_t>(FThreadCount));
  for (int i = 0; i < FThreadCount; ++i) {
    try {
      FWorkers.emplace_back([this] { WorkerLoop(); });
    } catch (const std::system_error&) {
      // Out of threads: the ones running read ahead, and the reader
      // inflates whatever none has taken (with none, everything).
      break;
    }
  }
}

void TChunkInflater::Read(std::int64_t at, void* out, std::int64_t count) {
  if (!FWorkersStarted) StartWorkers();
  auto* into = static_cast<std::uint8_t*>(out);
  TMutexLock lock(FLock);
  for (;;) {
    const std::size_t chunk = ChunkOf(at);
    // Forward within the window the chunks passed are dropped one by one;
    // anywhere else the window starts again.
    if (!FStarted || chunk < FFirst || chunk >= FFirst + FSlotCount) StartAt(chunk);
    while (FFirst < chunk) PopFront();
    TSlot& slot = WaitFront(lock);
    if (slot.State == TSlotState::Queued) {
      // No worker has come to it yet: the reader inflates it itself. Only
      // the reader drops chunks, and it is here: the slot stays in the
      // window. A later chunk than the reader's own is help for the pool
      // while a worker finishes the reader's; then it looks again.
      const std::size_t index = static_cast<std::size_t>(&slot - FSlots.data());
      FQueue.erase(std::find(FQueue.begin(), FQueue.end(), index));
      slot.State = TSlotState::Busy;
      const std::size_t mine = slot.Chunk;
      lock.Unlock();
      const TFault fault = FReaderInflate->Chunk(mine, slot.Buffer.get());
      lock.Lock();
      slot.Fault = fault;
      slot.State = fault.What ? TSlotState::Failed : TSlotState::Ready;
      FReady.notify_all();
      if (index != FWindow.front()) continue;
    }
    if (slot.State == TSlotState::Failed) {
      const TFault fault = slot.Fault;
      throw EDecompressionError(fault.ZlibMessage || fault.Code != 0
                                    ? ZlibErrorText(fault.What, fault.ZlibMessage, fault.Code)
                                    : std::string(fault.What));
    }
    if (count == 0) return;  // the chunk at `at` is known good
    const std::int64_t start = ChunkStart(chunk), end = ChunkEnd(chunk);
    const std::int64_t take = std::min(count, end - at);
    lock.Unlock();
    // A Ready slot is the reader's alone: no worker touches it.
    std::memcpy(into, slot.Buffer.get() + (at - start), static_cast<std::size_t>(take));
    lock.Lock();
    at += take;
    into += take;
    count -= take;
    // Done with the chunk: its slot goes to the next one past the window
    // now rather than at the next read. The last chunk stays, so that a
    // read at the end finds it checked.
    if (at == end && chunk + 1 < FIndex.Points.size()) PopFront();
    if (count == 0) return;
  }
}

void TChunkInflater::StartAt(std::size_t first) {
  for (const std::size_t index : FWindow) {
    TSlot& slot = FSlots[index];
    if (slot.State == TSlotState::Busy)
      slot.Stale = true;  // its worker frees it when done
    else
      slot.State = TSlotState::Free;
  }
  FWindow.clear();
  FQueue.clear();  // every queued slot was in the window
  FFirst = first;
  FStarted = true;
  Fill();
}

void TChunkInflater::PopFront() {
  if (!FWindow.empty()) {
    const std::size_t index = FWindow.front();
    FWindow.pop_front();
    TSlot& slot = FSlots[index];
    if (slot.State == TSlotState::Busy) {
      slot.Stale = true;
    } else {
      if (slot.State == TSlotState::Queued) FQueue.erase(std::find(FQueue.begin(), FQueue.end(), index));
      slot.State = TSlotState::Free;
    }
  }
  ++FFirst;
  Fill();
}

void TChunkInflater::Fill() {
  bool queued = false;
  std::size_t next = FFirst + FWindow.size();
  for (std::size_t index = 0; index < FSlots.size() && next < FIndex.Points.size() && FWindow.size() < FSlotCount;
       ++index) {
    TSlot& slot = FSlots[index];
    if (slot.State != TSlotState::Free) continue;
    slot.State = TSlotState::Queued;
    slot.Chunk = next++;
    slot.Fault = {};
    FWindow.push_back(index);
    FQueue.push_back(index);
    queued = true;
  }
  if (queued) FWork.notify_all();
}

TChunkInflater::TSlot& TChunkInflater::WaitFront(TMutexLock& lock) {
  for (;;) {
    if (!FWindow.empty()) {
      TSlot& slot = FSlots[FWindow.front()];
      if (slot.State != TSlotState::Busy) return slot;  // Ready, Failed, or Queued for the reader to take
      // A worker has the reader's chunk in hand: rather than sleep until it
      // is done, the reader takes the next chunk that no worker has taken.
      if (!FQueue.empty()) return FSlots[FQueue.front()];
    } else {
      // Every slot is held by a worker still on a chunk the window has
      // dropped; the first to finish frees one.
      Fill();
      if (!FWindow.empty()) continue;
    }
    lock.Wait(FReady);
  }
}

void TChunkInflater::WorkerLoop() {
  TInflate inflate(*this);
  TMutexLock lock(FLock);
  for (;;) {
    while (FQueue.empty() && !FStopping) lock.Wait(FWork);
    if (FStopping) return;
    const std::size_t index = FQueue.front();
    FQueue.pop_front();
    TSlot& slot = FSlots[index];
    slot.State = TSlotState::Busy;
    const std::size_t chunk = slot.Chunk;
    lock.Unlock();
    const TFault fault = inflate.Chunk(chunk, slot.Buffer.get());
    lock.Lock();
    if (slot.Stale) {
      slot.Stale = false;
      slot.State = TSlotState::Free;
      Fill();
    } else {
      slot.Fault = fault;
      slot.State = fault.What ? TSlotState::Failed : TSlotState::Ready;
    }
    FReady.notify_all();
  }
}
