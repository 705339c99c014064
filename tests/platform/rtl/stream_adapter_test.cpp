// What a plain file source and a compressed source answer through
// TStreamAdapter: one table of calls, each row run against both kinds, the
// compressed one also with restart points every 1000 bytes (so that the
// rows' positions fall on chunk boundaries and skips jump).

#include "platform/rtl/stream_adapter.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "platform/rtl/zlib_streams.h"
#include "tests/support/stream_test_files.h"

namespace {

using test_streams::PatternBytes;
using test_streams::TTempDir;
using test_streams::WriteFileBytes;

// Picks the source under test and the column of expected answers: Plain reads TRow::Plain, while
// both compressed kinds share TRow::Compressed. Restart points may therefore change how a skip is
// done but not what the caller sees.
enum class TKind { Plain, Compressed, CompressedWithRestartPoints };

// The compressed kind as the player builds it: the whole file deflated into
// memory, read back by a rewound decompressing reader.
std::unique_ptr<TStream> OpenSource(TKind kind, const std::string& path) {
  auto file = std::make_unique<TFileStream>(path);
  if (kind == TKind::Plain) return file;
  auto copy = std::make_unique<TMemoryStream>();
  // Stays default-constructed for TKind::Compressed, so that reader gets an index without anything
  // taken from the writer.
  TRestartIndex index;
  {
    // The writer refers to *copy, so this block ends its life before copy is moved into the reader
    // below.
    TChunkDeflater::TOptions options;
    // With 1000 bytes a chunk, a row that starts at 1000 sits exactly on the second chunk's first
    // byte, and the 40000-byte file ends on a boundary too.
    options.ChunkSize = 1000;
    options.Threads = 2;
    TCompressionStream writer(TCompressionLevel::clDefault, *copy, options);
    writer.CopyFrom(*file, 0);
    writer.Finish();
    // Taken after Finish, when all chunks have been written, and before the writer goes out of
    // scope.
    if (kind == TKind::CompressedWithRestartPoints) index = writer.RestartIndex();
  }
  auto reader = std::make_unique<TDecompressionStream>(std::move(copy), std::move(index));
  // Writing left the copy at its end, and a reader starts where its copy stands. Without this
  // rewind it would look for zlib data after the last compressed byte.
  reader->SetPosition(0);
  return reader;
}

TComPtr<IStream> Adapt(std::unique_ptr<TStream> stream) {
  return TComPtr<IStream>(new TStreamAdapter(std::move(stream)));
}

// Positions and counts are never negative, so -1 cannot be mistaken for an expected output.
constexpr std::int64_t kUnwritten = -1;
// Differs from every output the rows expect, 0 included, so a failing call that clears or sets its
// output is told apart from one that leaves it alone.
constexpr ULONGLONG kPositionSentinel = 0xDEADBEEFDEADBEEFull;
constexpr ULONG kCountSentinel = 0xDEADBEEFu;

// What one call must return and leave behind. Output is not compared in rows with a null output
// pointer; there Position alone shows what the call did.
struct TExpect {
  HRESULT Hr;
  std::int64_t Position;  // where the source is afterwards
  std::int64_t Output;    // new position or count read; kUnwritten: sentinel kept
};

enum class TCall { Seek, Read };

// One call and its expected answers. The fields marked Seek or Read matter only for that call;
// SeekRow and ReadRow fill the others with zeros.
struct TRow {
  const char* Name;
  std::size_t FileSize;
  std::int64_t Start;  // reached with a seek from the start before the call
  TCall Call;
  LONGLONG Offset;  // Seek
  DWORD Origin;     // Seek
  ULONG Count;      // Read
  bool NullBuffer;
  bool NullOutput;
  std::optional<TExpect> Plain;       // nullopt: the row cannot happen there
  std::optional<TExpect> Compressed;
};

constexpr std::size_t N = 40000;
// The adapter answers with this one code both for a seek the source cannot do and for a read into
// a null buffer.
constexpr HRESULT kBadPos = STG_E_INVALIDPOINTER;
// The first offset that no longer fits in 32 bits. Cut to 32 bits, k4G + 10 would become 10, a
// valid position in the file, so a truncated offset shows up as a wrong result.
constexpr LONGLONG k4G = 1LL << 32;

TRow SeekRow(const char* name, std::size_t size, std::int64_t start, LONGLONG offset, DWORD origin,
             std::optional<TExpect> plain, std::optional<TExpect> compressed, bool nullOutput = false) {
  return {name, size, start, TCall::Seek, offset, origin, 0, false, nullOutput, plain, compressed};
}
TRow ReadRow(const char* name, std::size_t size, std::int64_t start, ULONG count, std::optional<TExpect> plain,
             std::optional<TExpect> compressed, bool nullBuffer = false, bool nullOutput = false) {
  return {name, size, start, TCall::Read, 0, 0, count, nullBuffer, nullOutput, plain, compressed};
}

// The rows pin down where the kinds differ. A plain file may be placed anywhere from 0 up, even
// past its end. A compressed source can rewind to 0, move forward and tell its position. A skip
// past its end fails only after using up the data, so it is left at N; a backward or end-relative
// seek is refused before moving, so it stays at 1000. A seek from the start to the nonzero current
// position is refused as well.
const std::vector<TRow>& Rows() {
  static const std::vector<TRow> rows = {
      SeekRow("0 from start rewinds", N, 1000, 0, STREAM_SEEK_SET, TExpect{S_OK, 0, 0}, TExpect{S_OK, 0, 0}),
      SeekRow("forward from start", N, 0, 10000, STREAM_SEEK_SET, TExpect{S_OK, 10000, 10000},
              TExpect{S_OK, 10000, 10000}),
      SeekRow("from start to exactly the end", N, 0, N, STREAM_SEEK_SET, TExpect{S_OK, N, N}, TExpect{S_OK, N, N}),
      SeekRow("from start past the end", N, 0, 50000, STREAM_SEEK_SET, TExpect{S_OK, 50000, 50000},
              TExpect{kBadPos, N, kUnwritten}),
      SeekRow("from start beyond 4 GiB", N, 0, k4G + 10, STREAM_SEEK_SET, TExpect{S_OK, k4G + 10, k4G + 10},
              TExpect{kBadPos, N, kUnwritten}),
      SeekRow("from start to the current position", N, 1000, 1000, STREAM_SEEK_SET, TExpect{S_OK, 1000, 1000},
              TExpect{kBadPos, 1000, kUnwritten}),
      SeekRow("from start backwards", N, 1000, 500, STREAM_SEEK_SET, TExpect{S_OK, 500, 500},
              TExpect{kBadPos, 1000, kUnwritten}),
      SeekRow("from start before the first byte", N, 1000, -1, STREAM_SEEK_SET, TExpect{kBadPos, 1000, kUnwritten},
              TExpect{kBadPos, 1000, kUnwritten}),
      SeekRow("0 from current", N, 1000, 0, STREAM_SEEK_CUR, TExpect{S_OK, 1000, 1000}, TExpect{S_OK, 1000, 1000}),
      SeekRow("forward from current", N, 1000, 300, STREAM_SEEK_CUR, TExpect{S_OK, 1300, 1300},
              TExpect{S_OK, 1300, 1300}),
      SeekRow("forward from current past the end", N, 1000, 39001, STREAM_SEEK_CUR, TExpect{S_OK, 40001, 40001},
              TExpect{kBadPos, N, kUnwritten}),
      SeekRow("back from current", N, 1000, -300, STREAM_SEEK_CUR, TExpect{S_OK, 700, 700},
              TExpect{kBadPos, 1000, kUnwritten}),
      SeekRow("0 from end", N, 1000, 0, STREAM_SEEK_END, TExpect{S_OK, N, N}, TExpect{kBadPos, 1000, kUnwritten}),
      SeekRow("back from end", N, 1000, -100, STREAM_SEEK_END, TExpect{S_OK, N - 100, N - 100},
              TExpect{kBadPos, 1000, kUnwritten}),
      SeekRow("origin 3", N, 1000, 0, 3, TExpect{STG_E_INVALIDFUNCTION, 1000, kUnwritten},
              TExpect{STG_E_INVALIDFUNCTION, 1000, kUnwritten}),
      SeekRow("null position output", N, 1000, 300, STREAM_SEEK_CUR, TExpect{S_OK, 1300, 0}, TExpect{S_OK, 1300, 0},
              /*nullOutput=*/true),
      SeekRow("empty: 0 from current", 0, 0, 0, STREAM_SEEK_CUR, TExpect{S_OK, 0, 0}, TExpect{S_OK, 0, 0}),
      SeekRow("empty: forward from start", 0, 0, 5, STREAM_SEEK_SET, TExpect{S_OK, 5, 5},
              TExpect{kBadPos, 0, kUnwritten}),
      SeekRow("empty: 0 from end", 0, 0, 0, STREAM_SEEK_END, TExpect{S_OK, 0, 0}, TExpect{kBadPos, 0, kUnwritten}),
      ReadRow("empty: read", 0, 0, 100, TExpect{S_OK, 0, 0}, TExpect{S_OK, 0, 0}),
      ReadRow("read with n bytes left", N, 1000, 100, TExpect{S_OK, 1100, 100}, TExpect{S_OK, 1100, 100}),
      ReadRow("read 65536 of 40000", N, 0, 65536, TExpect{S_OK, N, N}, TExpect{S_OK, N, N}),
      ReadRow("read with fewer left", N, N - 50, 100, TExpect{S_OK, N, 50}, TExpect{S_OK, N, 50}),
      ReadRow("read at the end", N, N, 10, TExpect{S_OK, N, 0}, TExpect{S_OK, N, 0}),
      ReadRow("read past the end", N, 50000, 10, TExpect{S_OK, 50000, 0}, std::nullopt),
      ReadRow("read 0 bytes", N, 1000, 0, TExpect{S_OK, 1000, 0}, TExpect{S_OK, 1000, 0}),
      ReadRow("read into a null buffer", N, 1000, 10, TExpect{kBadPos, 1000, kUnwritten},
              TExpect{kBadPos, 1000, kUnwritten}, /*nullBuffer=*/true),
      ReadRow("null count output", N, 1000, 10, TExpect{S_OK, 1010, 0}, TExpect{S_OK, 1010, 0},
              /*nullBuffer=*/false, /*nullOutput=*/true),
  };
  return rows;
}

// Writes one full and one empty file for each test and computes the expected bytes from memory,
// not through the streams under test.
class StreamAdapterTable : public ::testing::TestWithParam<TKind> {
 protected:
  void SetUp() override {
    WriteFileBytes(FDir.File("full.bin"), FBytes);
    WriteFileBytes(FDir.File("empty.bin"), {});
  }
  // Size only chooses between the two files: 0 means empty and any other value the full N bytes. A
  // row with a third size would need a file of its own here and in PathFor.
  const std::vector<std::uint8_t>& Bytes(std::size_t size) const { return size ? FBytes : FEmpty; }
  std::string PathFor(std::size_t size) const { return FDir.File(size ? "full.bin" : "empty.bin"); }

  // The bytes at position in the file, as many as a read of count there gives.
  std::vector<std::uint8_t> Expected(std::size_t size, std::int64_t position, std::int64_t count) const {
    const auto& bytes = Bytes(size);
    // Positions at or past the end, such as 50000 or k4G + 10, give no bytes. The check must come
    // before the iterator arithmetic, which would leave the vector otherwise.
    if (position >= static_cast<std::int64_t>(bytes.size())) return {};
    // Cuts the range at the end of the file: position 39950 with count 100 would reach 40050, so
    // end becomes 40000 and 50 bytes remain.
    const auto end = std::min<std::int64_t>(static_cast<std::int64_t>(bytes.size()), position + count);
    return {bytes.begin() + position, bytes.begin() + end};
  }

  TTempDir FDir;
  // Member initialisers run before SetUp, so the pattern is ready when SetUp writes it to
  // full.bin.
  std::vector<std::uint8_t> FBytes = PatternBytes(N);
  std::vector<std::uint8_t> FEmpty;
};

// Each row opens a fresh source, moves it to Start, makes its one call, then asks for the position
// and reads on from there. No row depends on what an earlier one left behind.
TEST_P(StreamAdapterTable, EachCallAnswersAsItsSourceKindDoes) {
  const TKind kind = GetParam();
  for (const TRow& row : Rows()) {
    const std::optional<TExpect>& expect = kind == TKind::Plain ? row.Plain : row.Compressed;
    if (!expect) continue;
    SCOPED_TRACE(row.Name);
    TComPtr<IStream> stream = Adapt(OpenSource(kind, PathFor(row.FileSize)));

    ULONGLONG at = kPositionSentinel;
    // From a fresh source this is a rewind to 0 or a forward move, which the compressed kinds can
    // do as well. A wrong start would make the later checks meaningless, hence ASSERT.
    ASSERT_EQ(stream->Seek(row.Start, STREAM_SEEK_SET, &at), S_OK);
    ASSERT_EQ(at, static_cast<ULONGLONG>(row.Start));

    if (row.Call == TCall::Seek) {
      ULONGLONG position = kPositionSentinel;
      EXPECT_EQ(stream->Seek(row.Offset, row.Origin, row.NullOutput ? nullptr : &position), expect->Hr);
      if (!row.NullOutput) {
        // A failed seek must leave the caller's variable as it was.
        EXPECT_EQ(position, expect->Output == kUnwritten ? kPositionSentinel : static_cast<ULONGLONG>(expect->Output));
      }
    } else {
      // One byte more than asked for keeps data() non-null when Count is 0; an empty vector may
      // return null, and the row would then test a null buffer instead.
      std::vector<std::uint8_t> buffer(row.Count + 1, 0xA5);
      ULONG count = kCountSentinel;
      EXPECT_EQ(stream->Read(row.NullBuffer ? nullptr : buffer.data(), row.Count, row.NullOutput ? nullptr : &count),
                expect->Hr);
      if (!row.NullOutput) {
        EXPECT_EQ(count, expect->Output == kUnwritten ? kCountSentinel : static_cast<ULONG>(expect->Output));
        if (expect->Output != kUnwritten) {
          // An EXPECT above does not stop the test, so count may still be the sentinel here. The
          // bound keeps the resize from growing to gigabytes.
          buffer.resize(std::min<std::size_t>(count, row.Count));
          // The bytes must come from Start, where the source stood before the call.
          EXPECT_EQ(buffer, Expected(row.FileSize, row.Start, expect->Output));
        }
      }
    }

    // The reported position is where the bytes really come from.
    ULONGLONG position = kPositionSentinel;
    // Moving by 0 from the current position only queries it, and must work after a failed call
    // too.
    ASSERT_EQ(stream->Seek(0, STREAM_SEEK_CUR, &position), S_OK);
    EXPECT_EQ(position, static_cast<ULONGLONG>(expect->Position));
    std::vector<std::uint8_t> next(16);
    ULONG got = kCountSentinel;
    ASSERT_EQ(stream->Read(next.data(), 16, &got), S_OK);
    next.resize(std::min<ULONG>(got, 16));
    // At or past the end both sides are empty; elsewhere 16 bytes must match. A position that is
    // reported correctly but not really reached fails here.
    EXPECT_EQ(next, Expected(row.FileSize, expect->Position, 16));
  }
}

INSTANTIATE_TEST_SUITE_P(BothKinds, StreamAdapterTable,
                         ::testing::Values(TKind::Plain, TKind::Compressed, TKind::CompressedWithRestartPoints),
                         [](const auto& info) {
                           // GoogleTest puts this text in the test's name, so each kind needs a
                           // distinct one made of letters and digits.
                           return info.param == TKind::Plain        ? "Plain"
                                  : info.param == TKind::Compressed ? "Compressed"
                                                                    : "CompressedWithRestartPoints";
                         });

// A damaged or cut-short copy: every read fails with STG_E_READFAULT (never
// a success with a short count, which would read as the end of the data),
// again after a rewind, every byte served before the failure is what zlib's
// one-shot inflate makes of the same bytes, and a skip across the damage
// fails; nothing spins.
TEST(StreamAdapterDamagedData, ReadsFailAndSkipsFail) {
  // 1 MiB is exactly sixteen reads of 64 KiB, the buffer size used below.
  const std::vector<std::uint8_t> original = PatternBytes(1 << 20, 7);
  TMemoryStream good;
  {
    // No Finish here: the destructor ends the stream at the closing brace, so good is complete
    // before its bytes are copied.
    TCompressionStream writer(TCompressionLevel::clDefault, good);
    writer.WriteBuffer(original.data(), static_cast<std::int32_t>(original.size()));
  }
  const auto* base = static_cast<const std::uint8_t*>(good.Memory());
  const std::vector<std::uint8_t> compressed(base, base + good.GetSize());
  // Above 300 KiB, the byte flipped at three quarters lies more than 225 KiB into the input.
  ASSERT_GT(compressed.size(), 300u * 1024) << "the damage should lie beyond the first input chunk";

  struct TDamage {
    const char* Name;
    std::vector<std::uint8_t> Bytes;
  };
  // Works on a copy, so each case has a single fault. XOR with 0xFF inverts all eight bits, so the
  // byte is sure to change.
  auto flipped = [&](std::size_t at) {
    auto bytes = compressed;
    bytes[at] ^= 0xFF;
    return bytes;
  };
  // A zlib stream opens with a two-byte header and closes with an Adler-32 checksum. Flipping the
  // last byte therefore leaves all the data decodable and only the final check wrong.
  const std::vector<TDamage> cases = {
      {"flipped byte past the first chunk", flipped(compressed.size() * 3 / 4)},
      {"wrong checksum", flipped(compressed.size() - 1)},
      {"bad header", flipped(0)},
      {"cut in half", {compressed.begin(), compressed.begin() + compressed.size() / 2}},
      {"header only", {compressed.begin(), compressed.begin() + 2}},
      {"nothing", {}},
  };
  for (const TDamage& damage : cases) {
    SCOPED_TRACE(damage.Name);
    // Damage inside the deflate data may inflate to wrong bytes before zlib
    // notices (at the latest at the checksum); the reference is zlib's own
    // reading of the damaged copy.
    std::vector<std::uint8_t> reference(original.size() + 1);
    // Goes in as the room in reference and comes back as the number of bytes zlib produced, also
    // when it fails.
    uLongf made = reference.size();
    uLong taken = damage.Bytes.size();
    EXPECT_NE(uncompress2(reference.data(), &made, damage.Bytes.data(), &taken), Z_OK);
    // From here the length of reference is the limit on what the adapter may serve before it
    // fails.
    reference.resize(made);
    auto copy = std::make_unique<TMemoryStream>();
    copy->WriteBuffer(damage.Bytes.data(), static_cast<std::int32_t>(damage.Bytes.size()));
    auto reader = std::make_unique<TDecompressionStream>(std::move(copy));
    reader->SetPosition(0);
    TComPtr<IStream> stream = Adapt(std::move(reader));

    // The second pass starts from the rewind at the end of the first and must fail in the same
    // way, so an earlier error may neither stick to the data nor be forgotten.
    for (int pass = 0; pass < 2; ++pass) {
      std::vector<std::uint8_t> buffer(64 * 1024);
      HRESULT hr = S_OK;
      ULONG count = 0;
      std::size_t served = 0;
      // The data holds 16 such reads; a reader that never fails runs out of them.
      for (int i = 0; i < 20 && hr == S_OK; ++i) {
        // Reset before each read: if the adapter left count unwritten, the bound check below would
        // catch it.
        count = kCountSentinel;
        hr = stream->Read(buffer.data(), static_cast<ULONG>(buffer.size()), &count);
        ASSERT_LE(count, buffer.size());
        // Must precede the comparison, which would otherwise run past the end of reference.
        ASSERT_LE(served + count, reference.size());
        ASSERT_TRUE(std::equal(buffer.begin(), buffer.begin() + count, reference.begin() + static_cast<long>(served)));
        served += count;
        if (hr == S_OK) {
          ASSERT_EQ(count, buffer.size()) << "a short read of damaged data passes for its end";
        }
      }
      EXPECT_EQ(hr, STG_E_READFAULT);
      // The failing read may still deliver the good bytes before the damage, but it has to report
      // fewer than asked.
      EXPECT_LT(count, buffer.size());
      // Reading on after the failure gives the same error and no further bytes.
      EXPECT_EQ(stream->Read(buffer.data(), static_cast<ULONG>(buffer.size()), &count), STG_E_READFAULT);
      EXPECT_EQ(count, 0u);
      ASSERT_EQ(stream->Seek(0, STREAM_SEEK_SET, nullptr), S_OK);
    }
    // The rewind above left the source at 0, so this skip has to cross all the data. It ends
    // exactly at the original size, and even then a wrong checksum alone must make it fail.
    EXPECT_EQ(stream->Seek(static_cast<LONGLONG>(original.size()), STREAM_SEEK_SET, nullptr), kBadPos);
  }

  // Without the adapter the same failure is an EDecompressionError.
  auto copy = std::make_unique<TMemoryStream>();
  copy->WriteBuffer(compressed.data(), static_cast<std::int32_t>(compressed.size() / 2));
  TDecompressionStream reader(std::move(copy));
  reader.SetPosition(0);
  std::vector<std::uint8_t> all(original.size());
  // Half the input cannot fill the whole buffer; the reader throws instead of returning a short
  // count.
  EXPECT_THROW(reader.Read(all.data(), static_cast<std::int32_t>(all.size())), EDecompressionError);
}

// A stream that hands over less than asked before its end (at most 64 KiB a
// call here): the adapter reads on, so a short count still means the end.
TEST(StreamAdapterShortReads, PartialCountsAddUpToTheWholeRead) {
  class TChunkedStream final : public TStream {
   public:
    explicit TChunkedStream(std::vector<std::uint8_t> bytes) : FBytes(std::move(bytes)) {}
    std::int32_t Read(void* buffer, std::int32_t count) override {
      // Hands out what is left, but no more than count or 65536 and never less than 0. At position
      // 262144 of 300000, 37856 bytes are left, so a request for 262144 gets 37856.
      const auto n = static_cast<std::int32_t>(
          std::clamp<std::int64_t>(static_cast<std::int64_t>(FBytes.size()) - FPosition, 0, std::min(count, 65536)));
      std::copy_n(FBytes.begin() + FPosition, n, static_cast<std::uint8_t*>(buffer));
      FPosition += n;
      return n;
    }
    std::int32_t Write(const void*, std::int32_t) override { throw EWriteError("read-only"); }
    std::int64_t Seek(std::int64_t offset, TSeekOrigin) override { return FPosition = offset; }

   private:
    std::vector<std::uint8_t> FBytes;
    std::int64_t FPosition = 0;
  };
  // Larger than the 262144-byte buffer, so the first read can be filled and the second cannot.
  const std::vector<std::uint8_t> original = PatternBytes(300000, 3);
  TComPtr<IStream> stream = Adapt(std::make_unique<TChunkedStream>(original));
  std::vector<std::uint8_t> buffer(256 * 1024);
  ULONG count = 0;
  // 262144 is four times 65536, so the adapter has to call the source at least four times to fill
  // this one read.
  ASSERT_EQ(stream->Read(buffer.data(), static_cast<ULONG>(buffer.size()), &count), S_OK);
  ASSERT_EQ(count, buffer.size());
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), original.begin()));
  ASSERT_EQ(stream->Read(buffer.data(), static_cast<ULONG>(buffer.size()), &count), S_OK);
  // 300000 - 262144 = 37856: this time the count is short because the data has ended.
  EXPECT_EQ(count, original.size() - buffer.size());
  // The second read must continue at 262144, with nothing lost or repeated between the two.
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + count, original.begin() + static_cast<long>(buffer.size())));
}

}  // namespace
