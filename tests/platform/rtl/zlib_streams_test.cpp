// The zlib pair against zlib itself: what TCompressionStream writes is a
// standard zlib stream, and TDecompressionStream reads standard zlib data
// back byte for byte whatever the read and skip sizes.

#include "platform/rtl/zlib_streams.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <vector>

#include "tests/support/stream_test_files.h"

namespace {

using test_streams::PatternBytes;
using test_streams::ZlibUncompress;
using Bytes = std::vector<std::uint8_t>;

Bytes ZlibCompress(const Bytes& data) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  Bytes out(size);
  EXPECT_EQ(compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), Z_DEFAULT_COMPRESSION), Z_OK);
  out.resize(size);
  return out;
}

Bytes Contents(const TMemoryStream& stream, std::int64_t from = 0) {
  auto* p = static_cast<const std::uint8_t*>(stream.Memory());
  auto& s = const_cast<TMemoryStream&>(stream);
  return p ? Bytes(p + from, p + s.GetSize()) : Bytes{};
}

TEST(CompressionStream, WritesAStandardZlibStream) {
  struct TCase {
    const char* Name;
    std::size_t Size;
    TCompressionLevel Level;
    std::size_t WriteSize;  // the data goes in pieces of this size
    bool ExplicitFinish;    // else the destructor finishes
  };
  const std::vector<TCase> cases = {
      {"empty", 0, TCompressionLevel::clDefault, 1, true},
      {"one byte", 1, TCompressionLevel::clDefault, 1, true},
      {"small writes", 40000, TCompressionLevel::clDefault, 7, true},
      {"finished by the destructor", 40000, TCompressionLevel::clDefault, 4096, false},
      {"output spans several chunks", 3 << 20, TCompressionLevel::clDefault, 1 << 20, true},
      {"stored", 600 * 1024, TCompressionLevel::clNone, 100000, true},
      {"fastest", 600 * 1024, TCompressionLevel::clFastest, 100000, false},
      {"max", 600 * 1024, TCompressionLevel::clMax, 100000, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const Bytes data = PatternBytes(c.Size, 3);
    TMemoryStream copy;
    copy.WriteBuffer("HEAD", 4);  // the writer appends at the copy's position
    {
      TCompressionStream writer(c.Level, copy);
      for (std::size_t at = 0; at < data.size(); at += c.WriteSize) {
        const auto n = static_cast<std::int32_t>(std::min(c.WriteSize, data.size() - at));
        writer.WriteBuffer(data.data() + at, n);
      }
      EXPECT_EQ(writer.GetPosition(), static_cast<std::int64_t>(data.size()));
      if (c.ExplicitFinish) {
        writer.Finish();
        EXPECT_THROW(writer.WriteBuffer("x", 1), ECompressionError);
      }
    }
    const Bytes compressed = Contents(copy, 4);
    EXPECT_EQ(ZlibUncompress(compressed, data.size()), data);
    if (c.Size == 0) {
      // Header, an empty final block, the Adler-32 of nothing.
      EXPECT_EQ(compressed.size(), 8u);
    }
  }
}

// A destination that fills up, like memory running out under the copy.
class TFullStream final : public TStream {
 public:
  explicit TFullStream(std::int64_t room) : FRoom(room) {}
  std::int32_t Read(void*, std::int32_t) override { return 0; }
  std::int32_t Write(const void*, std::int32_t count) override {
    if (count > FRoom) throw EStreamError("Out of memory while expanding memory stream");
    FRoom -= count;
    return count;
  }
  std::int64_t Seek(std::int64_t, TSeekOrigin) override { return 0; }

 private:
  std::int64_t FRoom;
};

TEST(CompressionStream, IsWriteOnlyAndStaysBrokenAfterAFailedWrite) {
  {
    TMemoryStream copy;
    TCompressionStream writer(TCompressionLevel::clDefault, copy);
    char buffer[4];
    EXPECT_THROW(writer.Read(buffer, 4), ECompressionError);
    EXPECT_THROW(writer.Seek(0, TSeekOrigin::soBeginning), ECompressionError);
    EXPECT_THROW(writer.Seek(1, TSeekOrigin::soCurrent), ECompressionError);
  }

  // Hardly compressible input: far more output than the destination takes.
  // The chunks are deflated behind the writes, so dest's failure comes out
  // of a later write or of Finish; from then on the writer stays broken.
  Bytes noise(4 << 20);
  std::uint32_t state = 12345;
  for (auto& b : noise) b = static_cast<std::uint8_t>((state = state * 1664525u + 1013904223u) >> 24);
  TFullStream dest(100 * 1024);
  {
    TCompressionStream writer(TCompressionLevel::clDefault, dest);
    bool failed = false;
    {
      Bytes input = noise;  // gone before the writer: it must not be read again
      for (std::size_t at = 0; at < input.size() && !failed; at += 64 * 1024) {
        try {
          writer.WriteBuffer(input.data() + at, 64 * 1024);
        } catch (const EStreamError&) {
          failed = true;
        }
      }
    }
    if (!failed) {
      EXPECT_THROW(writer.Finish(), EStreamError);
    }
    EXPECT_THROW(writer.WriteBuffer(noise.data(), 10), ECompressionError);
    EXPECT_THROW(writer.Finish(), ECompressionError);
  }  // the destructor writes no trailer after the hole
}

// Reads of every size and forward skips, mixed, deliver the original bytes
// at the positions the reader reports, across chunk boundaries.
TEST(DecompressionStream, ReadsAndSkipsDeliverTheOriginalBytes) {
  const Bytes original = PatternBytes((5 << 20) / 2 + 333, 5);
  const Bytes compressed = ZlibCompress(original);

  struct TCase {
    const char* Name;
    std::int32_t ReadSize;
    std::int64_t SkipSize;  // after each read, 0: none
  };
  const std::vector<TCase> cases = {
      {"whole in one read", static_cast<std::int32_t>(original.size()) + 100, 0},
      {"odd small reads", 4093, 0},
      {"chunk-sized reads", 256 * 1024, 0},
      {"reads and skips", 1000, 300 * 1024 + 1},
      {"byte reads and long skips", 1, 700 * 1024},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto copy = std::make_unique<TMemoryStream>();
    copy->WriteBuffer(compressed.data(), static_cast<std::int32_t>(compressed.size()));
    TDecompressionStream reader(std::move(copy));
    reader.SetPosition(0);

    Bytes buffer(static_cast<std::size_t>(c.ReadSize));
    std::int64_t position = 0;
    bool mismatch = false;
    for (;;) {
      const std::int32_t got = reader.Read(buffer.data(), c.ReadSize);
      const auto expected = std::min<std::int64_t>(c.ReadSize, static_cast<std::int64_t>(original.size()) - position);
      ASSERT_EQ(got, expected) << "at " << position;
      mismatch |= !std::equal(buffer.begin(), buffer.begin() + got, original.begin() + position);
      position += got;
      ASSERT_EQ(reader.GetPosition(), position);
      if (got < c.ReadSize) break;
      if (c.SkipSize > 0) {
        if (position + c.SkipSize > static_cast<std::int64_t>(original.size())) {
          EXPECT_THROW(reader.Seek(c.SkipSize, TSeekOrigin::soCurrent), EDecompressionError);
          EXPECT_EQ(reader.GetPosition(), static_cast<std::int64_t>(original.size()));
          break;
        }
        position += c.SkipSize;
        ASSERT_EQ(reader.Seek(c.SkipSize, TSeekOrigin::soCurrent), position);
      }
    }
    EXPECT_FALSE(mismatch);
    EXPECT_EQ(reader.Read(buffer.data(), c.ReadSize), 0) << "after the end of the data";
  }
}

// A reader over a copy that holds more than the zlib stream starts where
// the copy stands, and leaves the copy just past the zlib data, however much
// it read ahead.
TEST(DecompressionStream, StartsWhereTheCopyStandsAndHandsBackUnusedInput) {
  const Bytes original = PatternBytes(100000, 9);
  const Bytes compressed = ZlibCompress(original);
  const Bytes prefix = {'P', 'R', 'E'};
  Bytes data = prefix;
  data.insert(data.end(), compressed.begin(), compressed.end());
  data.insert(data.end(), 1000, 'T');  // what follows the zlib stream in the copy

  test_streams::TTracedBytes::TTrace trace;
  {
    auto copy = std::make_unique<test_streams::TTracedBytes>(data, trace);
    copy->SetPosition(static_cast<std::int64_t>(prefix.size()));
    TDecompressionStream reader(std::move(copy));
    Bytes out(original.size() + 10);
    ASSERT_EQ(reader.Read(out.data(), static_cast<std::int32_t>(out.size())),
              static_cast<std::int32_t>(original.size()));
    out.resize(original.size());
    EXPECT_EQ(out, original);
  }
  EXPECT_EQ(trace.FinalPosition, static_cast<std::int64_t>(prefix.size() + compressed.size()));
}

}  // namespace
