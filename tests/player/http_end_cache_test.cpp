// THttpEndCache: which bytes of a transfer it keeps, and what it gives back.
#include "player/http_end_cache.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace {

// The rows below round the tail's start down to a multiple of this and read around its edges, so
// some expected counts rely on it matching the cache's own block size.
constexpr std::int64_t kBlock = 64 * 1024;

// The product alone repeats every 256 bytes, so a block returned from the wrong place would still
// compare equal; the slow second term prevents that: At(0) is 0, At(65536) is 128.
std::byte At(std::int64_t offset) { return static_cast<std::byte>((offset * 13 + offset / 509) & 0xFF); }

std::vector<std::byte> Bytes(std::int64_t offset, std::int64_t count) {
  std::vector<std::byte> bytes(static_cast<std::size_t>(count));
  for (std::int64_t i = 0; i < count; ++i) bytes[static_cast<std::size_t>(i)] = At(offset + i);
  return bytes;
}

// Feeds the file's bytes [from, to) in pieces of piece bytes, as a transfer
// brings them.
void Transfer(THttpEndCache& cache, std::int64_t from, std::int64_t to, std::int64_t piece) {
  for (std::int64_t at = from; at < to; at += piece) {
    // The last piece is cut at to, so nothing past the range reaches the cache.
    const std::vector<std::byte> bytes = Bytes(at, std::min(piece, to - at));
    cache.Keep(at, bytes.data(), static_cast<std::int64_t>(bytes.size()));
  }
}

// What Copy gives at offset when asked for count bytes: their count, and
// whether they are the file's.
std::pair<std::int32_t, bool> CopyAt(const THttpEndCache& cache, std::int64_t offset, std::int32_t count) {
  std::vector<std::byte> out(static_cast<std::size_t>(count));
  const std::int32_t n = cache.Copy(offset, out.data(), count);
  // Copy may give fewer bytes than asked, so the unfilled rest is dropped before comparing. With n
  // of 0 two empty vectors compare equal, which is why callers check the count as well.
  out.resize(static_cast<std::size_t>(n));
  return {n, out == Bytes(offset, n)};
}

}  // namespace

TEST(HttpEndCache, KeepsTheFilesFirstAndLastBytesInOrderAndNothingElse) {
  const std::int64_t length = 10 * kHttpEndBytes + 12345;  // a short last block
  const std::int64_t tail = length - kHttpEndBytes;        // inside a block
  struct TRow {
    const char* Name;
    std::vector<std::pair<std::int64_t, std::int64_t>> Transfers;  // [from, to)
    std::int64_t Offset;
    std::int32_t Count;
    std::int32_t Expected;  // bytes given back
  };
  // Expected follows from where the kept bytes stop. A read at kBlock + 400 after a transfer to
  // kBlock + 500 gets 100 bytes; one starting 10 before the head's end gets 10. A transfer from
  // 100 leaves block 0 without its beginning, so keeping starts at kBlock.
  const TRow rows[] = {
      {"the head, whole", {{0, length}}, 0, 4096, 4096},
      {"across the head's blocks", {{0, 3 * kBlock}}, kBlock - 10, 100, 100},
      {"up to what came", {{0, kBlock + 500}}, kBlock + 400, 1000, 100},
      {"not past the head", {{0, length}}, kHttpEndBytes - 10, 100, 10},
      {"the middle is not kept", {{0, length}}, 5 * kHttpEndBytes, 100, 0},
      {"the tail, to the file's end", {{tail / kBlock * kBlock, length}}, length - 50, 100, 50},
      {"the tail's first block, kept whole", {{tail / kBlock * kBlock, length}}, tail - 10, 20, 20},
      {"a transfer from inside a block adds nothing", {{100, kBlock * 2}}, 100, 10, 0},
      {"... up to its next block", {{100, kBlock * 2}}, kBlock, 10, 10},
      {"a cut-off transfer taken up where it ended", {{0, 1000}, {1000, 5000}}, 0, 5000, 5000},
      {"a later one overlapping what was kept", {{0, 1000}, {0, 3000}}, 500, 2500, 2500},
      {"one from past the gap adds nothing", {{0, 1000}, {2000, 5000}}, 0, 5000, 1000},
      {"the tail as a jump brought it", {{0, 1000}, {tail / kBlock * kBlock, length}, {1000, 2000}}, length - 100,
       100, 100},
      {"... and the head went on", {{0, 1000}, {tail / kBlock * kBlock, length}, {1000, 2000}}, 0, 3000, 2000},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    THttpEndCache cache(length);
    // 5000 does not divide the block size, so pieces straddle block edges: the one at 65000
    // crosses 65536.
    for (const auto& [from, to] : row.Transfers) Transfer(cache, from, to, 5000);
    const auto [n, same] = CopyAt(cache, row.Offset, row.Count);
    EXPECT_EQ(n, row.Expected);
    EXPECT_TRUE(same);
    EXPECT_LE(cache.HeldBytes(), kHttpEndCacheBound);
  }
}

TEST(HttpEndCache, AFileOfUnknownLengthKeepsNothingAndAShortFileIsKeptWhole) {
  THttpEndCache unknown;
  Transfer(unknown, 0, 3 * kBlock, 5000);
  // A count of 0 must return 0 even with a null target.
  EXPECT_EQ(unknown.Copy(0, nullptr, 0), 0);
  std::vector<std::byte> out(100);
  EXPECT_EQ(unknown.Copy(0, out.data(), 100), 0);
  EXPECT_EQ(unknown.HeldBytes(), 0);

  const std::int64_t length = kHttpEndBytes / 2 + 7;  // both ends are the whole file
  THttpEndCache whole(length);
  // Each full piece is larger than a block, so a single Keep has to fill across an edge.
  Transfer(whole, 0, length, 70000);
  // Asks for 100 bytes more than the file has; the answer must stop at its end.
  const auto [n, same] = CopyAt(whole, 0, static_cast<std::int32_t>(length) + 100);
  EXPECT_EQ(n, length);
  EXPECT_TRUE(same);
}
