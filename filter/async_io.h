// TAsyncIO: the reader engine behind the source pin. It owns the byte
// stream (an IStream), one worker thread that performs queued reads one at a
// time in arrival order, the queue of finished reads that callers collect in
// completion order, the synchronous read path, the stream's length and the
// flush protocol; and it implements IAsyncReader on top of all that.
//
// Threads:
// - the worker (TWorkThread) runs ServiceLoop and is the only thread that
//   performs queued requests;
// - downstream filters' threads call the IAsyncReader methods, several at
//   once if they like: Request/WaitForNext (QueueRequest/WaitForCompletion),
//   SyncRead/SyncReadAligned, Length, RequestAllocator;
// - whichever thread drives flushing calls BeginFlush/EndFlush, through the
//   reader or through the pin;
// - whichever thread drops the last reference runs the destructor, which
//   blocks until the worker has ended; unless the worker is still in a read
//   that a flush let go of (see below), in which case a thread of the
//   engine's own (the reaper) waits for it and destroys the engine, and the
//   release returns at once.
//
// Locks (FListLock and FStreamLock re-entrant; annotated, and
// docs/lock_order.md places them in the program's order):
// - FListLock guards FWorkQueue, FTaken, FCurrent, FDoneQueue, FInFlight,
//   FFlushing, FFlushWait, the let-go read's state and every event
//   transition tied to them. It is never held across a wait on an event,
//   and the worker never holds it while it performs a request.
// - FStreamLock guards FStream, FLength and FForwardOnly; every stream call
//   is made under it, so the stream never sees two operations at once.
// - FHandOutLock guards FHandOut: the finished requests a collector took
//   from the done queue at once, handed out one by one from there, oldest
//   first, ahead of whatever reached the done queue since. FDoneReady is
//   reset only when both are empty, under both locks.
// - Order: FHandOutLock, then FListLock, then FStreamLock. A synchronous
//   read holds FListLock for its whole duration, stream access included, so
//   while it runs the worker cannot hand a finished request over.
//   FStreamLock is never held when FListLock is taken.
// FClosing is written once by the destructor before it wakes the worker and
// read by the worker without a lock (atomic). FKnownLength is FLength once
// that is determined (it never changes after), published under FStreamLock
// and read without it: Length, which every Request asks, then need not wait
// for the read the worker is performing.
//
// Events (manual reset, created non-signalled):
// - FWorkReady: set while the work queue may hold requests.
// - FDoneReady: set while the done queue or FHandOut holds requests, and
//   during a flush once nothing is in flight, so that waiters never block
//   then.
// - FDrained: set by the worker when the request in flight finishes while
//   BeginFlush waits for it.
// Each event changes state only on the transitions of its queue: setting
// it again while its queue holds requests would change nothing, so the
// queues skip that (it costs the event's own mutex, which the other side
// takes too). FDoneReady's state follows the finished requests exactly;
// only the wake-up of a blocked collector may be held back by the worker
// while more requests wait for it than on the done queue (one wake-up then
// serves about half of what the collector keeps in flight). The worker
// never waits with a wake-up held back, and BeginFlush always wakes the
// collectors.
//
// Aborting the stream: when the stream has IStreamAbort (a network stream
// whose Read can wait for long), BeginFlush aborts it before anything else,
// before FListLock even, since a synchronous read holds that lock for its
// whole duration: the read in progress, the worker's or a synchronous one,
// fails at once with E_ABORT, so the flush (and the destructor, which
// flushes) never waits on the network. EndFlush resumes the stream under
// FListLock while FFlushing still refuses new work, so no read can start
// between the two and fail for nothing. Between the abort and FFlushing,
// FFlushesStarting (atomic, counted by every BeginFlush that aborted, on its
// way to FListLock) keeps the flush's semantics: the worker cancels what it
// pops then (VFW_E_TIMEOUT, unperformed, in order) and a synchronous read is
// refused, so only the reads already in progress see the abort.
// IStreamAbort's calls are made from the flushing thread without
// FStreamLock, which its contract allows; FAbortable is fixed at
// construction. Streams without it (files, the compressed copy) cannot be
// aborted: a flush waits for the read in flight (see "A read that does not
// end" for one that stalls).
//
// Batches: the worker takes every request it finds on the work queue at
// once (FTaken, oldest first; they count as in flight) and performs them in
// order, taking the next one (FCurrent) in the same hold of FListLock that
// hands the last one over; it waits on FWorkReady only once both are empty.
// A flush cancels FTaken before the work queue, so the cancelled requests
// reach the done queue in arrival order, as if they had never left the
// work queue; only FCurrent is really in flight.
//
// A read that does not end: a flush waits for the read in flight at most
// the engine's stalled-read wait (an abortable stream's read ends at once
// anyway). Past it, the flush lets the read go instead of holding its
// caller (the graph's Stop, a seek) on a medium that has stalled: the
// request goes to the done queue as an aborted read (E_ABORT, 0 bytes) and
// the worker, still in the read, is left to finish it alone. The worker
// performs every request into a copy of it, so the late result changes
// nothing that was handed out, and it is discarded. The read's buffer is
// the sample's: the flush takes a reference on the sample for the worker,
// which drops it when the read ends, so the buffer lives until then; the
// bytes it gets then are never reported as data, and every later read of
// that memory through the engine waits for FStreamLock, which the late read
// holds. Requests queued meanwhile wait behind it, as always.
//
// Ownership: the engine is reference counted (count 0 after construction).
// It holds a counted reference on the stream, released after the worker has
// ended. Requests belong to the engine while queued; requests still on the
// done queue or in FHandOut at destruction are freed without touching their
// samples (the one reference the engine ever takes on a sample is the
// let-go read's, above).
//
// Contract edges (each covered by a test):
// - A request of 0 bytes completes with S_OK; one of a negative count (a
//   range clipped from past the end) completes with S_FALSE. Neither touches
//   the stream or the buffer, and both report 0 bytes read.
// - A read that delivers fewer bytes than asked completes with S_FALSE and
//   the count actually read: S_FALSE always means the data ended there. A
//   read that fails completes with the stream's failure code and the count
//   it delivered before failing; a failure never passes for a short read.
// - A sample whose times were never set: Request and SyncReadAligned return
//   GetTime's failure (VFW_E_SAMPLE_TIME_NOT_SET) and read nothing.
// - A sample whose range (after clipping to the length) is larger than its
//   buffer: VFW_E_BUFFER_OVERFLOW, nothing queued or read.
// - A seek that answers a failure code fails the read with that code as it
//   came, nothing read. The player's sources reach the engine through the
//   stream adapter, which answers any seek that fails inside them with
//   STG_E_INVALIDPOINTER, so that is what their failed positioning gives.
// - A stream call that raises never escapes: a raising Seek (an IStream
//   other than the adapter) fails the positioning with STG_E_SEEKERROR, a
//   raising Read fails the read with STG_E_READFAULT and 0 bytes, and the
//   length probe falls back as described at ProbeLength. Neither passes for
//   S_FALSE, which means the data ended.
// - A read that a flush aborts completes with E_ABORT (the adapter's code
//   for an aborted read) and the count it delivered before: a failure,
//   never a short read. Requests still queued when the flush begins are
//   cancelled unperformed (VFW_E_TIMEOUT) as always.
#pragma once

#include <atomic>
#include <memory>

#include "filter/read_request.h"
#include "platform/com/com.h"
#include "platform/com/istream.h"
#include "platform/com/mutex.h"
#include "platform/dshow/sample_interfaces.h"
#include "platform/rtl/sync.h"
#include "platform/rtl/thread.h"

class TAsyncIO;

// The engine's worker: its body is the engine's ServiceLoop. Created
// suspended; the engine starts it, waits for it and frees it.
class TWorkThread : public TThread {
 public:
  explicit TWorkThread(TAsyncIO* engine) : FEngine(engine) {}
  ~TWorkThread() override { WaitFor(); }

 protected:
  void Execute() override;

 private:
  TAsyncIO* FEngine;  // uncounted: the engine owns this thread
};

class TAsyncIO : public TInterfacedObject<IAsyncReader, IStreamReadAhead> {
 public:
  // How long a flush waits for a read in flight before it lets the read go.
  // A file in the page cache reads in microseconds and a disk in
  // milliseconds: this is a medium that has stopped answering.
  static constexpr DWORD kStalledReadWaitMs = 100;

  // length: the stream's total length in bytes, or 0 to have the engine
  // discover it on the first Length or positioning. forwardOnly: the stream
  // can only restart at 0 or move forward. stalledReadWaitMs: see "A read
  // that does not end" above; INFINITE waits for every read.
  TAsyncIO(IStream* stream, bool forwardOnly, LONGLONG length, DWORD stalledReadWaitMs = kStalledReadWaitMs);

  // IAsyncReader. Every method returns its status and never throws.
  //
  // RequestAllocator asks for cbAlign 1: the preferred allocator when it
  // grants that (returning SetProperties' own success code, one reference
  // added), else the default one (S_OK); VFW_E_BADALIGN with no allocator
  // when the default one grants another alignment.
  HRESULT RequestAllocator(IMemAllocator* preferred, ALLOCATOR_PROPERTIES* props,
                           IMemAllocator** actual) override;
  // The sample's times name its byte range (offset x 10,000,000); a range
  // that runs past the length is clipped and its stop time rewritten.
  // VFW_E_WRONG_STATE while flushing (the clipped time is already written).
  HRESULT Request(IMediaSample* sample, DWORD user) override;
  // The next finished request: its status (S_OK, S_FALSE after a short
  // read, a stream failure, or VFW_E_TIMEOUT for one cancelled by a flush),
  // sample (no reference added) and value. VFW_E_TIMEOUT with no sample
  // when nothing finished in time; VFW_E_WRONG_STATE with no sample while
  // flushing once nothing is left.
  HRESULT WaitForNext(DWORD timeoutMs, IMediaSample** sample, DWORD* user) override;
  HRESULT SyncReadAligned(IMediaSample* sample) override;
  // Reads at once on the caller's thread: S_OK, S_FALSE for a short read
  // (the count is not reported), VFW_E_WRONG_STATE while flushing, or the
  // positioning or read failure.
  HRESULT SyncRead(LONGLONG position, LONG length, BYTE* buffer) override;
  // Both outputs get the total length; always S_OK.
  HRESULT Length(LONGLONG* total, LONGLONG* available) override;
  // IStreamReadAhead, for the parser behind the pin: the stream's answer
  // (S_FALSE for a stream without the interface), asked without a lock.
  HRESULT GetReadAhead(LONG* blockSize, LONG* blockCount) override;
  // Cancels the queued requests (they go to the done queue, unperformed,
  // with VFW_E_TIMEOUT) and waits for the one in flight, at most the
  // stalled-read wait (then it comes back aborted, E_ABORT with 0 bytes);
  // from then until EndFlush requests and synchronous reads are refused. An
  // abortable stream is aborted first, so that the read in flight and a
  // synchronous read in progress end at once (E_ABORT); EndFlush resumes it.
  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;

  // Queues one read for the worker: S_OK, or VFW_E_WRONG_STATE while
  // flushing (nothing is queued then).
  HRESULT QueueRequest(LONG byteCount, LONGLONG position, BYTE* buffer, IMediaSample* sample,
                       DWORD userValue);
  // Waits up to timeoutMs for a finished request and hands out its sample,
  // value and byte count (all three outputs required; written on every
  // return). Results as WaitForNext's.
  HRESULT WaitForCompletion(DWORD timeoutMs, IMediaSample** sample, DWORD* userValue,
                            LONG* byteCount);

  // A second IAsyncReader entry point for the pin to hand out: a distinct
  // pointer whose methods run this engine's, and whose QueryInterface,
  // AddRef and Release are the engine's. It lives inside the engine, so a
  // reference on it stays usable for as long as it keeps the engine alive.
  IAsyncReader* ReaderView() { return &FReaderView; }

  // True while the worker is still in a read that a flush let go of.
  [[nodiscard]] bool InLetGoRead();

 protected:
  ~TAsyncIO() override;
  // Destroys the engine here, or on the reaper when the worker is still in
  // a read that a flush let go of.
  void LastReleased() override;
  // Creates the memory allocator (CLSID_MemoryAllocator, which the program
  // registers with RegisterMemoryAllocator) into *allocator, with the
  // reference belonging to the caller. Tests override it.
  virtual HRESULT CreateDefaultAllocator(IMemAllocator** allocator);

 private:
  friend class TWorkThread;

  class TReaderView final : public IAsyncReader {
   public:
    explicit TReaderView(TAsyncIO& engine) : FEngine(engine) {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override { return FEngine.QueryInterface(riid, ppv); }
    ULONG AddRef() override { return FEngine.AddRef(); }
    ULONG Release() override { return FEngine.Release(); }
    HRESULT RequestAllocator(IMemAllocator* preferred, ALLOCATOR_PROPERTIES* props,
                             IMemAllocator** actual) override {
      return FEngine.RequestAllocator(preferred, props, actual);
    }
    HRESULT Request(IMediaSample* sample, DWORD user) override { return FEngine.Request(sample, user); }
    HRESULT WaitForNext(DWORD timeoutMs, IMediaSample** sample, DWORD* user) override {
      return FEngine.WaitForNext(timeoutMs, sample, user);
    }
    HRESULT SyncReadAligned(IMediaSample* sample) override { return FEngine.SyncReadAligned(sample); }
    HRESULT SyncRead(LONGLONG position, LONG length, BYTE* buffer) override {
      return FEngine.SyncRead(position, length, buffer);
    }
    HRESULT Length(LONGLONG* total, LONGLONG* available) override { return FEngine.Length(total, available); }
    HRESULT BeginFlush() override { return FEngine.BeginFlush(); }
    HRESULT EndFlush() override { return FEngine.EndFlush(); }

   private:
    TAsyncIO& FEngine;
  };

  // The worker's body: performs queued requests until FClosing is seen.
  void ServiceLoop();
  [[nodiscard]] static TReadRequest* NewRequest(LONG byteCount, LONGLONG position, BYTE* buffer,
                                                IMediaSample* sample, DWORD userValue);
  // Queue transitions. PushWork and PopDone take FListLock; the ...Locked
  // ones run under their caller's. The events change state under FListLock;
  // PushWork wakes the worker after releasing it, and PushDoneLocked leaves
  // waking the collectors to its caller: true when FDoneReady.WakeWaiters is
  // due.
  [[nodiscard]] HRESULT PushWork(TReadRequest* request) EXCLUDES(FListLock);
  [[nodiscard]] TReadRequest* PopWorkLocked() REQUIRES(FListLock);
  [[nodiscard]] bool PushDoneLocked(TReadRequest* request) REQUIRES(FListLock);
  // The oldest finished request: from FHandOut, which is refilled with
  // the whole done queue at once when it runs empty.
  [[nodiscard]] TReadRequest* PopDone() EXCLUDES(FListLock, FHandOutLock);
  // The worker's side: moves the work queue to FTaken when FTaken is empty,
  // then makes its head FCurrent (null when there is none). While a flush
  // is on its way (FFlushesStarting) what it would take is cancelled
  // instead, unperformed and in order. True when FDoneReady.WakeWaiters is
  // due.
  [[nodiscard]] bool TakeNextLocked() REQUIRES(FListLock);
  // Moves FTaken's requests, unperformed, to the done queue.
  [[nodiscard]] bool CancelTakenLocked() REQUIRES(FListLock);
  // A flush gives up waiting for FCurrent: see "A read that does not end".
  void LetGoCurrentLocked() REQUIRES(FListLock);
  // Whether the worker still has requests to go, more than the done queue
  // holds: its wake-up of the collectors can wait.
  [[nodiscard]] bool MoreForWorkerLocked() REQUIRES(FListLock);
  // The worker's loop over one batch and those that follow it.
  void PerformBatches(bool& wakeDue) EXCLUDES(FListLock);

  // Stream access, all under FStreamLock.
  // Positions the stream and reads; the outcome is left in the request.
  void PerformRequest(TReadRequest* request) EXCLUDES(FStreamLock);
  // Moves the stream to position unless it is there already; a forward-only
  // stream restarts at 0 first when the target lies behind it. The code of
  // the seek to the target as it came; STG_E_SEEKERROR when a call raised.
  [[nodiscard]] HRESULT SeekToLocked(LONGLONG position) REQUIRES(FStreamLock);
  // Determines FLength (0 for an empty stream, which leaves it undetermined)
  // and marks the stream forward-only when it cannot seek to its end. A
  // forward-only stream is measured by seeking forward in doubling steps
  // from 32768 until a seek fails, never past 2^62 (a stream that accepts any
  // position cannot hang it), and reading back where it stopped; a raise
  // outside the doubling leaves the length at 10000.
  void ProbeLength() REQUIRES(FStreamLock);
  // Copies a determined FLength to FKnownLength.
  void PublishLength() REQUIRES(FStreamLock);
  [[nodiscard]] LONGLONG CurrentPosition() REQUIRES(FStreamLock);
  [[nodiscard]] HRESULT SeekFromStart(LONGLONG position) REQUIRES(FStreamLock);
  // The byte range and buffer of a sample (shared by Request and
  // SyncReadAligned); clips the range and rewrites the stop time.
  [[nodiscard]] HRESULT SampleRange(IMediaSample* sample, LONGLONG& position, LONG& length, BYTE*& buffer);

  TComPtr<IStream> FStream GUARDED_BY(FStreamLock);
  // FStream's IStreamAbort and IStreamReadAhead, or null; set at
  // construction, never changed.
  const TComPtr<IStreamAbort> FAbortable;
  const TComPtr<IStreamReadAhead> FReadAhead;
  std::atomic<int> FFlushesStarting{0};  // BeginFlush calls before FListLock
  std::atomic<bool> FClosing{false};
  bool FFlushWait GUARDED_BY(FListLock) = false;
  bool FFlushing GUARDED_BY(FListLock) = false;
  bool FForwardOnly GUARDED_BY(FStreamLock);
  TBCCritSec FStreamLock ACQUIRED_AFTER(FListLock);
  TBCCritSec FListLock ACQUIRED_AFTER(FHandOutLock);
  TMutex FHandOutLock;
  TMyQueue FHandOut GUARDED_BY(FHandOutLock);
  TMyQueue FWorkQueue GUARDED_BY(FListLock);
  TMyQueue FTaken GUARDED_BY(FListLock);  // the worker's batch, not yet started
  TReadRequest* FCurrent GUARDED_BY(FListLock) = nullptr;  // being performed
  TMyQueue FDoneQueue GUARDED_BY(FListLock);
  TBCAMEvent FWorkReady;
  TBCAMEvent FDoneReady;
  TBCAMEvent FDrained;
  LONG FInFlight GUARDED_BY(FListLock) = 0;  // FTaken's count, plus 1 for FCurrent
  // The worker is in a read a flush let go of; the reference on its sample
  // that keeps the buffer alive until the read ends (none without one).
  bool FLetGo GUARDED_BY(FListLock) = false;
  TComPtr<IMediaSample> FLetGoSample GUARDED_BY(FListLock);
  const DWORD FStalledReadWaitMs;
  LONGLONG FLength GUARDED_BY(FStreamLock);  // 0: not yet determined
  std::atomic<LONGLONG> FKnownLength;  // FLength once determined, else 0
  std::unique_ptr<TWorkThread> FWorker;
  TReaderView FReaderView{*this};
};
