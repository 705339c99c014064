// TPrefetchedStream over a memory stream, with held ranges whose bytes
// differ from the inner stream's, so that every byte read tells where it
// came from: inside a range from memory, elsewhere from the inner stream,
// a read across a range's edge from both in order, and the end as the inner
// stream has it. Aborts reach the inner stream.
#include "player/prefetched_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/stream_test_files.h"

namespace {

constexpr std::int64_t kSize = 10000;

// The inner stream's bytes, and the held ranges' (the same offsets, other
// values).
std::vector<std::uint8_t> Inner() { return test_streams::PatternBytes(kSize, 1); }
std::vector<std::uint8_t> Held() { return test_streams::PatternBytes(kSize, 2); }

struct THeldRange {
  std::int64_t Offset, Count;
};
constexpr THeldRange kRanges[] = {{9000, 1000}, {0, 2000}, {5000, 10}};  // out of order on purpose

bool IsHeld(std::int64_t at) {
  for (const THeldRange& range : kRanges)
    if (at >= range.Offset && at < range.Offset + range.Count) return true;
  return false;
}

std::unique_ptr<TPrefetchedStream> Make(std::unique_ptr<TStream> inner = nullptr) {
  if (!inner) {
    auto memory = std::make_unique<TMemoryStream>();
    const std::vector<std::uint8_t> bytes = Inner();
    memory->WriteBuffer(bytes.data(), static_cast<std::int32_t>(bytes.size()));
    inner = std::move(memory);
  }
  const std::vector<std::uint8_t> held = Held();
  std::vector<TPrefetchedStream::TRange> ranges;
  for (const THeldRange& range : kRanges) {
    TPrefetchedStream::TRange r;
    r.Offset = range.Offset;
    for (std::int64_t i = 0; i < range.Count; ++i) r.Bytes.push_back(static_cast<std::byte>(held[range.Offset + i]));
    ranges.push_back(std::move(r));
  }
  return std::make_unique<TPrefetchedStream>(std::move(inner), std::move(ranges));
}

TEST(PrefetchedStreamTest, HeldRangesComeFromMemoryAndTheRestFromTheInnerStream) {
  const struct TRow {
    std::int64_t Offset;
    std::int32_t Count;
  } rows[] = {
      {0, 100},       // inside the first range
      {1990, 20},     // out of a range into the inner stream
      {4995, 30},     // into the small range and out again
      {2000, 8000},   // everything past the first range, three pieces
      {0, kSize},     // the whole
      {8990, 2000},   // into the last range, and the end: short
      {kSize, 10},    // at the end
      {kSize + 5, 1}, // past it
  };
  const std::vector<std::uint8_t> inner = Inner(), held = Held();
  for (const TRow& row : rows) {
    SCOPED_TRACE(std::to_string(row.Offset) + "+" + std::to_string(row.Count));
    const auto stream = Make();
    EXPECT_EQ(stream->Seek(row.Offset, TSeekOrigin::soBeginning), row.Offset);
    std::vector<std::uint8_t> got(static_cast<std::size_t>(row.Count));
    const std::int32_t n = stream->Read(got.data(), row.Count);
    const std::int64_t expectedCount = std::clamp<std::int64_t>(kSize - row.Offset, 0, row.Count);
    ASSERT_EQ(n, expectedCount);
    for (std::int64_t i = 0; i < n; ++i) {
      const std::int64_t at = row.Offset + i;
      ASSERT_EQ(got[i], IsHeld(at) ? held[at] : inner[at]) << "byte " << at;
    }
    EXPECT_EQ(stream->Seek(0, TSeekOrigin::soCurrent), row.Offset + n);
  }
  const auto stream = Make();
  EXPECT_EQ(stream->GetSize(), kSize);
  EXPECT_EQ(stream->Seek(-10, TSeekOrigin::soEnd), kSize - 10);
  EXPECT_THROW(stream->Seek(-1, TSeekOrigin::soBeginning), EReadError);
  EXPECT_THROW(stream->Write("x", 1), EWriteError);
}

// An inner stream that says when it is aborted and resumed.
class TAbortSeen final : public TStream {
 public:
  std::int32_t Read(void*, std::int32_t) override { return 0; }
  std::int32_t Write(const void*, std::int32_t) override { return 0; }
  std::int64_t Seek(std::int64_t offset, TSeekOrigin) override { return offset; }
  void Abort() noexcept override { Aborted = true; }
  void ResumeAfterAbort() noexcept override { Aborted = false; }
  bool Aborted = false;
};

TEST(PrefetchedStreamTest, AbortAndResumeReachTheInnerStream) {
  auto inner = std::make_unique<TAbortSeen>();
  TAbortSeen* seen = inner.get();
  const auto stream = Make(std::move(inner));
  stream->Abort();
  EXPECT_TRUE(seen->Aborted);
  stream->ResumeAfterAbort();
  EXPECT_FALSE(seen->Aborted);
}

}  // namespace
