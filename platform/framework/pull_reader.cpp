#include "platform/framework/pull_reader.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "platform/dshow/byte_times.h"
#include "platform/dshow/errors.h"

TPullReader::TPullReader(IAsyncReader* reader, const TOptions& options, TClock clock)
    : FReader(reader),
      FOptions(options),
      FClock(std::move(clock)),
      FBlockSize(options.BlockSize),
      FDirect(options.DirectBytesPerSecond > 0) {}

TPullReader::TPullReader(IAsyncReader* reader, const TOptions& options)
    : TPullReader(reader, options, [] {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
      }) {}

TPullReader::~TPullReader() {
  // The reader keeps plain pointers to queued samples: take every one back
  // before the samples go.
  if (AnyPending()) {
    FReader->BeginFlush();
    CollectAllFlushing();
    FReader->EndFlush();
  }
  FBlocks.clear();
  if (FCommitted) FAllocator->Decommit();
}

HRESULT TPullReader::Open() {
  if (!FReader) return E_POINTER;
  LONG blockSize = FOptions.BlockSize;
  LONG blockCount = FOptions.BlockCount;
  // A source that says how far ahead to read (a network stream) has it its
  // way; any other keeps the options.
  if (const auto readAhead = FReader.As<IStreamReadAhead>()) {
    LONG size = 0, count = 0;
    if (readAhead->GetReadAhead(&size, &count) == S_OK && size > 0 && count > 0) {
      blockSize = size;
      blockCount = count;
    }
  }
  ALLOCATOR_PROPERTIES request{blockCount, blockSize, 1, 0};
  HRESULT hr = FReader->RequestAllocator(nullptr, &request, FAllocator.Put());
  if (FAILED(hr)) return hr;
  ALLOCATOR_PROPERTIES granted{};
  hr = FAllocator->GetProperties(&granted);
  if (FAILED(hr)) return hr;
  if (granted.cBuffers < 1 || granted.cbBuffer < 1) return VFW_E_SIZENOTSET;
  FBlockSize = std::min(blockSize, granted.cbBuffer);
  hr = FAllocator->Commit();
  if (FAILED(hr)) return hr;
  FCommitted = true;

  FBlocks.resize(static_cast<std::size_t>(std::min(granted.cBuffers, blockCount)));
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
  return S_OK;
}

void TPullReader::Interrupt() {
  FInterrupted.store(true);
  FReader->BeginFlush();
}

void TPullReader::Resume() {
  if (AnyPending()) {
    FReader->BeginFlush();  // already flushing after Interrupt; harmless again
    CollectAllFlushing();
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
  FInterrupted.store(false);
}

void TPullReader::SetPosition(LONGLONG position) {
  if (position != FPos && !InWindow(position) && FOptions.DirectBytesPerSecond > 0) {
    FDirect = true;
    FSpanBytes = 0;
    FSpanNanos = 0;
    FSlowSpans = 0;
  }
  FPos = position;
}

HRESULT TPullReader::Read(BYTE* buffer, LONG size, LONG& count) {
  count = 0;
  if (FInterrupted.load()) return E_ABORT;
  if (FAILED(FLastError)) return FLastError;
  if (size <= 0) return E_INVALIDARG;
  if (FPos >= FLength) return S_FALSE;
  if (InWindow(FPos)) return ReadFromWindow(buffer, size, count);
  if (FDirect) return ReadDirect(buffer, size, count);
  const bool streamingHere = FRunStart >= 0 && FPos == FRunEnd && FRunEnd - FRunStart >= FBlockSize;
  if (FWindow.empty() || streamingHere) {
    if (!RestartWindow(FPos)) return E_ABORT;
    if (InWindow(FPos)) return ReadFromWindow(buffer, size, count);
  }
  return ReadOutOfLine(buffer, size, true, count);
}

HRESULT TPullReader::ReadFromWindow(BYTE* buffer, LONG size, LONG& count) {
  for (bool retried = false;; retried = true) {
    const LONGLONG first = FBlocks[static_cast<std::size_t>(FWindow.front())].Offset;
    const auto index = static_cast<std::size_t>((FPos - first) / FBlockSize);
    TBlock& block = FBlocks[static_cast<std::size_t>(FWindow[index])];
    while (block.State == EBlockState::Pending) {
      if (FInterrupted.load()) return E_ABORT;
      if (!CollectNext(false)) return Fail(VFW_E_WRONG_STATE);
    }
    if (FInterrupted.load()) return E_ABORT;
    if (block.Status == VFW_E_TIMEOUT) {
      // Cancelled by somebody else's flush of the reader: ask again, once.
      if (retried) return Fail(VFW_E_TIMEOUT);
      if (!RestartWindow(FPos)) return E_ABORT;
      if (!InWindow(FPos)) return ReadOutOfLine(buffer, size, true, count);
      continue;
    }
    if (FAILED(block.Status)) return Fail(block.Status);
    const LONGLONG end = block.Offset + block.Valid;
    if (FPos >= end) return S_FALSE;
    count = static_cast<LONG>(std::min<LONGLONG>(size, end - FPos));
    std::memcpy(buffer, block.Buffer + (FPos - block.Offset), static_cast<std::size_t>(count));
    FPos += count;
    RetireConsumed();
    TopUp();
    return S_OK;
  }
}

HRESULT TPullReader::ReadDirect(BYTE* buffer, LONG size, LONG& count) {
  // A read from a source that keeps up is over in microseconds: not a wait
  // to announce packets for (a slow one ends this way of reading, and the
  // read-ahead's waits announce).
  const std::int64_t start = FClock();
  const HRESULT hr = ReadOutOfLine(buffer, size, false, count);
  if (hr != S_OK) return hr;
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
  return S_OK;
}

HRESULT TPullReader::ReadOutOfLine(BYTE* buffer, LONG size, bool announce, LONG& count) {
  // Let the read-ahead finish first (its blocks stay in the window): a
  // queued read served between these synchronous ones would send a
  // forward-only source back and forth. No more is queued until the reads
  // come back to the window.
  while (AnyPending() && !FInterrupted.load() && CollectNext(false)) {
  }
  if (FInterrupted.load()) return E_ABORT;
  LONG got = static_cast<LONG>(std::min<LONGLONG>(size, FLength - FPos));
  if (announce) BeforeWait();
  HRESULT hr = FReader->SyncRead(FPos, got, buffer);
  if (FInterrupted.load()) return E_ABORT;
  if (hr == S_FALSE) {
    hr = ReadUpToDataEnd(FPos, got, buffer);
    if (FInterrupted.load()) return E_ABORT;
    if (FAILED(hr)) return Fail(hr);
    if (got <= 0) return S_FALSE;
  } else if (FAILED(hr)) {
    return Fail(hr);
  }
  if (FPos != FRunEnd) FRunStart = FPos;
  FPos += got;
  FRunEnd = FPos;
  count = got;
  return S_OK;
}

bool TPullReader::InWindow(LONGLONG position) const {
  return !FWindow.empty() && position >= FBlocks[static_cast<std::size_t>(FWindow.front())].Offset &&
         position < FNextRequest;
}

bool TPullReader::RestartWindow(LONGLONG position) {
  DropWindow();
  if (FInterrupted.load()) return false;
  FRunStart = FRunEnd = -1;
  FNextRequest = position - position % FBlockSize;
  TopUp();
  return !FInterrupted.load();
}

void TPullReader::TopUp() {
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

bool TPullReader::CollectNext(bool flushing) {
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

void TPullReader::DropWindow() {
  if (AnyPending()) {
    BeforeWait();
    FReader->BeginFlush();
    CollectAllFlushing();
    FReader->EndFlush();
  }
  FWindow.clear();
  for (TBlock& block : FBlocks)
    if (block.State == EBlockState::Ready) block.State = EBlockState::Free;
}

void TPullReader::CollectAllFlushing() {
  while (AnyPending() && CollectNext(true)) {
  }
}

void TPullReader::RetireConsumed() {
  // Keep the block before the one being read; free those further back.
  while (FWindow.size() >= 2) {
    TBlock& front = FBlocks[static_cast<std::size_t>(FWindow[0])];
    const TBlock& second = FBlocks[static_cast<std::size_t>(FWindow[1])];
    if (front.State != EBlockState::Ready || second.Offset + FBlockSize > FPos) return;
    front.State = EBlockState::Free;
    FWindow.pop_front();
  }
}

HRESULT TPullReader::ReadUpToDataEnd(LONGLONG from, LONG& count, BYTE* buffer) {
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

void TPullReader::ShortenTo(LONGLONG end) {
  if (end < FLength) FLength = end;
}

HRESULT TPullReader::Fail(HRESULT hr) {
  if (FInterrupted.load()) return E_ABORT;
  FLastError = hr;
  return hr;
}

bool TPullReader::AnyPending() const {
  return std::any_of(FBlocks.begin(), FBlocks.end(),
                     [](const TBlock& b) { return b.State == EBlockState::Pending; });
}
