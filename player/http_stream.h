// THttpStream: a file on an HTTP(S) server as a read-only byte stream,
// for the player's source filter.
//
// Design. One transfer thread per stream owns the libcurl handles and runs
// one GET at a time into a block cache; Read and Seek only look at the
// cache and tell the thread where to fetch. The cache holds one contiguous
// run of the file, in blocks of kHttpBlockSize aligned to the file's
// offsets, kept from Behind bytes before the position to Ahead bytes past
// it; the transfer pauses when the run reaches Ahead past the position and
// goes on when the reader catches up, so memory stays bounded whatever the
// server sends. A seek that lands inside the run, or ahead of it by less
// than Ahead, is served from the run or read through as the bytes come;
// one farther away, or behind the run, starts a new request there, and
// the run it leaves is parked (its first Behind bytes, on a seekable
// stream): a read that comes back into the parked run takes it up again
// and fetches on from its end, so a demuxer that probes the end of the
// file and returns costs no second request for the bytes it had. The
// file's first and last bytes are kept apart besides (THttpEndCache), so
// that a demuxer's seek, which looks at both, is served from memory and
// leaves the run alone. A new range starts a little (kStepBack) before the
// read that asked for it. All of it stays within CacheBound: Ahead + 2 x
// Behind, three blocks and the ends' bound.
//
// The first request asks for "Range: bytes=0-". A 206 with a Content-Range
// makes the stream seekable (each new request a range from its offset); a
// 200 makes it forward-only: a new request is then a GET from 0 whose bytes
// before the offset are dropped, which is how the reader engine's own
// forward-only path (back to 0, then forward) is served. Every response
// after the first must name the same file: its ETag, or else its
// Last-Modified, and its total length must match the first one's, or the
// stream fails rather than mix two versions.
//
// The length is Content-Range's total, else Content-Length, else unknown:
// GetSize then reports what has arrived so far (the whole once it ended).
// Only identity encoding is asked for and accepted, so no body is ever
// inflated; a response whose headers pass 256 KiB is refused. Redirects are followed (at most 10), to http and https only;
// no other scheme is ever reached. TLS verifies peer and host always.
//
// Errors. A failed open throws EFOpenError naming the URL and the HTTP
// status or libcurl's message; a failed transfer makes Read throw
// EReadError with the same kind of message, and every later Read and Seek
// too. A dropped connection (reset, closed early, a body shorter than its
// length) is retried at the same offset a few times (Retries) within
// RetryTime; a transfer that receives nothing for StallTimeout fails. A
// transfer that ends before the known length is never taken for the end.
//
// Threads: the stream's owner (the reader engine, one call at a time) calls
// Read, Seek, GetSize, Length, ForwardOnly; Abort and ResumeAfterAbort may
// come from any thread at any time: Abort makes a blocked Read return at
// once (the engine aborts when a flush begins and resumes when it ends).
// The destructor never waits for the network either.
// The transfer thread runs libcurl and its callbacks. FLock guards the cache
// and every field shared with the transfer thread; it is a leaf (nothing
// that locks is called under it; of libcurl only curl_multi_wakeup, which
// writes to its wake-up pipe), and waits on it are condition waits: FArrived for the reader, FWork for the transfer thread,
// which libcurl's own poll also hears through curl_multi_wakeup. A
// THttpRequestLog given in the options is told of each request by the
// transfer thread, outside FLock, under the log's own leaf lock.
//
// Watching. A THttpWatch given in the options lets another thread (the
// window's) see what a stream waits for and abort it, also while its
// constructor still waits for the first response: the watch's lock comes
// before FLock (the watch calls the stream under it; the stream takes it
// only with FLock not held, to attach and detach itself).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/mutex.h"
#include "platform/rtl/streams.h"
#include "player/http_end_cache.h"

// The cache's block: the parser's read-ahead block (64 KiB), so that its
// requests never straddle more than two of ours.
inline constexpr std::int32_t kHttpBlockSize = 64 * 1024;

// What a stream's requests cost (fluvora-play --stats): one record per GET
// made, in the order made, a request still running among them (its figures
// come when it ends). The transfer thread starts and finishes records, any
// thread reads; the log's own lock (a leaf) guards the records. It must
// outlive the streams that write into it.
class THttpRequestLog {
 public:
  struct TRequest {
    std::int64_t Offset = 0;        // the first byte asked for
    std::int64_t Bytes = 0;         // body bytes that came, those dropped before Offset too
    double FirstByteSeconds = -1;   // from the start to the response's first byte; -1: none came
    double Seconds = 0;             // from the start to the end (done, dropped, failed or given up)
    bool Running = false;           // not ended yet: the figures are not in
  };

  // A request made at offset, running; its index for Finish.
  std::size_t Start(std::int64_t offset) EXCLUDES(FLock);
  void Finish(std::size_t index, const TRequest& request) EXCLUDES(FLock);
  std::vector<TRequest> Requests() const EXCLUDES(FLock);

 private:
  mutable TMutex FLock;
  std::vector<TRequest> FRequests GUARDED_BY(FLock);
};

class THttpStream;

// What a waiting read of a stream has of the bytes it waits for: Have of
// Want (Want 0 while the first response has not come), waiting since Since.
struct THttpFill {
  std::int64_t Have = 0;
  std::int64_t Want = 0;
  std::chrono::steady_clock::time_point Since{};
  // Have as a whole percentage of Want, 0..100 (0 for Want 0).
  int Percent() const;
};

// A stream's window to the outside, shared between the stream and its
// watcher, each holding a reference: the stream attaches itself while it
// lives. Any thread; FLock (before the stream's own) guards both fields.
class THttpWatch {
 public:
  // What the attached stream's Read, or its constructor, waits for now;
  // none when nothing waits or no stream is attached.
  std::optional<THttpFill> Waiting() EXCLUDES(FLock);
  // Aborts the attached stream (THttpStream::Abort), and any stream that
  // attaches later: an open that is still under way fails at once.
  void Abort() EXCLUDES(FLock);

 private:
  friend class THttpStream;
  // False when the watch was aborted already: the stream aborts itself.
  bool Attach(THttpStream* stream) EXCLUDES(FLock);
  void Detach(THttpStream* stream) EXCLUDES(FLock);

  TMutex FLock;
  THttpStream* FStream GUARDED_BY(FLock) = nullptr;
  bool FAborted GUARDED_BY(FLock) = false;
};

struct THttpStreamOptions {
  std::int64_t Ahead = 64LL << 20;   // cached past the position at most
  std::int64_t Behind = 16LL << 20;  // kept before the position
  std::chrono::milliseconds StallTimeout{30000};    // nothing received: fail
  std::chrono::milliseconds ConnectTimeout{10000};  // per connection attempt
  int Retries = 5;                                   // reconnects after a drop
  std::chrono::milliseconds RetryTime{7000};         // ... all within this
  std::string CaFile;  // certificates to trust instead of the system's store
  THttpRequestLog* RequestLog = nullptr;  // told of every request when set
  std::shared_ptr<THttpWatch> Watch;       // attached to the stream when set
};

// True for an argument the player takes as a URL rather than a file path:
// it starts with "http://" or "https://" (letters in any case).
bool IsHttpUrl(const std::string& text);

class THttpStream final : public TStream {
 public:
  // Opens the URL: the first response's headers are in and judged when
  // this returns. Throws EFOpenError for a URL that is not http or https or
  // cannot be parsed, and for any failure of the first response.
  explicit THttpStream(const std::string& url, THttpStreamOptions options = {});
  ~THttpStream() override;

  // Waits for the bytes at the position; the count asked for, or fewer only
  // at the end of the file. Throws EReadError on any failure.
  std::int32_t Read(void* buffer, std::int32_t count) override;
  // Throws EWriteError.
  std::int32_t Write(const void* buffer, std::int32_t count) override;
  // Only moves the position (before 0 throws); the bytes are fetched by the
  // next Read. Throws once the stream has failed or was aborted.
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  // The length, or for a file of unknown length what has arrived so far.
  std::int64_t GetSize() override;

  // The file's length, -1 when the server did not say.
  std::int64_t Length() const { return FLength; }
  // Whether the server refused the first range request.
  bool ForwardOnly() const { return FForwardOnly; }
  const std::string& Url() const { return FUrl; }
  // What the cache holds at most with these options (CachedBytes).
  static std::int64_t CacheBound(const THttpStreamOptions& options);
  // Bytes the cache holds now, its parked run and spare blocks too (for
  // tests of its bound).
  std::int64_t CachedBytes();

  // A Read blocked on the network throws EAbortError now, and so does every
  // Read until ResumeAfterAbort (an open still waiting for its first
  // response fails). The transfer goes on meanwhile: the cache keeps
  // filling within its bound, so a resumed read finds what came. Seek and
  // GetSize stay usable. Any thread.
  void Abort() noexcept override;
  void ResumeAfterAbort() noexcept override;
  // The parser's read-ahead over this stream: 16 blocks of 256 KiB. Every
  // read may wait on the transfer, and the reader's worker copies out of
  // the cache while the parser demuxes; with the file's 8 x 64 KiB the
  // worker woke four times as often, and demuxing a 330 MB TS over
  // loopback took 8-15 % longer, straight and with 50 ms added per request
  // (the MP4 of the same clip was the same either way).
  TReadAhead ReadAhead() const noexcept override { return {256 * 1024, 16}; }

  // What a Read blocked on the network (or the constructor, before the
  // first response) waits for; none when nothing waits. Any thread.
  std::optional<THttpFill> Waiting() EXCLUDES(FLock);

 private:
  struct TCurl;  // libcurl's handles: the transfer thread's alone
  class TTransfer;
  enum class TOutcome : int;

  // The transfer thread's body: runs the requests the reader asks for,
  // retries a dropped one, and records the end or the failure.
  void TransferLoop();
  // One GET of the bytes from offset on, for request serial; on Failed or
  // Dropped, failure says why. received: bytes it put into the cache.
  TOutcome RunTransfer(std::uint64_t serial, std::int64_t offset, std::string& failure, std::int64_t& received);
  // What a failed Read or Seek says: the URL and the failure.
  std::string FailureLocked() REQUIRES(FLock);
  // Drops cached bytes before the position less Behind (whole blocks go).
  void TrimLocked() REQUIRES(FLock);
  // Asks the transfer thread for the bytes from offset on: the run is
  // parked (ParkLocked) and a new one starts at offset.
  void RequestLocked(std::int64_t offset) REQUIRES(FLock);
  // Makes the transfer thread fetch from offset on into the run (which
  // ends there): the running transfer is given up.
  void WantLocked(std::int64_t offset) REQUIRES(FLock);
  // The run becomes the parked run (seekable streams: at most its first
  // Behind bytes; forward-only ones park nothing); the parked run before
  // it goes.
  void ParkLocked() REQUIRES(FLock);
  // The parked run becomes the run again, fetched on from its end; the run
  // it replaces is parked.
  void UnparkLocked() REQUIRES(FLock);
  // Whether the transfer may add to the run: less than Ahead is cached
  // past the position, and a seekable stream's position is within the
  // run's reach (a jump beyond it will be a request of its own).
  bool RoomLocked() const REQUIRES(FLock);
  void UnpauseIfRoomLocked() REQUIRES(FLock);
  // Keeps a block that left the run or the parked run for reuse, while
  // all three stay within CacheBound.
  void SpareLocked(std::unique_ptr<std::byte[]> block) REQUIRES(FLock);
  void WakeTransferLocked() REQUIRES(FLock);
  // Waits for FArrived; the transfer thread signals it only while somebody
  // waits (one wake-up a block read otherwise costs more than the copy).
  void WaitArrivedLocked(TMutexLock& lock) REQUIRES(FLock);
  // A cache block: a spare one if any, else a new one (not zeroed).
  std::unique_ptr<std::byte[]> NewBlockLocked() REQUIRES(FLock);
  // Drops the first count blocks of the run, keeping up to kSpareBlocks
  // of them for NewBlockLocked.
  void RecycleLocked(std::size_t count) REQUIRES(FLock);

  // A new range asks for this much before the read that needs it.
  static constexpr std::int64_t kStepBack = 256 * 1024;
  // Bytes libcurl receives at once.
  static constexpr long kReceiveBufferSize = 512 * 1024;
  // Blocks kept for reuse: the cache's steady state trims one block for
  // each it adds, and fresh 64 KiB blocks cost a page fault every 4 KiB.
  static constexpr std::size_t kSpareBlocks = 64;

  const std::string FUrl;
  const THttpStreamOptions FOptions;

  TMutex FLock;
  std::condition_variable FArrived;  // bytes, an end or a failure came
  std::condition_variable FWork;     // a new request, room, or the end
  // The cached run [FStart, FEnd); FBlocks.front() holds the block that
  // FStart lies in (its first byte is FStart rounded down to a block).
  std::deque<std::unique_ptr<std::byte[]>> FBlocks GUARDED_BY(FLock);
  // The run left by the last jump away from it, [FParkedStart,
  // FParkedEnd), FParkedBlocks.front() holding FParkedStart: a demuxer that
  // probes the end of the file and comes back, or steps back after a
  // seek, finds its bytes still there. Empty when both are 0.
  std::deque<std::unique_ptr<std::byte[]>> FParkedBlocks GUARDED_BY(FLock);
  std::int64_t FParkedStart GUARDED_BY(FLock) = 0;
  std::int64_t FParkedEnd GUARDED_BY(FLock) = 0;
  std::vector<std::unique_ptr<std::byte[]>> FSpareBlocks GUARDED_BY(FLock);
  // The file's first and last bytes as they passed (seekable streams).
  THttpEndCache FEnds GUARDED_BY(FLock);
  int FWaiting GUARDED_BY(FLock) = 0;  // threads in WaitArrivedLocked
  std::int64_t FStart GUARDED_BY(FLock) = 0;
  std::int64_t FEnd GUARDED_BY(FLock) = 0;
  std::int64_t FPosition GUARDED_BY(FLock) = 0;
  // The request the reader wants served: its offset and a number that
  // grows with each new one, so the thread knows its transfer is stale.
  std::int64_t FWantOffset GUARDED_BY(FLock) = 0;
  std::uint64_t FWantSerial GUARDED_BY(FLock) = 1;
  bool FEnded GUARDED_BY(FLock) = false;     // the file ended at FEnd
  bool FOpened GUARDED_BY(FLock) = false;    // the first response was judged
  bool FClosing GUARDED_BY(FLock) = false;   // the destructor runs
  bool FAborted GUARDED_BY(FLock) = false;   // Abort until ResumeAfterAbort
  std::uint64_t FAborts GUARDED_BY(FLock) = 0;  // Abort calls so far
  std::string FError GUARDED_BY(FLock);      // set: the stream failed
  bool FNeedsUnpause GUARDED_BY(FLock) = false;  // the transfer waits for room
  // A Read that waits: it wants [FWaitFrom, FWaitTo), since FWaitSince.
  bool FReadWaits GUARDED_BY(FLock) = false;
  std::int64_t FWaitFrom GUARDED_BY(FLock) = 0;
  std::int64_t FWaitTo GUARDED_BY(FLock) = 0;
  std::chrono::steady_clock::time_point FWaitSince GUARDED_BY(FLock){};
  // Written once, before the constructor returns, by the transfer thread
  // under FLock; read freely after.
  std::int64_t FLength = -1;
  bool FForwardOnly = false;
  std::unique_ptr<TCurl> FCurl;
  std::thread FThread;
};
