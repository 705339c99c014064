// The parallel writer and the restart points it hands to the reader: the
// output is one standard zlib stream whatever the chunking and the write
// sizes; every restart point really is a place where raw inflating starts
// afresh; a skip that jumps to one serves the same bytes as inflating from
// the first byte, touches only the copy around its target, and still
// catches damaged data. Runs under ThreadSanitizer (the writer's pool).

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <vector>

#include "platform/rtl/stream_adapter.h"
#include "platform/rtl/zlib_streams.h"
#include "tests/support/stream_test_files.h"

namespace {

using test_streams::PatternBytes;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kChunk = 4096;

TChunkDeflater::TOptions SmallChunks(int threads = 3) {
  TChunkDeflater::TOptions options;
  options.ChunkSize = kChunk;
  options.Threads = threads;
  return options;
}

Bytes Contents(TMemoryStream& stream) {
  const auto* p = static_cast<const std::uint8_t*>(stream.Memory());
  return p ? Bytes(p, p + stream.GetSize()) : Bytes{};
}

// Deflates data written in pieces of writeSize; the copy and its index.
struct TCompressed {
  Bytes Copy;
  TRestartIndex Index;
};
// With room (bytes of dest made up front) the workers fault dest in ahead
// of the writes.
TCompressed Compress(const Bytes& data, std::size_t writeSize, const TChunkDeflater::TOptions& options,
                     std::int64_t room = 0) {
  TMemoryStream copy;
  if (room > 0) copy.SetCapacity(room);
  TCompressed result;
  {
    TCompressionStream writer(TCompressionLevel::clDefault, copy, options);
    for (std::size_t at = 0; at < data.size(); at += writeSize)
      writer.WriteBuffer(data.data() + at, static_cast<std::int32_t>(std::min(writeSize, data.size() - at)));
    writer.Finish();
    result.Index = writer.RestartIndex();
  }
  result.Copy = Contents(copy);
  return result;
}

// Raw inflation of [from, to) of the copy: what a reader that starts at a
// restart point sees.
Bytes RawInflate(const Bytes& copy, std::int64_t from, std::int64_t to, std::size_t expectedSize) {
  z_stream z{};
  EXPECT_EQ(inflateInit2(&z, -MAX_WBITS), Z_OK);
  Bytes out(expectedSize + 64);
  z.next_in = const_cast<Bytef*>(copy.data() + from);
  z.avail_in = static_cast<uInt>(to - from);
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int code = inflate(&z, Z_SYNC_FLUSH);
  EXPECT_TRUE(code == Z_OK || code == Z_STREAM_END) << code;
  EXPECT_EQ(z.avail_in, 0u) << "the chunk's deflate data ends at the next point";
  out.resize(out.size() - z.avail_out);
  inflateEnd(&z);
  return out;
}

std::unique_ptr<TDecompressionStream> Reader(const TCompressed& c, bool withIndex) {
  auto copy = std::make_unique<TMemoryStream>();
  copy->WriteBuffer(c.Copy.data(), static_cast<std::int32_t>(c.Copy.size()));
  auto reader = std::make_unique<TDecompressionStream>(std::move(copy), withIndex ? c.Index : TRestartIndex{});
  reader->SetPosition(0);
  return reader;
}

TEST(ParallelCompression, WritesOneStandardZlibStreamWithARestartPointPerChunk) {
  struct TCase {
    const char* Name;
    std::size_t Size;
    std::size_t WriteSize;
    TChunkDeflater::TOptions Options;
    std::int64_t Room = 0;  // dest's room made up front
  };
  TChunkDeflater::TOptions oneThread = SmallChunks(1);
  oneThread.InFlight = 1;
  const std::vector<TCase> cases = {
      {"empty", 0, 1, SmallChunks()},
      {"one byte", 1, 1, SmallChunks()},
      {"exactly one chunk", kChunk, kChunk, SmallChunks()},
      {"a chunk less one", kChunk - 1, 1, SmallChunks()},
      {"a chunk and one", kChunk + 1, 1, SmallChunks()},
      {"many chunks in 1-byte writes", 37 * kChunk + 5, 1, SmallChunks()},
      {"many chunks in large writes", 200 * kChunk + 77, 100000, SmallChunks()},
      {"one thread, one chunk in flight", 20 * kChunk + 3, 5000, oneThread},
      {"default chunking, many chunks", (7 << 20) / 2, 1 << 20, TChunkDeflater::TOptions{}},
      // Faulted in ahead by the workers: room for all, and room that runs
      // out halfway, so that the block moves under the last writes.
      {"room for the whole copy", 24 << 20, 1 << 20, TChunkDeflater::TOptions{},
       TCompressionStream::OutputBound(24 << 20)},
      {"room for a part of it", 24 << 20, 1 << 20, TChunkDeflater::TOptions{}, 1 << 20},
      {"room for a part of it, small chunks", 600 * kChunk, 7000, SmallChunks(4), 100 * kChunk},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const Bytes data = PatternBytes(c.Size, static_cast<std::uint32_t>(c.Size));
    const TCompressed out = Compress(data, c.WriteSize, c.Options, c.Room);
    if (c.Room > 0) {
      EXPECT_EQ(c.Room >= static_cast<std::int64_t>(out.Copy.size()), c.Room == TCompressionStream::OutputBound(c.Size))
          << "the case does not take the path it names: " << out.Copy.size() << " bytes";
    }
    EXPECT_EQ(test_streams::ZlibUncompress(out.Copy, data.size()), data);

    const TRestartIndex& index = out.Index;
    const std::size_t chunk = c.Options.ChunkSize;
    const std::size_t chunks = std::max<std::size_t>(1, (c.Size + chunk - 1) / chunk);
    ASSERT_EQ(index.Points.size(), chunks);
    EXPECT_EQ(index.Length, static_cast<std::int64_t>(c.Size));
    EXPECT_EQ(index.TrailerAt + 4, static_cast<std::int64_t>(out.Copy.size()));
    EXPECT_EQ(index.Adler, adler32(1L, data.data(), static_cast<uInt>(data.size())));
    bool mismatch = false;
    for (std::size_t i = 0; i < chunks; ++i) {
      const TRestartPoint& p = index.Points[i];
      ASSERT_EQ(p.Uncompressed, static_cast<std::int64_t>(i * chunk));
      const std::int64_t end = i + 1 < chunks ? index.Points[i + 1].Compressed : index.TrailerAt;
      const std::size_t size = std::min(chunk, c.Size - std::min(c.Size, i * chunk));
      const Bytes piece = RawInflate(out.Copy, p.Compressed, end, size);
      mismatch |= !std::equal(piece.begin(), piece.end(), data.begin() + static_cast<std::ptrdiff_t>(i * chunk),
                              data.begin() + static_cast<std::ptrdiff_t>(i * chunk + size)) ||
                  piece.size() != size;
      mismatch |= p.Adler != adler32(1L, piece.data(), static_cast<uInt>(piece.size()));
    }
    EXPECT_FALSE(mismatch) << "a chunk does not inflate on its own to its input and checksum";
  }
}

// Each target is reached from the start, and again after reading on from
// somewhere before it and rewinding: the reader with the index and one
// without serve the same answer and the same bytes.
TEST(RestartPoints, ASkipThroughARestartPointServesWhatInflatingFromTheStartServes) {
  const std::size_t size = 40 * kChunk + 123;
  const Bytes data = PatternBytes(size, 77);
  const TCompressed c = Compress(data, 10000, SmallChunks());
  const auto S = static_cast<std::int64_t>(size);
  const auto K = static_cast<std::int64_t>(kChunk);
  struct TTarget {
    const char* Name;
    std::int64_t Target;
  };
  const std::vector<TTarget> targets = {
      {"0", 0},
      {"inside the first chunk", 1000},
      {"exactly at a boundary", 7 * K},
      {"a boundary less one", 7 * K - 1},
      {"a boundary and one", 7 * K + 1},
      {"the last chunk's start", 40 * K},
      {"the last byte", S - 1},
      {"the end", S},
      {"past the end", S + 5000},
  };
  for (const TTarget& t : targets) {
    for (const std::int64_t before : {std::int64_t{-1}, std::int64_t{3 * K + 17}}) {
      SCOPED_TRACE(testing::Message() << t.Name << (before < 0 ? " from the start" : " after a rewind"));
      Bytes served[2];
      std::int64_t reached[2] = {-1, -1};
      bool failed[2] = {false, false};
      for (const bool withIndex : {false, true}) {
        auto reader = Reader(c, withIndex);
        if (before >= 0) {
          Bytes skipped(static_cast<std::size_t>(before));
          ASSERT_EQ(reader->Read(skipped.data(), static_cast<std::int32_t>(before)), before);
          reader->SetPosition(0);
        }
        try {
          reader->Seek(t.Target, TSeekOrigin::soCurrent);
        } catch (const EDecompressionError&) {
          failed[withIndex] = true;
        }
        reached[withIndex] = reader->GetPosition();
        Bytes rest(size + 10);
        rest.resize(static_cast<std::size_t>(reader->Read(rest.data(), static_cast<std::int32_t>(rest.size()))));
        served[withIndex] = rest;
      }
      EXPECT_EQ(failed[1], failed[0]);
      EXPECT_EQ(failed[1], t.Target > S);
      EXPECT_EQ(reached[1], reached[0]);
      EXPECT_EQ(reached[1], std::min(t.Target, S));
      EXPECT_TRUE(served[1] == served[0]) << "the bytes after the target differ";
      EXPECT_TRUE(std::equal(served[1].begin(), served[1].end(), data.begin() + std::min(t.Target, S), data.end()));
    }
  }
}

TEST(RestartPoints, ALongSkipTakesOnlyTheCopyAroundItsTarget) {
  // Enough data that the copy is many of the reader's 256 KiB input pieces.
  const Bytes data = PatternBytes(12 << 20, 5);
  TChunkDeflater::TOptions options;
  options.ChunkSize = 256 * 1024;
  const TCompressed c = Compress(data, 1 << 20, options);
  ASSERT_GT(c.Copy.size(), 4u << 20);

  for (const bool withIndex : {false, true}) {
    SCOPED_TRACE(withIndex ? "with the index" : "without");
    test_streams::TTracedBytes::TTrace trace;
    TDecompressionStream reader(std::make_unique<test_streams::TTracedBytes>(c.Copy, trace),
                                withIndex ? c.Index : TRestartIndex{});
    reader.SetPosition(0);
    const std::int64_t target = static_cast<std::int64_t>(data.size()) - 1000;
    ASSERT_EQ(reader.Seek(target, TSeekOrigin::soBeginning), target);
    Bytes tail(1000);
    ASSERT_EQ(reader.Read(tail.data(), 1000), 1000);
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), data.end() - 1000));
    if (withIndex)
      EXPECT_LE(trace.Taken, 2 * 256 * 1024) << "more than the chunk around the target was read";
    else
      EXPECT_GE(trace.Taken, static_cast<std::int64_t>(c.Copy.size()) - 4);
  }
}

// Damage behind a restart point: the chunk's checksum catches what inflate
// itself may not, through the adapter the read fails (STG_E_READFAULT), and only
// a restart clears it.
TEST(RestartPoints, DamagedDataAfterARestartPointIsDetected) {
  const std::size_t size = 30 * kChunk;
  const Bytes data = PatternBytes(size, 31);
  const TCompressed good = Compress(data, 50000, SmallChunks());
  const TRestartPoint& p = good.Index.Points[20];
  const std::int64_t chunkEnd = good.Index.Points[21].Compressed;
  struct TCase {
    const char* Name;
    std::int64_t At;  // compressed offset of the flipped byte
  };
  const std::vector<TCase> cases = {
      {"first byte of the chunk", p.Compressed},
      {"middle of the chunk", (p.Compressed + chunkEnd) / 2},
      {"last byte before the next point", chunkEnd - 6},
  };
  for (const TCase& d : cases) {
    SCOPED_TRACE(d.Name);
    TCompressed damaged = good;
    damaged.Copy[static_cast<std::size_t>(d.At)] ^= 0x5A;
    TComPtr<IStream> stream(new TStreamAdapter(Reader(damaged, true)));
    ASSERT_EQ(stream->Seek(p.Uncompressed, STREAM_SEEK_SET, nullptr), S_OK);  // a jump: nothing inflated yet
    Bytes buffer(2 * kChunk);
    ULONG count = 0xDEADBEEF;
    // A failure, never a short read; the count says how far the reader got
    // before it found the damage.
    EXPECT_EQ(stream->Read(buffer.data(), static_cast<ULONG>(buffer.size()), &count), STG_E_READFAULT);
    EXPECT_LE(count, buffer.size());
    EXPECT_EQ(stream->Read(buffer.data(), 16, &count), STG_E_READFAULT) << "until a restart";
    // A rewind starts over from the first byte, where zlib's own check
    // catches the same damage at the end.
    ASSERT_EQ(stream->Seek(0, STREAM_SEEK_SET, nullptr), S_OK);
    ASSERT_EQ(stream->Read(buffer.data(), 100, &count), S_OK);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 100, data.begin()));
    Bytes all(size + 1);  // one more than there is: inflate must reach the trailer
    EXPECT_EQ(stream->Read(all.data(), static_cast<ULONG>(all.size()), &count), STG_E_READFAULT);
  }
}

}  // namespace
