#include "player/url_open.h"

#include <algorithm>
#include <utility>

std::string BufferingText(const THttpFill& fill) {
  return "Buffering\u2026 " + std::to_string(fill.Percent()) + " %";
}

TUrlOpen::TUrlOpen(std::string url, THttpStreamOptions options, std::int64_t head, std::function<void()> done,
                   bool copy)
    : FUrl(std::move(url)), FWatch(options.Watch ? options.Watch : std::make_shared<THttpWatch>()) {
  options.Watch = FWatch;
  FThread = std::thread([this, options = std::move(options), head, copy, done = std::move(done)]() mutable {
    Run(std::move(options), head, copy, done);
  });
}

TUrlOpen::~TUrlOpen() {
  // Once taken, the stream is the source's: it must not be aborted.
  if (!FThread.joinable()) return;
  FAborted = true;
  FWatch->Abort();
  FThread.join();
}

std::optional<THttpFill> TUrlOpen::Waiting() const {
  // The copy's part of the body whatever a read waits for; of a body of
  // unknown length, none.
  if (FCopying) return THttpFill{FBefore, std::max<std::int64_t>(FTotal, 0), FCopySince};
  std::optional<THttpFill> fill = FWatch->Waiting();
  const std::int64_t total = FTotal;
  if (!fill || total <= 0) return fill;
  fill->Have += FBefore;
  fill->Want = total;
  return fill;
}

TPrefetchedStream::TRange TUrlOpen::ReadRange(THttpStream& stream, std::int64_t offset, std::int64_t count) {
  TPrefetchedStream::TRange range{offset, std::vector<std::byte>(static_cast<std::size_t>(count))};
  stream.SetPosition(offset);
  const std::int32_t n = stream.Read(range.Bytes.data(), static_cast<std::int32_t>(count));  // short only at the end
  range.Bytes.resize(static_cast<std::size_t>(n));
  FBefore += count;
  return range;
}

TSourceStream TUrlOpen::Copy(std::unique_ptr<THttpStream> stream) {
  FCopySince = std::chrono::steady_clock::now();
  FCopying = true;
  return BuildUrlSourceStream(std::move(stream), true, [this](std::int64_t copied, std::int64_t total) {
    FBefore = copied;
    FTotal = total;
    return !FAborted;
  });
}

void TUrlOpen::Run(THttpStreamOptions options, std::int64_t head, bool copy, const std::function<void()>& done) {
  try {
    auto stream = std::make_unique<THttpStream>(FUrl, std::move(options));
    if (copy) {
      FOpened.Copy = Copy(std::move(stream));
    } else {
      const std::int64_t length = stream->Length();
      const std::int64_t first = length >= 0 ? std::min(length, head) : head;
      const bool last = first > 0 && !stream->ForwardOnly() && length > head + kUrlOpenTail;
      FTotal = first + (last ? kUrlOpenTail : 0);
      // The last bytes first: the transfer then goes on from the head, where
      // playback will read next.
      if (last) FOpened.Prefetched.push_back(ReadRange(*stream, length - kUrlOpenTail, kUrlOpenTail));
      if (first > 0) FOpened.Prefetched.push_back(ReadRange(*stream, 0, first));
      stream->SetPosition(0);
      FOpened.Stream = std::move(stream);
    }
  } catch (...) {
    FError = std::current_exception();
  }
  FCopying = false;
  // Given up by the owner, who wants no word of it.
  if (done && !FAborted) done();
}

TUrlOpen::TOpened TUrlOpen::Take() {
  if (FThread.joinable()) FThread.join();
  if (FError) std::rethrow_exception(std::exchange(FError, nullptr));
  return std::move(FOpened);
}
