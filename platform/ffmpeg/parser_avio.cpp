#include "platform/ffmpeg/parser_avio.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "platform/dshow/byte_times.h"
#include "platform/dshow/errors.h"
#include "platform/ffmpeg/ffmpeg_error.h"

TAsyncReaderIO::TAsyncReaderIO(IAsyncReader* reader, const TOptions& options, TClock clock)
    : FReader(reader),
      FOptions(options),
      FClock(std::move(clock)),
      FBlockSize(options.BlockSize),
      FDirect(options.DirectBytesPerSecond > 0) {}

TAsyncReaderIO::TAsyncReaderIO(IAsyncReader* reader, const TOptions& options)
    : TAsyncReaderIO(reader, options, [] {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
      }) {}

TAsyncReaderIO::~TAsyncReaderIO() {
  // The reader keeps plain pointers to queued samples: take every one back
  // before the samples go.
  if (AnyPending()) {
    FReader->BeginFlush();
    while (AnyPending() && CollectNext(true)) {
    }
    FReader->EndFlush();
  }
  FContext.reset();
  FBlocks.clear();
  if (FCommitted) FAllocator->Decommit();
}

HRESULT TAsyncReaderIO::Open() {
  if (!FReader) return E_POINTER;
  ALLOCATOR_PROPERTIES request{FOptions.BlockCount, FOptions.BlockSize, 1, 0};
  HRESULT hr = FReader->RequestAllocator(nullptr, &request, FAllocator.Put());
  if (FAILED(hr)) return hr;
  ALLOCATOR_PROPERTIES granted{};
  hr = FAllocator->GetProperties(&granted);
  if (FAILED(hr)) return hr;
  if (granted.cBuffers < 1 || granted.cbBuffer < 1) return VFW_E_SIZENOTSET;
  FBlockSize = std::min(FOptions.BlockSize, granted.cbBuffer);
  hr = FAllocator->Commit();
  if (FAILED(hr)) return hr;
  FCommitted = true;

  FBlocks.resize(static_cast<std::size_t>(std::min(granted.cBuffers, FOptions.BlockCount)));
  for (TBlock& block : FBlocks) {
    IMediaSample* sample = nullptr;
    hr = FAllocator->GetBuffer(&sample, nullptr, nullptr, 0);
    if (FAILED(hr)) return hr;
    block.Sample = TComPtr<IMediaSample>::Adopt(sample);
    hr = sample->GetPointer(&block.Buffer);
    if (FAILED(hr)) return hr;
  }

  LONGLONG total = 0, available = 0;
  hr = FReader->Length(&total, &available);
  if (FAILED(hr)) return hr;
  if (total <= 0) return VFW_E_UNSUPPORTED_STREAM;
  FLength = total;

  TAVBufferPtr buffer(static_cast<unsigned char*>(av_malloc(static_cast<std::size_t>(FOptions.IOBufferSize))));
  if (!buffer) return E_OUTOFMEMORY;
  FContext.reset(avio_alloc_context(buffer.get(), FOptions.IOBufferSize, 0, this, &ReadPacket, nullptr, &Seek));
  if (!FContext) return E_OUTOFMEMORY;
  (void)buffer.release();  // the context owns it now
  return S_OK;
}

void TAsyncReaderIO::Interrupt() {
  FInterrupted.store(true);
  FReader->BeginFlush();
}

void TAsyncReaderIO::Resume() {
  if (AnyPending()) {
    FReader->BeginFlush();  // already flushing after Interrupt; harmless again
    while (AnyPending() && CollectNext(true)) {
    }
  }
  FReader->EndFlush();
  // Blocks that were read in full before the interrupt stay valid (a seek
  // back to the start after probing finds them); the window ends before
  // the first one the flush cancelled.
  std::size_t keep = 0;
  while (keep < FWindow.size()) {
    const TBlock& block = FBlocks[static_cast<std::size_t>(FWindow[keep])];
    if (block.State != EBlockState::Ready || block.Status != S_OK) break;
    ++keep;
  }
  if (keep < FWindow.size()) FNextRequest = FBlocks[static_cast<std::size_t>(FWindow[keep])].Offset;
  FWindow.resize(keep);
  for (std::size_t i = 0; i < FBlocks.size(); ++i) {
    TBlock& block = FBlocks[i];
    const bool inWindow = std::find(FWindow.begin(), FWindow.end(), static_cast<int>(i)) != FWindow.end();
    if (block.State == EBlockState::Ready && !inWindow) block.State = EBlockState::Free;
  }
  FRunStart = FRunEnd = -1;
  FLastError = S_OK;
  if (FContext) {
    // The interrupted read left FFmpeg's context marked as failed.
    FContext->error = 0;
    FContext->eof_reached = 0;
  }
  FInterrupted.store(false);
}

int TAsyncReaderIO::ReadPacket(void* opaque, std::uint8_t* buffer, int size) {
  return static_cast<TAsyncReaderIO*>(opaque)->Read(buffer, size);
}

std::int64_t TAsyncReaderIO::Seek(void* opaque, std::int64_t offset, int whence) {
  auto* self = static_cast<TAsyncReaderIO*>(opaque);
  if (whence & AVSEEK_SIZE) return self->FLength;
  LONGLONG target = 0;
  switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET:
      target = offset;
      break;
    case SEEK_CUR:
      target = self->FPos + offset;
      break;
    case SEEK_END:
      target = self->FLength + offset;
      break;
    default:
      return AVERROR(EINVAL);
  }
  if (target < 0) return AVERROR(EINVAL);
  // Positioning is lazy: the next read decides between window and SyncRead.
  if (target != self->FPos && !self->InWindow(target) && self->FOptions.DirectBytesPerSecond > 0) {
    self->FDirect = true;
    self->FSpanBytes = 0;
    self->FSpanNanos = 0;
    self->FSlowSpans = 0;
  }
  self->FPos = target;
  return target;
}

int TAsyncReaderIO::CheckInterrupt(void* opaque) {
  return static_cast<TAsyncReaderIO*>(opaque)->FInterrupted.load() ? 1 : 0;
}

int TAsyncReaderIO::Read(std::uint8_t* buffer, int size) {
  if (FInterrupted.load()) return AVERROR_EXIT;
  // A failure sticks until Resume: a demuxer that tries again, or skips
  // ahead, must not read on past bytes that never arrived.
  if (FAILED(FLastError)) return AVErrorFromHResult(FLastError);
  if (size <= 0) return AVERROR(EINVAL);
  if (FPos >= FLength) return AVERROR_EOF;
  if (InWindow(FPos)) return ReadFromWindow(buffer, size);
  if (FDirect) return ReadDirect(buffer, size);
  const bool streamingHere = FRunStart >= 0 && FPos == FRunEnd && FRunEnd - FRunStart >= FBlockSize;
  if (FWindow.empty() || streamingHere) {
    if (!RestartWindow(FPos)) return AVERROR_EXIT;
    if (InWindow(FPos)) return ReadFromWindow(buffer, size);
  }
  return ReadOutOfLine(buffer, size, true);
}

int TAsyncReaderIO::ReadFromWindow(std::uint8_t* buffer, int size) {
  for (bool retried = false;; retried = true) {
    const LONGLONG first = FBlocks[static_cast<std::size_t>(FWindow.front())].Offset;
    const auto index = static_cast<std::size_t>((FPos - first) / FBlockSize);
    TBlock& block = FBlocks[static_cast<std::size_t>(FWindow[index])];
    while (block.State == EBlockState::Pending) {
      if (FInterrupted.load()) return AVERROR_EXIT;
      if (!CollectNext(false)) return Fail(VFW_E_WRONG_STATE);
    }
    if (FInterrupted.load()) return AVERROR_EXIT;
    if (block.Status == VFW_E_TIMEOUT) {
      // Cancelled by somebody else's flush of the reader: ask again, once.
      if (retried) return Fail(VFW_E_TIMEOUT);
      if (!RestartWindow(FPos)) return AVERROR_EXIT;
      if (!InWindow(FPos)) return ReadOutOfLine(buffer, size, true);
      continue;
    }
    if (FAILED(block.Status)) return Fail(block.Status);
    const LONGLONG end = block.Offset + block.Valid;
    if (FPos >= end) return AVERROR_EOF;
    const int count = static_cast<int>(std::min<LONGLONG>(size, end - FPos));
    std::memcpy(buffer, block.Buffer + (FPos - block.Offset), static_cast<std::size_t>(count));
    FPos += count;
    RetireConsumed();
    TopUp();
    return count;
  }
}

int TAsyncReaderIO::ReadDirect(std::uint8_t* buffer, int size) {
  // A read from a source that keeps up is over in microseconds: not a wait
  // to announce packets for (a slow one ends this way of reading, and the
  // read-ahead's waits announce).
  const std::int64_t start = FClock();
  const int count = ReadOutOfLine(buffer, size, false);
  if (count <= 0) return count;
  FSpanBytes += count;
  FSpanNanos += FClock() - start;
  if (FSpanBytes >= static_cast<LONGLONG>(FBlockSize) * static_cast<LONGLONG>(FBlocks.size())) {
    const double seconds = static_cast<double>(FSpanNanos) / 1e9;
    const bool slow = static_cast<double>(FSpanBytes) < FOptions.DirectBytesPerSecond * seconds;
    // Two in a row: the first span also pays for cold buffers and caches,
    // and one can be held up by the scheduler.
    FSlowSpans = slow ? FSlowSpans + 1 : 0;
    if (FSlowSpans >= 2) FDirect = false;
    FSpanBytes = 0;
    FSpanNanos = 0;
  }
  return count;
}

int TAsyncReaderIO::ReadOutOfLine(std::uint8_t* buffer, int size, bool announce) {
  // Let the read-ahead finish first (its blocks stay in the window): a
  // queued read served between these synchronous ones would send a
  // forward-only source back and forth. No more is queued until the reads
  // come back to the window.
  while (AnyPending() && !FInterrupted.load() && CollectNext(false)) {
  }
  if (FInterrupted.load()) return AVERROR_EXIT;
  LONG count = static_cast<LONG>(std::min<LONGLONG>(size, FLength - FPos));
  if (announce) BeforeWait();
  HRESULT hr = FReader->SyncRead(FPos, count, buffer);
  if (FInterrupted.load()) return AVERROR_EXIT;
  if (hr == S_FALSE) {
    hr = ReadUpToDataEnd(FPos, count, buffer);
    if (FInterrupted.load()) return AVERROR_EXIT;
    if (FAILED(hr)) return Fail(hr);
    if (count <= 0) return AVERROR_EOF;
  } else if (FAILED(hr)) {
    return Fail(hr);
  }
  if (FPos != FRunEnd) FRunStart = FPos;
  FPos += count;
  FRunEnd = FPos;
  return count;
}

bool TAsyncReaderIO::InWindow(LONGLONG position) const {
  return !FWindow.empty() && position >= FBlocks[static_cast<std::size_t>(FWindow.front())].Offset &&
         position < FNextRequest;
}

bool TAsyncReaderIO::RestartWindow(LONGLONG position) {
  DropWindow();
  if (FInterrupted.load()) return false;
  FRunStart = FRunEnd = -1;
  FNextRequest = position - position % FBlockSize;
  TopUp();
  return !FInterrupted.load();
}

void TAsyncReaderIO::TopUp() {
  const auto free = static_cast<int>(FBlocks.size() - FWindow.size());
  const bool dry = FNextRequest <= FPos;  // nothing queued ahead of the reader
  if (!dry && free < std::min<int>(FOptions.RequestBatch, static_cast<int>(FBlocks.size()))) return;
  while (!FInterrupted.load() && FWindow.size() < FBlocks.size() && FNextRequest < FLength) {
    auto freeBlock = std::find_if(FBlocks.begin(), FBlocks.end(),
                                  [](const TBlock& b) { return b.State == EBlockState::Free; });
    if (freeBlock == FBlocks.end()) return;
    const LONG count = static_cast<LONG>(std::min<LONGLONG>(FBlockSize, FLength - FNextRequest));
    REFERENCE_TIME start = ByteOffsetToTime(FNextRequest);
    REFERENCE_TIME stop = ByteOffsetToTime(FNextRequest + count);
    freeBlock->Sample->SetTime(&start, &stop);
    freeBlock->Offset = FNextRequest;
    freeBlock->Valid = 0;
    freeBlock->Status = S_OK;
    const auto index = static_cast<DWORD>(freeBlock - FBlocks.begin());
    // A refused request (flushing, a broken reader) just ends the window
    // here; a read that gets past it goes out of line and reports the error.
    if (FAILED(FReader->Request(freeBlock->Sample.Get(), index))) return;
    freeBlock->State = EBlockState::Pending;
    FWindow.push_back(static_cast<int>(index));
    FNextRequest += count;
  }
}

bool TAsyncReaderIO::CollectNext(bool flushing) {
  IMediaSample* sample = nullptr;
  DWORD user = 0;
  // Mostly the block is read already; only a real wait needs the
  // announcement.
  HRESULT hr = FReader->WaitForNext(0, &sample, &user);
  if (!sample && hr == VFW_E_TIMEOUT) {
    BeforeWait();
    hr = FReader->WaitForNext(INFINITE, &sample, &user);
  }
  if (!sample) return false;
  if (user >= FBlocks.size() || FBlocks[user].Sample.Get() != sample) return true;  // not ours
  TBlock& block = FBlocks[user];
  block.State = EBlockState::Ready;
  block.Status = hr;
  REFERENCE_TIME start = 0, stop = 0;
  if (SUCCEEDED(sample->GetTime(&start, &stop)))
    block.Valid = static_cast<LONG>(std::clamp<LONGLONG>(TimeToByteOffset(stop - start), 0, FBlockSize));
  if (hr == S_FALSE) {
    // The stream ended inside this block, earlier than its length said;
    // how much of the buffer it filled is not told.
    if (flushing || FInterrupted.load()) {
      block.Status = E_ABORT;
      return true;
    }
    block.Status = ReadUpToDataEnd(block.Offset, block.Valid, block.Buffer);
    if (FInterrupted.load()) block.Status = E_ABORT;
  }
  return true;
}

void TAsyncReaderIO::DropWindow() {
  if (AnyPending()) {
    BeforeWait();
    FReader->BeginFlush();
    while (AnyPending() && CollectNext(true)) {
    }
    FReader->EndFlush();
  }
  FWindow.clear();
  for (TBlock& block : FBlocks)
    if (block.State == EBlockState::Ready) block.State = EBlockState::Free;
}

void TAsyncReaderIO::RetireConsumed() {
  // Keep the block before the one being read; free those further back.
  while (FWindow.size() >= 2) {
    TBlock& front = FBlocks[static_cast<std::size_t>(FWindow[0])];
    const TBlock& second = FBlocks[static_cast<std::size_t>(FWindow[1])];
    if (front.State != EBlockState::Ready || second.Offset + FBlockSize > FPos) return;
    front.State = EBlockState::Free;
    FWindow.pop_front();
  }
}

HRESULT TAsyncReaderIO::ReadUpToDataEnd(LONGLONG from, LONG& count, BYTE* buffer) {
  // Where the data ends: a binary search over reads that all start at from
  // (so none positions past the end, which a forward-only stream answers
  // with a failure), each of which must say "all there" (S_OK) or "ends
  // before" (S_FALSE); any failure is the answer instead. Invariant: low
  // bytes are there, high bytes are not. The whole count is asked again
  // too: a read that came back short may find all of it there now.
  LONG low = 0, high = count + 1;
  while (high - low > 1) {
    if (FInterrupted.load()) return E_ABORT;
    const LONG middle = low + (high - low) / 2;
    const HRESULT hr = FReader->SyncRead(from, middle, buffer);
    if (FAILED(hr)) return hr;
    if (hr == S_OK)
      low = middle;
    else
      high = middle;
  }
  // The bytes before the end are read again as a whole: only a read that
  // reports them all (S_OK) vouches for what the buffer holds.
  if (low > 0) {
    const HRESULT hr = FReader->SyncRead(from, low, buffer);
    if (FAILED(hr)) return hr;
    if (hr != S_OK) return STG_E_READFAULT;  // the end moved between two reads
  }
  if (low < count) ShortenTo(from + low);  // all there after all: no end here
  count = low;
  return S_OK;
}

void TAsyncReaderIO::ShortenTo(LONGLONG end) {
  if (end < FLength) FLength = end;
}

int TAsyncReaderIO::Fail(HRESULT hr) {
  if (FInterrupted.load()) return AVERROR_EXIT;
  FLastError = hr;
  return AVErrorFromHResult(hr);
}

bool TAsyncReaderIO::AnyPending() const {
  return std::any_of(FBlocks.begin(), FBlocks.end(),
                     [](const TBlock& b) { return b.State == EBlockState::Pending; });
}
