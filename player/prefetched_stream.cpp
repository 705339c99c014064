/*
 * Serves reads from sorted in-memory ranges where they cover the position and from the inner
 * stream elsewhere, so one read may join pieces of both. Seeking changes only the position kept
 * here; the inner stream is moved just before it is read.
 */
#include "player/prefetched_stream.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

TPrefetchedStream::TPrefetchedStream(std::unique_ptr<TStream> inner, std::vector<TRange> ranges)
    : FInner(std::move(inner)), FRanges(std::move(ranges)) {
  std::erase_if(FRanges, [](const TRange& range) { return range.Bytes.empty(); });
  // Read takes the first range ending past the position, which is the nearest one only in offset
  // order.
  std::sort(FRanges.begin(), FRanges.end(), [](const TRange& a, const TRange& b) { return a.Offset < b.Offset; });
}

std::int32_t TPrefetchedStream::Read(void* buffer, std::int32_t count) {
  auto* out = static_cast<std::byte*>(buffer);
  std::int32_t done = 0;
  while (done < count) {
    // The first range that ends past the position: the position lies in it,
    // or the inner stream serves the bytes up to its start.
    const auto range = std::find_if(FRanges.begin(), FRanges.end(), [&](const TRange& r) {
      return r.Offset + static_cast<std::int64_t>(r.Bytes.size()) > FPosition;
    });
    if (range != FRanges.end() && range->Offset <= FPosition) {
      const std::int64_t at = FPosition - range->Offset;
      const auto piece = static_cast<std::int32_t>(
          std::min<std::int64_t>(count - done, static_cast<std::int64_t>(range->Bytes.size()) - at));
      std::memcpy(out + done, range->Bytes.data() + at, static_cast<std::size_t>(piece));
      done += piece;
      FPosition += piece;
      continue;
    }
    // An inner read stops where the next held range starts. With 50 bytes held from 100, a read of
    // 30 at 90 takes 10 from the inner stream, then 20 from memory.
    const std::int64_t limit = range != FRanges.end() ? range->Offset : std::numeric_limits<std::int64_t>::max();
    const auto want = static_cast<std::int32_t>(std::min<std::int64_t>(count - done, limit - FPosition));
    // Pieces served from memory leave the inner stream's position behind, so it is set before each
    // inner read.
    FInner->SetPosition(FPosition);
    const std::int32_t n = FInner->Read(out + done, want);
    done += n;
    FPosition += n;
    if (n < want) break;  // the end of the data
  }
  return done;
}

std::int32_t TPrefetchedStream::Write(const void*, std::int32_t) {
  throw EWriteError("A prefetched stream cannot be written to");
}

std::int64_t TPrefetchedStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  std::int64_t base = 0;
  if (origin == TSeekOrigin::soCurrent) base = FPosition;
  if (origin == TSeekOrigin::soEnd) base = FInner->GetSize();
  const std::int64_t target = base + offset;
  // Thrown before FPosition is assigned, so a failed seek leaves the position as it was.
  if (target < 0) throw EReadError("Cannot seek to " + std::to_string(target));
  FPosition = target;
  return target;
}
