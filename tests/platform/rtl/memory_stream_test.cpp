// TMemoryStream and the copying helpers of TStream.

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "platform/rtl/streams.h"
#include "tests/support/stream_test_files.h"

namespace {

using test_streams::PatternBytes;
using Bytes = std::vector<std::uint8_t>;

// Copies straight from the stream's memory block instead of calling Read, and gives an empty
// vector when that block is null.
Bytes Contents(TMemoryStream& stream) {
  auto* p = static_cast<const std::uint8_t*>(stream.Memory());
  return p ? Bytes(p, p + stream.GetSize()) : Bytes{};
}

TEST(MemoryStream, GrowsFillsGapsAndKeepsItsPositionOnABadSeek) {
  TMemoryStream stream;
  EXPECT_EQ(stream.Seek(0, TSeekOrigin::soEnd), 0);
  stream.WriteBuffer("abc", 3);
  // Moving past the end is allowed: 3 + 2 = 5 while only 3 bytes exist.
  EXPECT_EQ(stream.Seek(2, TSeekOrigin::soCurrent), 5);
  stream.WriteBuffer("de", 2);  // past the end: the gap reads as zeros
  EXPECT_EQ(Contents(stream), (Bytes{'a', 'b', 'c', 0, 0, 'd', 'e'}));

  // Size 7 less 8 would be -1; the refused move must leave the position at 7, where the last write
  // ended.
  EXPECT_THROW(stream.Seek(-8, TSeekOrigin::soEnd), EStreamError);
  EXPECT_EQ(stream.GetPosition(), 7);

  stream.SetPosition(1);
  // The third byte stays zero and ends the string for EXPECT_STREQ.
  char two[3] = {};
  EXPECT_EQ(stream.Read(two, 2), 2);
  EXPECT_STREQ(two, "bc");
  stream.SetPosition(100);
  EXPECT_EQ(stream.Read(two, 2), 0);

  // Shrinking must also pull the position back, here from 100 to the new end.
  stream.SetSize(2);
  EXPECT_EQ(stream.GetPosition(), 2);
  EXPECT_EQ(Contents(stream), (Bytes{'a', 'b'}));

  // Many writes past several growth steps keep every byte.
  const Bytes big = PatternBytes(3 << 20);
  stream.Clear();
  // 3145728 bytes make 3145 full writes and a last one of 728.
  for (std::size_t at = 0; at < big.size(); at += 1000)
    stream.WriteBuffer(big.data() + at, static_cast<std::int32_t>(std::min<std::size_t>(1000, big.size() - at)));
  EXPECT_EQ(Contents(stream), big);
}

// A source that claims more bytes than it has, like a file cut short while
// it is copied.
class TShortStream final : public TStream {
 public:
  TShortStream(std::int64_t claimed, std::int64_t real) : FClaimed(claimed), FReal(real) {}
  std::int32_t Read(void* buffer, std::int32_t count) override {
    // Past FReal the difference is negative; the clamp to 0 turns it into an ordinary end of data.
    const auto n = static_cast<std::int32_t>(std::max<std::int64_t>(0, std::min<std::int64_t>(count, FReal - FPosition)));
    std::fill_n(static_cast<char*>(buffer), n, 'x');
    FPosition += n;
    return n;
  }
  std::int32_t Write(const void*, std::int32_t) override { throw EWriteError("read-only"); }
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override {
    // The end is counted from FClaimed, so a size found by seeking overstates what Read can
    // deliver.
    FPosition = (origin == TSeekOrigin::soEnd ? FClaimed : origin == TSeekOrigin::soCurrent ? FPosition : 0) + offset;
    return FPosition;
  }

 private:
  std::int64_t FClaimed, FReal, FPosition = 0;
};

// Pages of [from, to) of the block that are in memory.
std::size_t ResidentPages(const TMemoryStream& stream, std::int64_t from, std::int64_t to) {
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto base = reinterpret_cast<std::uintptr_t>(stream.Memory());
  const std::uintptr_t first = (base + static_cast<std::uintptr_t>(from) + page - 1) & ~(page - 1);
  const std::uintptr_t last = (base + static_cast<std::uintptr_t>(to)) & ~(page - 1);
  std::vector<unsigned char> in((last - first) / page);
  EXPECT_EQ(::mincore(reinterpret_cast<void*>(first), last - first, in.data()), 0);
  return static_cast<std::size_t>(std::count_if(in.begin(), in.end(), [](unsigned char v) { return v & 1; }));
}

// Prefault brings in the pages it names, inside the block only, and leaves
// every byte as it was: the written ones and the zeros past them.
TEST(MemoryStream, PrefaultBringsThePagesInWithoutChangingAByte) {
  const std::int64_t room = 64 << 20;
  const Bytes data = PatternBytes(3 << 20, 8);
  TMemoryStream stream;
  stream.SetCapacity(room);
  ASSERT_GE(stream.Capacity(), room);
  stream.WriteBuffer(data.data(), static_cast<std::int32_t>(data.size()));
  const std::int64_t from = 20 << 20, to = 30 << 20;
  const std::size_t pages = static_cast<std::size_t>((to - from) / ::sysconf(_SC_PAGESIZE)) - 1;
  ASSERT_LT(ResidentPages(stream, from, to), pages) << "a fresh block is not in memory yet";

  ASSERT_TRUE(stream.Prefault(from, to - from));
  EXPECT_GE(ResidentPages(stream, from, to), pages);
  // Clipped to the block: past its end, and before its start.
  EXPECT_TRUE(stream.Prefault(room - 4096, std::int64_t{1} << 40));
  EXPECT_TRUE(stream.Prefault(-100, 200));
  EXPECT_TRUE(stream.Prefault(0, std::int64_t{3} << 20));  // over written bytes
  EXPECT_EQ(Contents(stream), data);
  stream.SetSize(to);  // the zeros the block grows by are still zeros
  const auto* p = static_cast<const std::uint8_t*>(stream.Memory());
  EXPECT_TRUE(std::all_of(p + data.size(), p + to, [](std::uint8_t b) { return b == 0; }));
  EXPECT_TRUE(TMemoryStream().Prefault(0, 1 << 20)) << "an empty stream has nothing to bring in";
}

TEST(StreamCopyFrom, CopiesTheWholeSourceFromItsStartOrRaisesWhenItRunsDry) {
  const Bytes data = PatternBytes(700 * 1024);
  TMemoryStream source;
  source.WriteBuffer(data.data(), static_cast<std::int32_t>(data.size()));
  source.SetPosition(1234);  // count 0 copies from the first byte regardless

  TMemoryStream dest;
  EXPECT_EQ(dest.CopyFrom(source, 0), static_cast<std::int64_t>(data.size()));
  EXPECT_EQ(Contents(dest), data);

  // A count other than 0 starts at the current position: bytes 100 to 149.
  source.SetPosition(100);
  TMemoryStream part;
  EXPECT_EQ(part.CopyFrom(source, 50), 50);
  EXPECT_EQ(Contents(part), Bytes(data.begin() + 100, data.begin() + 150));

  // Reads dry up at 307200 of 614400 bytes, which must raise rather than return a short count.
  TShortStream cut(600 * 1024, 300 * 1024);
  TMemoryStream sink;
  EXPECT_THROW(sink.CopyFrom(cut, 0), EReadError);
}

}  // namespace
