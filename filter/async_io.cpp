#include "filter/async_io.h"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>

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

TAsyncIO::TAsyncIO(IStream* stream, bool forwardOnly, LONGLONG length, DWORD stalledReadWaitMs)
    : FStream(stream),
      FAbortable(TComPtr<IStream>(stream).As<IStreamAbort>()),
      FReadAhead(TComPtr<IStream>(stream).As<IStreamReadAhead>()),
      FForwardOnly(forwardOnly),
      FStalledReadWaitMs(stalledReadWaitMs),
      FLength(length),
      FKnownLength(length) {
  FWorker = std::make_unique<TWorkThread>(this);
  FWorker->Start();
}

void TAsyncIO::LastReleased() {
  // The first step of the destruction, taken here: it tells whether the
  // rest would wait for a read that has stalled.
  (void)BeginFlush();
  if (InLetGoRead()) {
    try {
      // Nothing else reaches the engine any more: the reaper owns it.
      std::thread([this] { delete this; }).detach();
      return;
    } catch (const std::system_error&) {
      // No thread to be had: the release waits for the read instead.
    }
  }
  delete this;
}

bool TAsyncIO::InLetGoRead() {
  TBCAutoLock lock(FListLock);
  return FLetGo;
}

// Reached through LastReleased only, which has flushed already.
TAsyncIO::~TAsyncIO() {
  FClosing.store(true, std::memory_order_release);
  FWorkReady.Set();
  FWorker->WaitFor();
  FWorker.reset();
  // Nothing can reach the queues any more: no other reference exists and the
  // worker has ended.
  TMutexLock handOut(FHandOutLock);
  TBCAutoLock lock(FListLock);
  while (TReadRequest* request = FHandOut.Pop()) delete request;
  while (TReadRequest* request = FDoneQueue.Pop()) delete request;
  FLetGoSample.Reset();  // the worker has dropped it already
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
    // FWorkReady is set while the queue holds requests (only emptying it
    // resets it): only the first of a run needs to set it.
    if (FWorkQueue.Count() == 1) wake = FWorkReady.SetWithoutWaking();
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
  // Set already while the queue held requests (see PushWork).
  return FDoneQueue.Count() == 1 && FDoneReady.SetWithoutWaking();
}

bool TAsyncIO::CancelTakenLocked() {
  bool wake = false;
  while (TReadRequest* request = FTaken.Pop()) {
    --FInFlight;
    wake |= PushDoneLocked(request);
  }
  return wake;
}

bool TAsyncIO::TakeNextLocked() {
  if (FTaken.Count() == 0) {
    while (TReadRequest* request = PopWorkLocked()) {
      FTaken.Push(request);
      ++FInFlight;
    }
  }
  if (FFlushesStarting.load(std::memory_order_acquire) > 0) {
    // A flush has aborted the stream and is on its way to cancel the
    // queue: cancel these as it would, unperformed and in order, rather
    // than fail them against the aborted stream.
    return CancelTakenLocked();
  }
  FCurrent = FTaken.Pop();
  return false;
}

void TAsyncIO::LetGoCurrentLocked() {
  TReadRequest* request = FCurrent;
  FCurrent = nullptr;
  --FInFlight;
  FLetGo = true;
  // The caller still holds the sample it queued (it gets it back only from
  // the done queue), so it can be counted here.
  FLetGoSample = TComPtr<IMediaSample>(request->Sample);
  request->Status = E_ABORT;
  request->ByteCount = 0;
  (void)PushDoneLocked(request);  // the flush wakes the collectors itself
}

TReadRequest* TAsyncIO::PopDone() {
  TMutexLock handOut(FHandOutLock);
  TReadRequest* request = FHandOut.Pop();
  // The collector's side of a batch: no FListLock, which the worker takes
  // for every request it hands over, until the batch is used up.
  if (request && FHandOut.Count() > 0) return request;
  TBCAutoLock lock(FListLock);
  if (!request) {
    while (TReadRequest* done = FDoneQueue.Pop()) FHandOut.Push(done);
    request = FHandOut.Pop();
  }
  // A drained flush keeps FDoneReady set even when nothing is left, so
  // that waiters learn of the flush at once instead of blocking.
  if (FHandOut.Count() == 0 && FDoneQueue.Count() == 0 && (!FFlushing || FFlushWait)) FDoneReady.Reset();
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
  // PerformBatches).
  bool wakeDue = false;
  do {
    (void)FWorkReady.Wait(INFINITE);
    PerformBatches(wakeDue);
  } while (!FClosing.load(std::memory_order_acquire));
  if (wakeDue) FDoneReady.WakeWaiters();
}

void TAsyncIO::PerformBatches(bool& wakeDue) {
  TReadRequest* request = nullptr;
  // What the worker performs: a copy of FCurrent, taken under FListLock,
  // since a flush that lets the read go hands the request out (and writes
  // its outcome) before the read ends.
  TReadRequest performed;
  bool more = false;
  {
    TBCAutoLock lock(FListLock);
    wakeDue |= TakeNextLocked();
    request = FCurrent;
    if (request) performed = *request;
    more = MoreForWorkerLocked();
  }
  for (;;) {
    // One wake-up serves several requests: while more requests wait for
    // the worker than on the done queue, a blocked collector is left to
    // sleep, so that it is woken once for about half of what it keeps in
    // flight and finds them all on the done queue. FDoneReady is set all
    // the while, so a collector that is not blocked, or whose time-out
    // passes, takes them at once. The worker never waits with a wake-up
    // held back: while it holds one back there is work, so FWorkReady is
    // set, and what it waits for empties only through its own
    // TakeNextLocked (the completion before it then sees no more and
    // wakes) or through BeginFlush, which wakes the collectors itself. A
    // woken collector goes straight for FListLock in PopDone, hence after
    // it.
    if (wakeDue && !more) {
      FDoneReady.WakeWaiters();
      wakeDue = false;
    }
    if (!request) return;
    PerformRequest(&performed);
    TComPtr<IMediaSample> letGoSample;  // dropped with no lock held
    TBCAutoLock lock(FListLock);
    if (FCurrent == request) {
      request->Status = performed.Status;
      request->ByteCount = performed.ByteCount;
      FCurrent = nullptr;
      wakeDue |= PushDoneLocked(request);
      if (--FInFlight == 0 && FFlushWait) FDrained.Set();
    } else {
      // Let go by a flush: the result goes nowhere.
      FLetGo = false;
      letGoSample = std::move(FLetGoSample);
    }
    wakeDue |= TakeNextLocked();
    request = FCurrent;
    if (request) performed = *request;
    more = MoreForWorkerLocked();
  }
}

bool TAsyncIO::MoreForWorkerLocked() {
  const int waiting = FTaken.Count() + FWorkQueue.Count() + (FCurrent ? 1 : 0);
  return waiting > FDoneQueue.Count() && !FFlushWait;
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
    // The worker's batch first: it was queued before what is left.
    (void)CancelTakenLocked();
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
  const bool waitsForAll = FStalledReadWaitMs == INFINITE;
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitsForAll ? 0 : FStalledReadWaitMs);
  for (;;) {
    {
      // Read under the lock: another flushing thread may clear it.
      TBCAutoLock lock(FListLock);
      if (!FFlushWait) break;
    }
    DWORD waitMs = INFINITE;
    if (!waitsForAll) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(giveUp - std::chrono::steady_clock::now());
      waitMs = static_cast<DWORD>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
    }
    const bool drained = FDrained.Wait(waitMs);
    TBCAutoLock lock(FListLock);
    if (FInFlight > 0 && !drained && waitMs == 0 && FCurrent) LetGoCurrentLocked();
    if (FInFlight == 0) {
      FFlushWait = false;
      FDoneReady.Set();
    }
  }
  FDoneReady.WakeWaiters();
  return S_OK;
}

HRESULT TAsyncIO::EndFlush() {
  TMutexLock handOut(FHandOutLock);
  TBCAutoLock lock(FListLock);
  // While FFlushing still keeps new reads away from the stream.
  if (FAbortable) (void)FAbortable->Resume();
  FFlushing = false;
  if (FDoneQueue.Count() > 0 || FHandOut.Count() > 0)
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
