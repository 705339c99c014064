#include "filter/async_io.h"

#include <algorithm>

#include "platform/com/class_registry.h"
#include "platform/dshow/byte_times.h"

namespace {

// The forward-only probe doubles its trial position from here...
constexpr LONGLONG kProbeStart = 32768;
// ...and never beyond this, so that a stream that accepts any position ends
// the probe after a bounded number of seeks.
constexpr LONGLONG kProbeLimit = LONGLONG{1} << 62;
// The length assumed when a forward-only stream raises while being probed.
constexpr LONGLONG kProbeFallback = 10000;

}  // namespace

void TWorkThread::Execute() { FEngine->ServiceLoop(); }

TAsyncIO::TAsyncIO(IStream* stream, bool forwardOnly, LONGLONG length)
    : FStream(stream),
      FAbortable(TComPtr<IStream>(stream).As<IStreamAbort>()),
      FReadAhead(TComPtr<IStream>(stream).As<IStreamReadAhead>()),
      FForwardOnly(forwardOnly),
      FLength(length),
      FKnownLength(length) {
  FWorker = std::make_unique<TWorkThread>(this);
  FWorker->Start();
}

TAsyncIO::~TAsyncIO() {
  (void)BeginFlush();
  FClosing.store(true, std::memory_order_release);
  FWorkReady.Set();
  FWorker->WaitFor();
  FWorker.reset();
  // Nothing can reach the queues any more: no other reference exists and the
  // worker has ended.
  TBCAutoLock lock(FListLock);
  while (TReadRequest* request = FDoneQueue.Pop()) delete request;
  FStream.Reset();
}

// --- Requests and queues ---------------------------------------------------

TReadRequest* TAsyncIO::NewRequest(LONG byteCount, LONGLONG position, BYTE* buffer, IMediaSample* sample,
                                   DWORD userValue) {
  auto* request = new TReadRequest;
  request->Position = position;
  request->ByteCount = byteCount;
  request->Buffer = buffer;
  request->Sample = sample;
  request->UserValue = userValue;
  request->Status = VFW_E_TIMEOUT;
  return request;
}

HRESULT TAsyncIO::PushWork(TReadRequest* request) {
  bool wake = false;
  {
    TBCAutoLock lock(FListLock);
    if (FFlushing) return VFW_E_WRONG_STATE;
    FWorkQueue.Push(request);
    wake = FWorkReady.SetWithoutWaking();
  }
  // The worker wakes straight into PopWorkLocked; woken under the lock it would
  // block on it at once.
  if (wake) FWorkReady.WakeWaiters();
  return S_OK;
}

TReadRequest* TAsyncIO::PopWorkLocked() {
  TReadRequest* request = FWorkQueue.Pop();
  if (FWorkQueue.Count() == 0) FWorkReady.Reset();
  return request;
}

bool TAsyncIO::PushDoneLocked(TReadRequest* request) {
  FDoneQueue.Push(request);
  return FDoneReady.SetWithoutWaking();
}

TReadRequest* TAsyncIO::PopDone() {
  TBCAutoLock lock(FListLock);
  TReadRequest* request = FDoneQueue.Pop();
  // A drained flush keeps FDoneReady set even when the queue is empty, so
  // that waiters learn of the flush at once instead of blocking.
  if (FDoneQueue.Count() == 0 && (!FFlushing || FFlushWait)) FDoneReady.Reset();
  return request;
}

HRESULT TAsyncIO::QueueRequest(LONG byteCount, LONGLONG position, BYTE* buffer, IMediaSample* sample,
                               DWORD userValue) {
  TReadRequest* request = NewRequest(byteCount, position, buffer, sample, userValue);
  const HRESULT hr = PushWork(request);
  if (FAILED(hr)) delete request;
  return hr;
}

void TAsyncIO::ServiceLoop() {
  // Collectors blocked on FDoneReady whose wake-up is held back (see
  // below).
  bool wakeDue = false;
  do {
    (void)FWorkReady.Wait(INFINITE);
    TReadRequest* request = nullptr;
    bool cancelled = false;
    {
      TBCAutoLock lock(FListLock);
      request = PopWorkLocked();
      if (request && FFlushesStarting.load(std::memory_order_acquire) > 0) {
        // A flush has aborted the stream and is on its way to cancel the
        // queue: cancel this one as it would, unperformed and in order,
        // rather than fail it against the aborted stream.
        wakeDue |= PushDoneLocked(request);
        request = nullptr;
        cancelled = true;
      }
      if (request) ++FInFlight;
    }
    // Including a wake-up held back for requests finished before: nothing
    // is worth waiting for any more.
    if (cancelled && wakeDue) {
      FDoneReady.WakeWaiters();
      wakeDue = false;
    }
    if (request) {
      PerformRequest(request);
      bool more = false;
      {
        TBCAutoLock lock(FListLock);
        wakeDue |= PushDoneLocked(request);
        if (--FInFlight == 0 && FFlushWait) FDrained.Set();
        more = FWorkQueue.Count() > FDoneQueue.Count() && !FFlushWait;
      }
      // One wake-up serves several requests: while more requests wait on
      // the work queue than on the done queue, a blocked collector is left
      // to sleep, so that it is woken once for about half of what it keeps
      // in flight and finds them all on the done queue. FDoneReady
      // is set all the while, so a collector that is not blocked, or whose
      // time-out passes, takes them at once. The worker never waits with a
      // wake-up held back: the queue it waits on empties only through its
      // own PopWorkLocked (the next completion then sees no more and wakes) or
      // through BeginFlush, which wakes the collectors itself. A woken
      // collector goes straight for FListLock in PopDone, hence after it.
      if (wakeDue && !more) {
        FDoneReady.WakeWaiters();
        wakeDue = false;
      }
    }
  } while (!FClosing.load(std::memory_order_acquire));
  if (wakeDue) FDoneReady.WakeWaiters();
}

HRESULT TAsyncIO::WaitForCompletion(DWORD timeoutMs, IMediaSample** sample, DWORD* userValue, LONG* byteCount) {
  *sample = nullptr;
  *userValue = 0;
  *byteCount = 0;
  for (;;) {
    if (!FDoneReady.Wait(timeoutMs)) return VFW_E_TIMEOUT;
    if (std::unique_ptr<TReadRequest> request{PopDone()}) {
      *sample = request->Sample;
      *userValue = request->UserValue;
      *byteCount = request->ByteCount;
      return request->Status;
    }
    TBCAutoLock lock(FListLock);
    if (FFlushing) return VFW_E_WRONG_STATE;
  }
}

HRESULT TAsyncIO::SyncRead(LONGLONG position, LONG length, BYTE* buffer) {
  TBCAutoLock lock(FListLock);
  // Also while a flush has aborted the stream and not yet taken the lock.
  if (FFlushing || FFlushesStarting.load(std::memory_order_acquire) > 0) return VFW_E_WRONG_STATE;
  std::unique_ptr<TReadRequest> request{NewRequest(length, position, buffer, nullptr, 0)};
  PerformRequest(request.get());
  return request->Status;
}

HRESULT TAsyncIO::BeginFlush() {
  // Before FListLock, which a synchronous read in progress holds: its read
  // and the worker's end now instead of when the network answers. Until
  // FFlushing is set, FFlushesStarting keeps new reads off the aborted
  // stream.
  if (FAbortable) {
    FFlushesStarting.fetch_add(1, std::memory_order_acq_rel);
    (void)FAbortable->Abort();
  }
  {
    TBCAutoLock lock(FListLock);
    FFlushing = true;
    if (FAbortable) FFlushesStarting.fetch_sub(1, std::memory_order_acq_rel);
    while (TReadRequest* request = PopWorkLocked()) (void)PushDoneLocked(request);
    if (FInFlight > 0) {
      FDrained.Reset();
      FFlushWait = true;
    } else {
      FDoneReady.Set();
    }
  }
  // Unconditionally: the event may be set already with the worker's
  // wake-up still held back for requests it finished before the flush.
  FDoneReady.WakeWaiters();
  for (;;) {
    {
      // Read under the lock: another flushing thread may clear it.
      TBCAutoLock lock(FListLock);
      if (!FFlushWait) break;
    }
    (void)FDrained.Wait(INFINITE);
    TBCAutoLock lock(FListLock);
    if (FInFlight == 0) {
      FFlushWait = false;
      FDoneReady.Set();
    }
  }
  return S_OK;
}

HRESULT TAsyncIO::EndFlush() {
  TBCAutoLock lock(FListLock);
  // While FFlushing still keeps new reads away from the stream.
  if (FAbortable) (void)FAbortable->Resume();
  FFlushing = false;
  if (FDoneQueue.Count() > 0)
    FDoneReady.Set();
  else
    FDoneReady.Reset();
  return S_OK;
}

// --- Stream access -----------------------------------------------------------

LONGLONG TAsyncIO::CurrentPosition() {
  ULONGLONG position = 0;  // a stream that does not report one reads as 0
  (void)FStream->Seek(0, STREAM_SEEK_CUR, &position);
  return static_cast<LONGLONG>(position);
}

HRESULT TAsyncIO::SeekFromStart(LONGLONG position) { return FStream->Seek(position, STREAM_SEEK_SET, nullptr); }

HRESULT TAsyncIO::GetReadAhead(LONG* blockSize, LONG* blockCount) {
  if (!blockSize || !blockCount) return E_POINTER;
  // The stream's constant: asked without FStreamLock, which a read that
  // waits on the network may hold.
  return FReadAhead ? FReadAhead->GetReadAhead(blockSize, blockCount) : S_FALSE;
}

HRESULT TAsyncIO::Length(LONGLONG* total, LONGLONG* available) {
  LONGLONG length = FKnownLength.load(std::memory_order_acquire);
  if (length == 0) {
    TBCAutoLock lock(FStreamLock);
    if (FLength == 0) ProbeLength();
    length = FLength;
    PublishLength();
  }
  if (total) *total = length;
  if (available) *available = length;
  return S_OK;
}

void TAsyncIO::PublishLength() {
  if (FLength != 0) FKnownLength.store(FLength, std::memory_order_release);
}

void TAsyncIO::ProbeLength() {
  if (!FForwardOnly) {
    try {
      ULONGLONG end = 0;
      const HRESULT hr = FStream->Seek(0, STREAM_SEEK_END, &end);
      FLength = static_cast<LONGLONG>(end);
      if (hr != S_OK) FForwardOnly = true;
    } catch (...) {
      FLength = 0;
      FForwardOnly = true;
    }
  }
  if (!FForwardOnly) return;
  try {
    (void)SeekFromStart(0);
    FLength = kProbeStart;
    try {
      while (SeekFromStart(FLength) == S_OK && FLength < kProbeLimit) FLength *= 2;
    } catch (...) {
      // A raise only ends the doubling: the stream stopped somewhere.
    }
    FLength = CurrentPosition();
    (void)SeekFromStart(0);
  } catch (...) {
    FLength = kProbeFallback;
  }
}

HRESULT TAsyncIO::SeekToLocked(LONGLONG position) {
  if (FLength == 0) {
    ProbeLength();
    PublishLength();
  }
  try {
    const LONGLONG current = CurrentPosition();
    // A forward-only stream cannot seek to where it already is.
    if (current == position) return S_OK;
    if (FForwardOnly && position < current) (void)SeekFromStart(0);
    return SeekFromStart(position);
  } catch (...) {
    // A failure, not S_FALSE: S_FALSE from a read means the data ended.
    return STG_E_SEEKERROR;
  }
}

void TAsyncIO::PerformRequest(TReadRequest* request) {
  TBCAutoLock lock(FStreamLock);
  if (request->ByteCount <= 0) {
    // Never hand a negative count on as a huge unsigned one.
    request->Status = request->ByteCount == 0 ? S_OK : S_FALSE;
    request->ByteCount = 0;
    return;
  }
  request->Status = SeekToLocked(request->Position);
  if (request->Status != S_OK) return;
  ULONG read = 0;
  try {
    request->Status = FStream->Read(request->Buffer, static_cast<ULONG>(request->ByteCount), &read);
  } catch (...) {
    request->Status = STG_E_READFAULT;
    read = 0;
  }
  if (read != static_cast<ULONG>(request->ByteCount)) {
    // A short count is the end of the data only when the read succeeded;
    // a failure keeps its own code, whatever it delivered first.
    if (SUCCEEDED(request->Status)) request->Status = S_FALSE;
    request->ByteCount = static_cast<LONG>(std::min(read, static_cast<ULONG>(request->ByteCount)));
  }
}

// --- The reader interface ----------------------------------------------------

HRESULT TAsyncIO::CreateDefaultAllocator(IMemAllocator** allocator) {
  *allocator = nullptr;
  return CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                          reinterpret_cast<void**>(allocator));
}

HRESULT TAsyncIO::RequestAllocator(IMemAllocator* preferred, ALLOCATOR_PROPERTIES* props, IMemAllocator** actual) {
  if (!props || !actual) return E_POINTER;
  const TComPtr<IMemAllocator> held(preferred);
  *actual = nullptr;
  ALLOCATOR_PROPERTIES wanted = *props;
  wanted.cbAlign = 1;
  ALLOCATOR_PROPERTIES granted{};
  if (held) {
    const HRESULT hr = held->SetProperties(&wanted, &granted);
    if (SUCCEEDED(hr) && granted.cbAlign == 1) {
      held.CopyTo(actual);
      return hr;
    }
  }
  TComPtr<IMemAllocator> created;
  if (const HRESULT hr = CreateDefaultAllocator(created.Put()); FAILED(hr)) return hr;
  if (!created) return E_UNEXPECTED;
  granted = {};
  const HRESULT hr = created->SetProperties(&wanted, &granted);
  if (FAILED(hr)) return hr;
  if (granted.cbAlign != 1) return VFW_E_BADALIGN;
  *actual = created.Detach();
  return S_OK;
}

HRESULT TAsyncIO::SampleRange(IMediaSample* sample, LONGLONG& position, LONG& length, BYTE*& buffer) {
  REFERENCE_TIME start = 0;
  REFERENCE_TIME stop = 0;
  // Without times there is no range to read.
  if (const HRESULT hr = sample->GetTime(&start, &stop); FAILED(hr)) return hr;
  LONGLONG total = 0;
  (void)Length(&total, nullptr);
  position = TimeToByteOffset(start);
  // Modular difference: absurd times give an absurd length, never UB.
  const auto span = static_cast<LONGLONG>(static_cast<ULONGLONG>(stop) - static_cast<ULONGLONG>(start));
  length = static_cast<LONG>(TimeToByteOffset(span));
  if (position + LONGLONG{length} > total) {
    length = static_cast<LONG>(total - position);
    REFERENCE_TIME clippedStop = ByteOffsetToTime(total);
    (void)sample->SetTime(&start, &clippedStop);
  }
  if (const HRESULT hr = sample->GetPointer(&buffer); FAILED(hr)) return hr;
  if (length > sample->GetSize()) return VFW_E_BUFFER_OVERFLOW;
  return S_OK;
}

HRESULT TAsyncIO::Request(IMediaSample* sample, DWORD user) {
  if (!sample) return E_POINTER;
  const TComPtr<IMediaSample> held(sample);
  LONGLONG position = 0;
  LONG length = 0;
  BYTE* buffer = nullptr;
  if (const HRESULT hr = SampleRange(sample, position, length, buffer); FAILED(hr)) return hr;
  return QueueRequest(length, position, buffer, sample, user);
}

HRESULT TAsyncIO::WaitForNext(DWORD timeoutMs, IMediaSample** sample, DWORD* user) {
  if (!sample || !user) return E_POINTER;
  *sample = nullptr;
  LONG byteCount = 0;
  return WaitForCompletion(timeoutMs, sample, user, &byteCount);
}

HRESULT TAsyncIO::SyncReadAligned(IMediaSample* sample) {
  if (!sample) return E_POINTER;
  LONGLONG position = 0;
  LONG length = 0;
  BYTE* buffer = nullptr;
  if (const HRESULT hr = SampleRange(sample, position, length, buffer); FAILED(hr)) return hr;
  return SyncRead(position, length, buffer);
}
