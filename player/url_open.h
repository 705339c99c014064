// TUrlOpen: the window's open of a URL, on a thread of its own, so that the
// window's thread does not wait for the network while a server is slow to
// answer. The thread opens the URL as a THttpStream (its first response in
// and judged) and then, unless told to take none, reads the bytes that the
// parsers' probing reads when the window renders the source: the file's
// first Head bytes (or all of a shorter file) and, where the server grants
// ranges and the file is longer than both, its last kUrlOpenTail bytes
// (where a parser looks for the duration). They come back held in memory,
// for a TPrefetchedStream over the stream. Asked for the compressed copy
// instead, the thread downloads the whole body into it (BuildUrlSourceStream)
// and hands over the copy, ready to play from memory. Then it calls Done and
// ends; the window takes the stream or the copy (Take) and goes on as it
// does for a file. A failed open hands over its error instead.
//
// What the open waits for is Waiting (all it reads, as one; for the copy,
// what has come of the whole body, whether a read waits or not), and what the
// stream waits for later, during play, its THttpWatch (the options' Watch;
// one is made when none is given). The destructor of an open not yet taken
// ends it at once through the stream's abort: a wait for the first response
// or for the bytes fails, so the join never waits for the network.
//
// Threads: the owner's (the window's) constructs, asks, takes and destroys;
// Done runs on the open's thread. The result is written by the open's
// thread before it ends and read by Take after the join, so no lock guards
// it; FAborted, FBefore, FTotal and FCopying are atomics the open's thread
// writes and the owner reads (FAborted the other way round).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "player/http_stream.h"
#include "player/prefetched_stream.h"
#include "player/source_stream.h"

// The first bytes a plain URL open reads: enough for the parsers to tell
// the format and its tracks from memory.
inline constexpr std::int64_t kUrlOpenHead = 4LL << 20;
// The last bytes it reads from a server that grants ranges.
inline constexpr std::int64_t kUrlOpenTail = 1LL << 20;

// "Buffering… N %" for fill (N its Percent).
std::string BufferingText(const THttpFill& fill);

class TUrlOpen {
 public:
  struct TOpened {
    std::unique_ptr<THttpStream> Stream;
    std::vector<TPrefetchedStream::TRange> Prefetched;  // for a TPrefetchedStream over Stream
    std::optional<TSourceStream> Copy;  // the compressed copy, in Stream's place, when asked for
  };

  // Starts the open of url with options; head: the first bytes to read (0:
  // none, and no last ones either); copy: download the body into the
  // compressed copy instead (head is then not read). done is called on the
  // open's thread once it has ended, with either outcome, unless it was
  // given up.
  TUrlOpen(std::string url, THttpStreamOptions options, std::int64_t head, std::function<void()> done,
           bool copy = false);
  // Gives up an open not yet taken and joins its thread.
  ~TUrlOpen();
  TUrlOpen(const TUrlOpen&) = delete;
  TUrlOpen& operator=(const TUrlOpen&) = delete;

  // What the open waits for now: before the first response, nothing of
  // nothing (0 %); then the bytes it reads, all its reads as one. None
  // while it waits for nothing.
  std::optional<THttpFill> Waiting() const;

  // After Done: the stream and the bytes read; or throws what the open
  // threw (EFOpenError naming the URL and the status or libcurl's message,
  // EReadError for a failed read).
  TOpened Take();

  const std::string& Url() const { return FUrl; }
  const std::shared_ptr<THttpWatch>& Watch() const { return FWatch; }

 private:
  void Run(THttpStreamOptions options, std::int64_t head, bool copy, const std::function<void()>& done);
  // The compressed copy of the whole body, its progress in FBefore and
  // FTotal; given up (ECopyCancelled) once FAborted.
  TSourceStream Copy(std::unique_ptr<THttpStream> stream);
  // Reads count bytes at offset into a range, counted in Waiting.
  TPrefetchedStream::TRange ReadRange(THttpStream& stream, std::int64_t offset, std::int64_t count);

  const std::string FUrl;
  const std::shared_ptr<THttpWatch> FWatch;
  TOpened FOpened;             // the open's thread's until it ends
  std::exception_ptr FError;   // the same
  std::atomic<bool> FAborted{false};     // the destructor runs: Done is not called
  std::atomic<std::int64_t> FBefore{0};  // bytes of the earlier reads
  std::atomic<std::int64_t> FTotal{0};   // bytes of all the reads; 0 before the first response
  std::atomic<bool> FCopying{false};     // the compressed copy is being made
  std::chrono::steady_clock::time_point FCopySince{};  // written before FCopying is set
  std::thread FThread;
};
