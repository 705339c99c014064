// TAsyncReaderIO: libavformat's byte input (an AVIOContext) served by an
// upstream IAsyncReader, read directly or ahead.
//
// Design. Two ways to read, chosen by how fast the source is:
// - Direct: while the source keeps up (DirectBytesPerSecond), FFmpeg's
//   reads go to SyncRead straight into its own buffer, on its own thread:
//   one copy, made on the core that parses the bytes next. Handing blocks
//   from the reader's worker to this thread costs more than the read itself
//   when the source is memory (a file in the page cache): every line of
//   every block crosses between cores twice, and the worker is woken for
//   each batch. Direct reads are timed, judged over spans of as many bytes
//   as the window holds; two spans in a row delivered more slowly than the
//   option hand over to the read-ahead below, until FFmpeg seeks out of the
//   window, which starts a new measure.
// - Read-ahead: the reader hands out aligned blocks: up to BlockCount
//   requests of BlockSize bytes are kept queued ahead of the read position
//   (topped up RequestBatch at a time) and collected with WaitForNext as the
//   demuxer gets to them (the window). The window is contiguous in the file
//   and ordered by offset; the block before the one being read is kept, so
//   short steps back stay inside it. A read outside the window (a demuxer
//   probing the end of the file, say) is served by SyncRead straight into
//   FFmpeg's buffer and leaves the window alone, since demuxers usually
//   come back (the requests already queued are collected first and no more
//   are queued meanwhile, so that the source, which may be forward-only, is
//   read in one direction at a time); only when reads continue sequentially
//   outside the window for a whole block is the window dropped (BeginFlush,
//   collect every cancelled sample, EndFlush) and started again at the new
//   place.
// Both ways serve the window first while it holds the position.
// Reads return AVERROR_EOF at the end of the data, AVERROR_EXIT once
// interrupted, and for a failed read the mapped reader failure (kept for
// LastError); never 0.
//
// Short reads: the reader clips blocks to its Length, so a block comes back
// short (S_FALSE, count unknown) only when the stream ends before that
// length. The real end is then found with synchronous reads from the
// block's start (a binary search over their length), the bytes before it
// are read again in one piece, and only when that read reports them all
// does the end become the length. A failure (any failing code, from a block, a probe or
// the second read) is never taken for an end: the length stays, no byte of
// the failed range reaches FFmpeg, and every read fails with it until
// Resume.
//
// Threads:
// - Open, the AVIO callbacks, Resume and the destructor run on whichever
//   thread drives FFmpeg (the connecting thread while probing, later the
//   parser's demux thread, or the thread that seeks while the demux thread
//   is stopped), one at a time: the owner guarantees that. Those fields take
//   no lock.
// - Interrupt may come from any thread at any time: it sets FInterrupted
//   (atomic) and flushes the reader, which makes a blocked WaitForNext
//   return; every blocking step re-checks FInterrupted after the reader's
//   EndFlush, so an interrupt is never lost to a flush of our own.
//
// Ownership: holds the reader and the allocator it negotiated (committed
// while open) and keeps every block's sample for its whole life, so no
// GetBuffer can block. The AVIOContext belongs to this object; a format
// context opened over it must be closed before this object goes.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "platform/com/com.h"
#include "platform/dshow/dshow.h"
#include "platform/ffmpeg/ffmpeg_ptr.h"

class TAsyncReaderIO {
 public:
  struct TOptions {
    // 64 KiB x 8, measured on 1080p MP4 and TS files of 330 MB in the page
    // cache: a read-ahead that fits a core's L2 cache lets the kernel copy
    // into warm lines; 256 KiB x 8 made the kernel's copy four times dearer.
    LONG BlockSize = 64 * 1024;
    int BlockCount = 8;
    int IOBufferSize = 32 * 1024;  // FFmpeg's own buffer in front of ours
    // Requests go out in batches of this many (fewer only at the end of
    // the data, or when nothing is queued ahead of the read position), so
    // that one wake-up of the reader's worker serves several blocks: with
    // 4 x 1 the worker woke for every block, and demuxing took 5-8 % more
    // CPU time; 4 x 2 left too little queued ahead and was slower still.
    int RequestBatch = 4;
    // Direct reads while the source delivers at least this many bytes a
    // second (see Design); 0 reads ahead only. A file in the page cache
    // gives 5-10 GB/s; inflating a deflated copy 0.3-1.4 GB/s, and the
    // worker then inflates while this thread demuxes.
    double DirectBytesPerSecond = 2e9;
  };
  // Nanoseconds on a steady clock; tests bring their own.
  using TClock = std::function<std::int64_t()>;

  TAsyncReaderIO(IAsyncReader* reader, const TOptions& options, TClock clock);
  TAsyncReaderIO(IAsyncReader* reader, const TOptions& options);
  explicit TAsyncReaderIO(IAsyncReader* reader) : TAsyncReaderIO(reader, TOptions{}) {}
  TAsyncReaderIO(const TAsyncReaderIO&) = delete;
  TAsyncReaderIO& operator=(const TAsyncReaderIO&) = delete;
  ~TAsyncReaderIO();

  // Negotiates the allocator (RequestAllocator, cbAlign 1), commits it,
  // takes the block samples, asks Length and builds the AVIOContext.
  // VFW_E_UNSUPPORTED_STREAM for an empty stream; otherwise the reader's or
  // allocator's failure, or E_OUTOFMEMORY.
  [[nodiscard]] HRESULT Open();

  AVIOContext* Context() const { return FContext.get(); }
  // For AVFormatContext::interrupt_callback: ends FFmpeg's loops once
  // Interrupt was called.
  AVIOInterruptCB InterruptCallback() { return AVIOInterruptCB{&CheckInterrupt, this}; }
  LONGLONG Length() const { return FLength; }
  bool Interrupted() const { return FInterrupted.load(); }
  // The reader failure that ended a read, S_OK when none did.
  HRESULT LastError() const { return FLastError; }

  // Any thread: makes every pending and future read return AVERROR_EXIT
  // until Resume. Idempotent.
  void Interrupt();
  // Called on FFmpeg's thread before every wait for the reader (a block
  // still being read, a synchronous read, a flush of the window): the
  // demux thread announces the packets it has queued. Set while no read
  // runs.
  void SetBeforeWait(std::function<void()> beforeWait) { FBeforeWait = std::move(beforeWait); }
  // FFmpeg's thread, with nothing running in FFmpeg: collects the samples
  // the interrupt cancelled, reopens the reader and forgets the last error.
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

  static int ReadPacket(void* opaque, std::uint8_t* buffer, int size);
  static std::int64_t Seek(void* opaque, std::int64_t offset, int whence);
  static int CheckInterrupt(void* opaque);

  int Read(std::uint8_t* buffer, int size);
  // Serves a read from the window; FPos lies inside it.
  int ReadFromWindow(std::uint8_t* buffer, int size);
  // A synchronous read at FPos; announce: call BeforeWait first (a read
  // that may take long).
  int ReadOutOfLine(std::uint8_t* buffer, int size, bool announce);
  // A timed synchronous read in the direct way; ends it when the source
  // proves slow.
  int ReadDirect(std::uint8_t* buffer, int size);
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
  void RetireConsumed();
  // After a short read of count bytes at from into buffer: finds where the
  // data ends, reads the bytes before it into buffer again and makes the
  // end the length; count becomes the bytes buffer now holds. A failure of
  // any of those reads is returned, with count and the length unchanged.
  [[nodiscard]] HRESULT ReadUpToDataEnd(LONGLONG from, LONG& count, BYTE* buffer);
  void ShortenTo(LONGLONG end);
  int Fail(HRESULT hr);
  bool AnyPending() const;
  void BeforeWait() {
    if (FBeforeWait) FBeforeWait();
  }

  // Set at construction.
  TComPtr<IAsyncReader> FReader;
  const TOptions FOptions;
  const TClock FClock;
  // FFmpeg's thread only (see the header comment).
  TComPtr<IMemAllocator> FAllocator;
  LONG FBlockSize;               // what the allocator granted, at most the option
  bool FCommitted = false;
  std::vector<TBlock> FBlocks;
  std::deque<int> FWindow;       // block indices in file order, contiguous
  LONGLONG FNextRequest = 0;     // offset one past the window
  LONGLONG FLength = 0;
  LONGLONG FPos = 0;             // FFmpeg's read position
  LONGLONG FRunStart = -1;       // the current run of out-of-line reads
  LONGLONG FRunEnd = -1;
  HRESULT FLastError = S_OK;
  bool FDirect;                  // reading the direct way (see Design)
  LONGLONG FSpanBytes = 0;       // the direct span being measured
  std::int64_t FSpanNanos = 0;
  int FSlowSpans = 0;            // slow spans in a row
  std::function<void()> FBeforeWait;
  TAVIOContextPtr FContext;
  // Any thread.
  std::atomic<bool> FInterrupted{false};
};
