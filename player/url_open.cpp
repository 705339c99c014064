#include "player/url_open.h"

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

std::string BufferingText(const THttpFill& fill) {
  return "Buffering\u2026 " + std::to_string(fill.Percent()) + " %";
}

TUrlOpen::TUrlOpen(std::string url, THttpStreamOptions options, std::int64_t head, std::function<void()> done)
    : FUrl(std::move(url)), FWatch(options.Watch ? options.Watch : std::make_shared<THttpWatch>()) {
  options.Watch = FWatch;
  FThread = std::thread([this, options = std::move(options), head, done = std::move(done)]() mutable {
    Run(std::move(options), head, done);
  });
}

TUrlOpen::~TUrlOpen() {
  // Once taken, the stream is the source's: it must not be aborted.
  if (!FThread.joinable()) return;
  FAborted = true;
  FWatch->Abort();
  FThread.join();
}

void TUrlOpen::Run(THttpStreamOptions options, std::int64_t head, const std::function<void()>& done) {
  try {
    auto stream = std::make_unique<THttpStream>(FUrl, std::move(options));
    const std::int64_t first = stream->Length() >= 0 ? std::min(stream->Length(), head) : head;
    if (first > 0) {
      // Read through the cache and back: the bytes stay cached behind the
      // position for the render to find.
      std::vector<std::byte> scratch(static_cast<std::size_t>(first));
      stream->Read(scratch.data(), static_cast<std::int32_t>(first));  // short only at the end
      stream->SetPosition(0);
    }
    FStream = std::move(stream);
  } catch (...) {
    FError = std::current_exception();
  }
  // Given up by the owner, who wants no word of it.
  if (done && !FAborted) done();
}

std::unique_ptr<THttpStream> TUrlOpen::Take() {
  if (FThread.joinable()) FThread.join();
  if (FError) std::rethrow_exception(std::exchange(FError, nullptr));
  return std::move(FStream);
}
