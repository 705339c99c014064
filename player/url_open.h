// TUrlOpen: the window's open of a URL, on a thread of its own, so that the
// window's thread never waits for the network while a server is slow to
// answer. The thread opens the URL as a THttpStream (its first response in
// and judged) and then, unless told to take none, reads the file's first
// bytes (Head of them, or the whole of a shorter file) into the stream's
// cache, so that the parsers' probing, when the window renders the source
// on its own thread, finds them there. Then it calls Done and ends. The
// window takes the stream (Take) and goes on as it does for a file; a
// failed open hands over its error instead.
//
// What the stream waits for is seen through its THttpWatch (the options'
// Watch; one is made when none is given), during the open and, as long as
// the stream lives, during play: BufferingText says it. Abort, or the
// destructor, ends the open at once through the stream's abort: a wait for
// the first response or for the first bytes fails, so the thread's join
// never waits for the network.
//
// Threads: the owner's (the window's) constructs, takes and destroys; Done
// runs on the open's thread. The result is written by the open's thread
// before it ends and read by Take after the join, so no lock guards it;
// FAborted is an atomic flag the destructor sets before it aborts.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "player/http_stream.h"

// The first bytes a plain URL open waits for: enough for the parsers to
// tell the format and its tracks from what is cached.
inline constexpr std::int64_t kUrlOpenHead = 4LL << 20;

// "Buffering… N %" for fill (N its Percent).
std::string BufferingText(const THttpFill& fill);

class TUrlOpen {
 public:
  // Starts the open of url with options; head: the first bytes to wait for
  // (0: none). done is called on the open's thread once it has ended, with
  // either outcome, unless it was aborted.
  TUrlOpen(std::string url, THttpStreamOptions options, std::int64_t head, std::function<void()> done);
  // Aborts an open not yet taken and joins its thread.
  ~TUrlOpen();
  TUrlOpen(const TUrlOpen&) = delete;
  TUrlOpen& operator=(const TUrlOpen&) = delete;

  // After Done: the stream, positioned at its first byte; or throws what
  // the open threw (EFOpenError naming the URL and the status or libcurl's
  // message, EReadError for a failed first read).
  std::unique_ptr<THttpStream> Take();

  const std::string& Url() const { return FUrl; }
  const std::shared_ptr<THttpWatch>& Watch() const { return FWatch; }

 private:
  void Run(THttpStreamOptions options, std::int64_t head, const std::function<void()>& done);

  const std::string FUrl;
  std::shared_ptr<THttpWatch> FWatch;
  std::unique_ptr<THttpStream> FStream;  // the open's thread's until it ends
  std::exception_ptr FError;             // the same
  std::atomic<bool> FAborted{false};     // the destructor runs: Done is not called
  std::thread FThread;
};
