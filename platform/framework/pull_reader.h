// TPullReader: a byte reader over an upstream IAsyncReader for a consumer
// that reads its input in order as a file (a demuxer): it reads the bytes
// directly or ahead, and finds where the data really ends.
//
// Design. Two ways to read, chosen by how fast the source is:
// - Direct: while the source keeps up (DirectBytesPerSecond), reads go to
//   SyncRead straight into the caller's buffer, on the caller's thread:
//   one copy, made on the core that uses the bytes next. Handing blocks
//   from the reader's worker to this thread costs more than the read itself
//   when the source is memory (a file in the page cache): every line of
//   every block crosses between cores twice, and the worker is woken for
//   each batch. Direct reads are timed, judged over spans of as many bytes
//   as the window holds; two spans in a row delivered more slowly than the
//   option hand over to the read-ahead below, until the caller moves out of
//   the window, which starts a new measure.
// - Read-ahead: the reader hands out aligned blocks: up to BlockCount
//   requests of BlockSize bytes are kept queued ahead of the read position
//   (topped up RequestBatch at a time) and collected with WaitForNext as the
//   caller gets to them (the window). The window is contiguous in the file
//   and ordered by offset; the block before the one being read is kept, so
//   short steps back stay inside it. A read outside the window (a demuxer
//   probing the end of the file, say) is served by SyncRead straight into
//   the caller's buffer and leaves the window alone, since demuxers usually
//   come back (the requests already queued are collected first and no more
//   are queued meanwhile, so that the source, which may be forward-only, is
//   read in one direction at a time); only when reads continue sequentially
//   outside the window for a whole block is the window dropped (BeginFlush,
//   collect every cancelled sample, EndFlush) and started again at the new
//   place.
// Both ways serve the window first while it holds the position.
//
// The window's size: the options' BlockSize x BlockCount, unless the
// reader answers IStreamReadAhead (the source engine passes on its
// stream's wish: a network stream asks for more in flight than a file),
// which Open asks once.
//
// Short reads: the reader clips blocks to its Length, so a block comes back
// short (S_FALSE, count unknown) only when the stream ends before that
// length. The real end is then found with synchronous reads from the
// block's start (a binary search over their length), the bytes before it
// are read again in one piece, and only when that read reports them all
// does the end become the length. A failure (any failing code, from a
// block, a probe or the second read) is never taken for an end: the length
// stays, no byte of the failed range reaches the caller, and every read
// fails with it until Resume.
//
// Threads:
// - Open, Read, SetPosition, Resume and the destructor run on whichever
//   thread drives the consumer (for the parser: the connecting thread while
//   probing, later its demux thread, or the thread that seeks while the
//   demux thread is stopped), one at a time: the owner guarantees that.
//   Those fields take no lock.
// - Interrupt may come from any thread at any time: it sets FInterrupted
//   (atomic) and flushes the reader, which makes a blocked WaitForNext
//   return; every blocking step re-checks FInterrupted after the reader's
//   EndFlush, so an interrupt is never lost to a flush of our own.
//
// Ownership: holds the reader and the allocator it negotiated (committed
// while open) and keeps every block's sample for its whole life, so no
// GetBuffer can block.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <utility>
#include <vector>

#include "platform/com/com.h"
#include "platform/com/istream.h"
#include "platform/dshow/dshow.h"

class TPullReader {
 public:
  struct TOptions {
    // 64 KiB x 8, measured on 1080p MP4 and TS files of 330 MB in the page
    // cache: a read-ahead that fits a core's L2 cache lets the kernel copy
    // into warm lines; 256 KiB x 8 made the kernel's copy four times dearer.
    LONG BlockSize = 64 * 1024;
    int BlockCount = 8;
    // Requests go out in batches of this many (fewer only at the end of
    // the data, or when nothing is queued ahead of the read position), so
    // that one wake-up of the reader's worker serves several blocks: with
    // 4 x 1 the worker woke for every block, and demuxing took 5-8 % more
    // CPU time; 4 x 2 left too little queued ahead and was slower still.
    int RequestBatch = 4;
    // Direct reads while the source delivers at least this many bytes a
    // second (see Design); 0 reads ahead only. A file in the page cache
    // gives 5-10 GB/s; inflating a deflated copy 0.3-1.4 GB/s, and the
    // worker then inflates while the caller's thread demuxes.
    double DirectBytesPerSecond = 2e9;
  };
  // Nanoseconds on a steady clock; tests bring their own.
  using TClock = std::function<std::int64_t()>;

  TPullReader(IAsyncReader* reader, const TOptions& options, TClock clock);
  TPullReader(IAsyncReader* reader, const TOptions& options);
  explicit TPullReader(IAsyncReader* reader) : TPullReader(reader, TOptions{}) {}
  TPullReader(const TPullReader&) = delete;
  TPullReader& operator=(const TPullReader&) = delete;
  ~TPullReader();

  // Takes the window's size (the options, or the reader's IStreamReadAhead),
  // negotiates the allocator (RequestAllocator, cbAlign 1), commits it,
  // takes the block samples and asks Length. VFW_E_UNSUPPORTED_STREAM for
  // an empty stream; otherwise the reader's or allocator's failure.
  [[nodiscard]] HRESULT Open();

  // Reads up to size bytes at the position into buffer and moves the
  // position past them; count is what buffer received:
  // - S_OK: count > 0 bytes, every one of them the source's own;
  // - S_FALSE: the end of the data (count 0), at Length or, after a short
  //   read, at the end found (Length shrinks to it);
  // - E_ABORT: interrupted (count 0), until Resume;
  // - E_INVALIDARG: size <= 0;
  // - any other failure: the reader's, kept for LastError and returned by
  //   every later read until Resume (a caller that tries again, or skips
  //   ahead, must not read on past bytes that never arrived). A reader that
  //   itself fails with E_ABORT is recorded like any failure.
  // Never a success with count 0.
  [[nodiscard]] HRESULT Read(BYTE* buffer, LONG size, LONG& count);
  LONGLONG Position() const { return FPos; }
  // Moves the position; the next Read decides between window and SyncRead.
  // A move out of the window reads directly again (when the option allows)
  // and measures the source afresh. Any position >= 0; past Length reads
  // the end of the data.
  void SetPosition(LONGLONG position);
  LONGLONG Length() const { return FLength; }
  bool Interrupted() const { return FInterrupted.load(); }
  // The reader failure that ended a read, S_OK when none did.
  HRESULT LastError() const { return FLastError; }

  // Any thread: makes every pending and future read return E_ABORT until
  // Resume. Idempotent.
  void Interrupt();
  // Called on the reading thread before every wait for the reader (a block
  // still being read, a synchronous read outside the direct way, a flush of
  // the window): the parser's demux thread announces the packets it has
  // queued. Set while no read runs.
  void SetBeforeWait(std::function<void()> beforeWait) { FBeforeWait = std::move(beforeWait); }
  // The reading thread, with no read running: collects the samples the
  // interrupt cancelled, reopens the reader and forgets the last error.
  // Blocks read in full before the interrupt stay in the window.
  void Resume();

 private:
  enum class EBlockState { Free, Pending, Ready };
  struct TBlock {
    TComPtr<IMediaSample> Sample;
    BYTE* Buffer = nullptr;
    LONGLONG Offset = 0;
    LONG Valid = 0;  // bytes from Offset, once Ready
    HRESULT Status = S_OK;
    EBlockState State = EBlockState::Free;
  };

  // Serves a read from the window; FPos lies inside it.
  HRESULT ReadFromWindow(BYTE* buffer, LONG size, LONG& count);
  // A synchronous read at FPos; announce: call BeforeWait first (a read
  // that may take long).
  HRESULT ReadOutOfLine(BYTE* buffer, LONG size, bool announce, LONG& count);
  // A timed synchronous read in the direct way; ends it when the source
  // proves slow.
  HRESULT ReadDirect(BYTE* buffer, LONG size, LONG& count);
  bool InWindow(LONGLONG position) const;
  // Drops the window (if any) and starts read-ahead at the block holding
  // position. Returns false when interrupted.
  bool RestartWindow(LONGLONG position);
  // Queues requests until the window is full or reaches the end, once a
  // batch of blocks is free (see TOptions::RequestBatch).
  void TopUp();
  // Collects one finished request into its block; false when the reader
  // handed nothing back (flushing).
  bool CollectNext(bool flushing);
  // Cancels and collects every pending block; the window is empty after.
  void DropWindow();
  // Collects every pending block under a flush of our own.
  void CollectAllFlushing();
  void RetireConsumed();
  // After a short read of count bytes at from into buffer: finds where the
  // data ends, reads the bytes before it into buffer again and makes the
  // end the length; count becomes the bytes buffer now holds. A failure of
  // any of those reads is returned, with count and the length unchanged.
  [[nodiscard]] HRESULT ReadUpToDataEnd(LONGLONG from, LONG& count, BYTE* buffer);
  void ShortenTo(LONGLONG end);
  // A read failed with hr: E_ABORT once interrupted, else hr, kept.
  HRESULT Fail(HRESULT hr);
  bool AnyPending() const;
  void BeforeWait() {
    if (FBeforeWait) FBeforeWait();
  }

  // Set at construction.
  TComPtr<IAsyncReader> FReader;
  const TOptions FOptions;
  const TClock FClock;
  // The reading thread only (see the header comment).
  TComPtr<IMemAllocator> FAllocator;
  LONG FBlockSize;               // what the allocator granted, at most the option
  bool FCommitted = false;
  std::vector<TBlock> FBlocks;
  std::deque<int> FWindow;       // block indices in file order, contiguous
  LONGLONG FNextRequest = 0;     // offset one past the window
  LONGLONG FLength = 0;
  LONGLONG FPos = 0;             // the read position
  LONGLONG FRunStart = -1;       // the current run of out-of-line reads
  LONGLONG FRunEnd = -1;
  HRESULT FLastError = S_OK;
  bool FDirect;                  // reading the direct way (see Design)
  LONGLONG FSpanBytes = 0;       // the direct span being measured
  std::int64_t FSpanNanos = 0;
  int FSlowSpans = 0;            // slow spans in a row
  std::function<void()> FBeforeWait;
  // Any thread.
  std::atomic<bool> FInterrupted{false};
};
