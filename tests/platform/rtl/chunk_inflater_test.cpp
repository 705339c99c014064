// The read-ahead window of the decompressing reader: whatever the pool and
// the window's size, reads and seeks answer as inflating in order on the
// caller's thread does and serve the same bytes; a chunk damaged anywhere
// fails the read that reaches it and no read before it; skips past the
// window and teardown with chunks in the workers' hands lose nothing and
// hang nothing. Runs under ThreadSanitizer (the pool).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/stream_adapter.h"
#include "platform/rtl/zlib_streams.h"
#include "tests/support/stream_test_files.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kChunk = 4096;

struct TCopy {
  Bytes Compressed;
  TRestartIndex Index;
};

TCopy Deflate(const Bytes& data) {
  TMemoryStream copy;
  TChunkDeflater::TOptions options;
  options.ChunkSize = kChunk;
  options.Threads = 3;
  TCopy result;
  {
    TCompressionStream writer(TCompressionLevel::clDefault, copy, options);
    writer.WriteBuffer(data.data(), static_cast<std::int32_t>(data.size()));
    writer.Finish();
    result.Index = writer.RestartIndex();
  }
  const auto* p = static_cast<const std::uint8_t*>(copy.Memory());
  result.Compressed.assign(p, p + copy.GetSize());
  return result;
}

std::unique_ptr<TDecompressionStream> Reader(const TCopy& c, const TReadAheadOptions& readAhead) {
  auto copy = std::make_unique<TMemoryStream>();
  copy->WriteBuffer(c.Compressed.data(), static_cast<std::int32_t>(c.Compressed.size()));
  auto reader = std::make_unique<TDecompressionStream>(std::move(copy), c.Index, readAhead);
  reader->SetPosition(0);
  return reader;
}

TReadAheadOptions Pool(int threads, int chunksPerThread) {
  TReadAheadOptions options;
  options.Pool.Threads = threads;
  options.Pool.ChunksPerThread = chunksPerThread;
  return options;
}

TReadAheadOptions InOrder() {
  TReadAheadOptions options;
  options.Enabled = false;
  return options;
}

// One step of a reader's life and what it answered.
struct TStep {
  enum { Read, SkipFromCurrent, SeekFromStart } Kind;
  std::int64_t Amount;
};
struct TAnswer {
  bool Failed = false;
  std::int64_t Result = 0;  // the count read or the position reported
  std::int64_t Position = 0;
  Bytes Data;
  bool operator==(const TAnswer&) const = default;
};

std::vector<TAnswer> Walk(TDecompressionStream& reader, const std::vector<TStep>& steps) {
  std::vector<TAnswer> answers;
  for (const TStep& step : steps) {
    TAnswer a;
    try {
      if (step.Kind == TStep::Read) {
        a.Data.resize(static_cast<std::size_t>(step.Amount));
        a.Result = reader.Read(a.Data.data(), static_cast<std::int32_t>(step.Amount));
        a.Data.resize(static_cast<std::size_t>(a.Result));
      } else {
        a.Result = reader.Seek(step.Amount, step.Kind == TStep::SkipFromCurrent ? TSeekOrigin::soCurrent
                                                                                : TSeekOrigin::soBeginning);
      }
    } catch (const EDecompressionError&) {
      a.Failed = true;
    }
    a.Position = reader.GetPosition();
    answers.push_back(std::move(a));
  }
  return answers;
}

// A fixed walk through the data: reads of every size from one byte to
// several chunks, skips inside the window and far past it, rewinds, seeks
// from the start backwards and beyond, reads and skips at and past the end.
std::vector<TStep> Steps(std::int64_t size) {
  const auto K = static_cast<std::int64_t>(kChunk);
  std::vector<TStep> steps = {
      {TStep::Read, 1},
      {TStep::Read, K - 1},
      {TStep::Read, 3 * K + 7},
      {TStep::SkipFromCurrent, 10},
      {TStep::Read, 100},
      {TStep::SkipFromCurrent, 2 * K},
      {TStep::Read, K},
      {TStep::SkipFromCurrent, 40 * K},  // past any window of the table
      {TStep::Read, 5 * K},
      {TStep::SeekFromStart, 3 * K},     // backwards: refused, position kept
      {TStep::SeekFromStart, 0},
      {TStep::Read, 2 * K},
      {TStep::SeekFromStart, 30 * K + 5},
      {TStep::Read, 7},
      {TStep::SeekFromStart, 30 * K + 5},  // the position itself: refused
      {TStep::SkipFromCurrent, 0},
  };
  // Then the rest in reads of a growing size, over the end.
  for (std::int64_t n = 1; n < size; n = n * 3 + 1) steps.push_back({TStep::Read, n});
  steps.push_back({TStep::Read, size});
  steps.push_back({TStep::Read, 10});
  steps.push_back({TStep::SeekFromStart, 0});
  steps.push_back({TStep::SkipFromCurrent, size - 3});
  steps.push_back({TStep::Read, 10});
  steps.push_back({TStep::SeekFromStart, 0});
  steps.push_back({TStep::SkipFromCurrent, size + 1});  // beyond the data: fails at its end
  steps.push_back({TStep::Read, 10});
  steps.push_back({TStep::SeekFromStart, 0});
  steps.push_back({TStep::Read, size + 1});
  return steps;
}

TEST(ReadAheadWindow, AnswersEveryReadAndSeekAsInflatingInOrderDoes) {
  struct TCase {
    const char* Name;
    std::size_t Size;
    TReadAheadOptions Options;
  };
  const std::vector<TCase> cases = {
      {"one thread, the smallest window", 60 * kChunk + 123, Pool(1, 1)},
      {"three threads, four chunks each", 60 * kChunk + 123, Pool(3, 4)},
      {"a window larger than the data", 60 * kChunk + 123, Pool(4, 32)},
      {"the default pool", 60 * kChunk + 123, TReadAheadOptions{}},
      {"exactly whole chunks", 50 * kChunk, Pool(2, 2)},
      {"a single short chunk", 1000, Pool(2, 4)},
      {"an empty file", 0, Pool(2, 4)},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const Bytes data = test_streams::PatternBytes(c.Size, static_cast<std::uint32_t>(c.Size) + 9);
    const TCopy copy = Deflate(data);
    const std::vector<TStep> steps = Steps(static_cast<std::int64_t>(c.Size));
    const auto inOrderReader = Reader(copy, InOrder());
    const auto windowReader = Reader(copy, c.Options);
    EXPECT_EQ(inOrderReader->ReadAheadMemory(), 0u);
    EXPECT_GT(windowReader->ReadAheadMemory(), 0u);
    const std::vector<TAnswer> expected = Walk(*inOrderReader, steps);
    const std::vector<TAnswer> got = Walk(*windowReader, steps);
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "step " << i);
      EXPECT_EQ(got[i].Failed, expected[i].Failed);
      EXPECT_EQ(got[i].Result, expected[i].Result);
      EXPECT_EQ(got[i].Position, expected[i].Position);
      EXPECT_TRUE(got[i].Data == expected[i].Data) << "the bytes served differ";
    }
    // And the in-order reader's answers are the file's: the last step read
    // everything from the first byte.
    EXPECT_TRUE(got.back().Data == data);
  }
}

// The copy damaged in one place; read through the adapter in pieces of
// half a chunk from the first byte: every read before the one that reaches
// the damaged chunk serves the file's bytes, that read fails (never a short
// read), and so does every read after it, until a rewind.
TEST(ReadAheadWindow, ADamagedChunkFailsTheReadThatReachesItAndNoneBefore) {
  const std::size_t size = 40 * kChunk + 300;
  const Bytes data = test_streams::PatternBytes(size, 4242);
  const TCopy good = Deflate(data);
  const std::vector<TRestartPoint>& points = good.Index.Points;
  const std::size_t last = points.size() - 1;
  struct TCase {
    const char* Name;
    std::int64_t At;    // compressed offset of the flipped byte
    std::size_t Chunk;  // the chunk whose check catches it
  };
  const std::vector<TCase> damage = {
      {"the zlib header", 0, 0},
      {"inside the first chunk", points[0].Compressed + 40, 0},
      {"the middle of chunk 23", (points[23].Compressed + points[24].Compressed) / 2, 23},
      {"the last byte before a restart point", points[24].Compressed - 1, 23},
      {"inside the last chunk", points[last].Compressed + 10, last},
      {"the trailer", good.Index.TrailerAt + 2, last},
  };
  const std::vector<std::pair<const char*, TReadAheadOptions>> pools = {
      {"one thread", Pool(1, 2)},
      {"four threads, a window past the damage", Pool(4, 16)},
  };
  const std::int64_t piece = kChunk / 2;
  for (const TCase& d : damage) {
    for (const auto& [poolName, options] : pools) {
      SCOPED_TRACE(testing::Message() << d.Name << ", " << poolName);
      TCopy damaged = good;
      damaged.Compressed[static_cast<std::size_t>(d.At)] ^= 0x5A;
      TComPtr<IStream> stream(new TStreamAdapter(Reader(damaged, options)));
      const std::int64_t chunkStart = points[d.Chunk].Uncompressed;
      Bytes buffer(static_cast<std::size_t>(piece));
      std::int64_t at = 0;
      // The reads that end before the damaged chunk.
      bool allGood = true;
      for (; at + piece <= chunkStart; at += piece) {
        ULONG count = 0;
        allGood &= stream->Read(buffer.data(), static_cast<ULONG>(piece), &count) == S_OK && count == piece &&
                   std::equal(buffer.begin(), buffer.end(), data.begin() + at);
      }
      EXPECT_TRUE(allGood) << "a read before the damaged chunk did not serve the file";
      ULONG count = 0xDEADBEEF;
      EXPECT_EQ(stream->Read(buffer.data(), static_cast<ULONG>(piece), &count), STG_E_READFAULT)
          << "the read that reaches the damaged chunk, at " << at;
      EXPECT_LT(count, static_cast<ULONG>(piece)) << "the count says how far the read got, short of all";
      EXPECT_EQ(stream->Read(buffer.data(), 16, &count), STG_E_READFAULT) << "until a rewind";
      ASSERT_EQ(stream->Seek(0, STREAM_SEEK_SET, nullptr), S_OK);
      if (chunkStart > 0) {
        ASSERT_EQ(stream->Read(buffer.data(), 100, &count), S_OK);
        EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 100, data.begin()));
      }
    }
  }
}

// Skips past the window while its chunks are in the workers' hands, with a
// window of two slots so that the reader has to wait for a slot that a
// worker still holds for a dropped chunk; then teardown with chunks in
// flight. Every byte read is the file's.
TEST(ReadAheadWindow, SkipsPastTheWindowAndTeardownWithChunksInFlightLoseNothing) {
  const std::size_t size = 200 * kChunk + 17;
  const Bytes data = test_streams::PatternBytes(size, 99);
  const TCopy copy = Deflate(data);
  for (const auto& options : {Pool(1, 1), Pool(3, 1), Pool(4, 4)}) {
    SCOPED_TRACE(testing::Message() << options.Pool.Threads << " threads, " << options.Pool.ChunksPerThread
                                    << " chunks each");
    for (int round = 0; round < 3; ++round) {
      auto reader = Reader(copy, options);
      bool served = true;
      std::int64_t at = 0;
      Bytes buffer(300);
      for (int jump = 0; jump < 20 && at + 300 < static_cast<std::int64_t>(size); ++jump) {
        served &= reader->Read(buffer.data(), 300) == 300 &&
                  std::equal(buffer.begin(), buffer.end(), data.begin() + at);
        at += 300;
        const std::int64_t skip = (jump % 3 + 1) * 9 * static_cast<std::int64_t>(kChunk) + jump;
        if (at + skip + 300 >= static_cast<std::int64_t>(size)) break;
        served &= reader->Seek(skip, TSeekOrigin::soCurrent) == at + skip;
        at += skip;
      }
      EXPECT_TRUE(served);
      if (round == 1) reader->SetPosition(0);  // a rewind with the window full, then gone
      // Destroyed here with the window's chunks queued or being inflated.
    }
  }
  // Made and destroyed without a read: no thread was ever started.
  EXPECT_NO_THROW(Reader(copy, Pool(4, 4)).reset());
}

}  // namespace
