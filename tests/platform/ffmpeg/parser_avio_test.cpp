// TParserAVIO against the real reader engine over corpus files, plain and
// compressed: what FFmpeg reads through it is the file, byte for byte, read
// ahead or directly, up to the end; its callbacks answer FFmpeg's codes (the
// end, a failure, an interrupt, the seeks). The read policy itself is
// TPullReader's, tested over a scripted reader in the framework's tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <thread>

#include "platform/dshow/errors.h"
#include "platform/ffmpeg/parser_avio.h"
#include "platform/framework/mem_allocator.h"
#include "tests/platform/ffmpeg/parser_test_support.h"

namespace {

// Small blocks so that the corpus files span many of them, read ahead only.
constexpr TParserAVIO::TOptions kSmallBlocks{{4096, 4, 1, 0}, 1024};
// The same, requested four at a time.
constexpr TParserAVIO::TOptions kSmallBatches{{4096, 4, 4, 0}, 1024};
// Direct reads while the source gives 1 GB/s or more (spans of 16 KiB).
constexpr TParserAVIO::TOptions kDirect{{4096, 4, 1, 1e9}, 1024};

class ParserAvioTest : public ::testing::TestWithParam<bool> {
 protected:
  static void SetUpTestSuite() { RegisterMemoryAllocator(); }
  bool Compressed() const { return GetParam(); }
};

// Reads size bytes at position through FFmpeg's AVIO layer; returns what
// avio_read returned.
int ReadAt(AVIOContext* io, std::int64_t position, std::vector<BYTE>& out, int size) {
  if (avio_seek(io, position, SEEK_SET) != position) return -1;
  out.assign(static_cast<std::size_t>(size), 0);
  const int got = avio_read(io, out.data(), size);
  out.resize(static_cast<std::size_t>(std::max(got, 0)));
  return got;
}

std::vector<BYTE> Slice(const std::vector<BYTE>& bytes, std::size_t from, std::size_t count) {
  from = std::min(from, bytes.size());
  count = std::min(count, bytes.size() - from);
  return std::vector<BYTE>(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                           bytes.begin() + static_cast<std::ptrdiff_t>(from + count));
}

// A clock that moves on by step nanoseconds whenever it is read, so that
// every direct read seems to take step (a slow source: read ahead after two
// spans).
TPullReader::TClock SteppingClock(std::int64_t step) {
  return [now = std::make_shared<std::int64_t>(0), step] { return *now += step; };
}

TEST_P(ParserAvioTest, SequentialReadServesTheFileAndEndsWithEof) {
  struct TRow {
    const char* Name;
    TParserAVIO::TOptions Options;
    std::int64_t Step;  // nanoseconds a direct read seems to take; 0: the steady clock
  };
  const TRow rows[] = {{"clip.mpg", kSmallBlocks, 0},  {"clip.mp4", kSmallBlocks, 0},
                       {"tone.wav", kSmallBlocks, 0},  {"clip.mpg", kSmallBatches, 0},
                       {"clip.mp4", kSmallBatches, 0}, {"clip.mpg", kDirect, 1},
                       {"clip.mp4", kDirect, 1'000'000}};
  for (const TRow& row : rows) {
    SCOPED_TRACE(std::string(row.Name) + ", batches of " + std::to_string(row.Options.Reader.RequestBatch) +
                 ", direct at " + std::to_string(row.Options.Reader.DirectBytesPerSecond) + " B/s, step " +
                 std::to_string(row.Step));
    const std::vector<BYTE> file = ReadFileBytes(MediaPath(row.Name));
    TComPtr<TRecordingReader> reader(new TRecordingReader(MakeFileReader(MediaPath(row.Name), Compressed()).Get()));
    std::unique_ptr<TParserAVIO> io = row.Step > 0
                                          ? std::make_unique<TParserAVIO>(reader.Get(), row.Options, SteppingClock(row.Step))
                                          : std::make_unique<TParserAVIO>(reader.Get(), row.Options);
    ASSERT_EQ(io->Open(), S_OK);
    EXPECT_EQ(avio_size(io->Context()), static_cast<std::int64_t>(file.size()));

    std::vector<BYTE> served, chunk(10007);
    for (;;) {
      const int got = avio_read(io->Context(), chunk.data(), static_cast<int>(chunk.size()));
      if (got <= 0) {
        EXPECT_EQ(got, AVERROR_EOF);
        break;
      }
      served.insert(served.end(), chunk.begin(), chunk.begin() + got);
    }
    EXPECT_TRUE(served == file) << "served " << served.size() << " of " << file.size() << " bytes";
    // The callback itself: at the end it reports EOF, never 0.
    std::uint8_t byte = 0;
    EXPECT_EQ(io->Context()->read_packet(io->Context()->opaque, &byte, 1), AVERROR_EOF);
    EXPECT_EQ(io->LastError(), S_OK);
    // Read ahead (requests) or directly (synchronous reads) as the row says.
    const TRecordingReader::TRecords records = reader->Records();
    EXPECT_EQ(records.Requests.empty(), row.Options.Reader.DirectBytesPerSecond > 0 && row.Step == 1);
    EXPECT_EQ(records.SyncReads.empty(), row.Options.Reader.DirectBytesPerSecond == 0);
  }
}

// FFmpeg's seeks through its own buffer, near and far, back and forth (a
// forward-only source restarts for the steps back): the bytes are the file's
// wherever they land.
TEST_P(ParserAvioTest, SeeksServeTheFileWhereverTheyLand) {
  const std::vector<BYTE> file = ReadFileBytes(MediaPath("clip.mpg"));
  ASSERT_GT(file.size(), 100000u);
  const auto size = static_cast<std::int64_t>(file.size());
  for (const TParserAVIO::TOptions& options : {kSmallBlocks, kDirect}) {
    SCOPED_TRACE(options.Reader.DirectBytesPerSecond > 0 ? "direct" : "read-ahead");
    TComPtr<IAsyncReader> reader = MakeFileReader(MediaPath("clip.mpg"), Compressed());
    TParserAVIO io(reader.Get(), options);
    ASSERT_EQ(io.Open(), S_OK);
    std::vector<BYTE> got;
    for (const auto& [at, count] : {std::pair<std::int64_t, int>{0, 6000}, {size - 3000, 1000}, {6000, 2000},
                                    {size / 2 + 123, 30000}, {100, 50}, {size - 10, 10}}) {
      SCOPED_TRACE(std::to_string(count) + " bytes at " + std::to_string(at));
      ASSERT_EQ(ReadAt(io.Context(), at, got, count), count);
      EXPECT_TRUE(got == Slice(file, static_cast<std::size_t>(at), static_cast<std::size_t>(count)));
    }
    // Past the end: nothing, and the end.
    EXPECT_EQ(ReadAt(io.Context(), size - 10, got, 100), 10);
    EXPECT_EQ(avio_read(io.Context(), got.data(), 1), AVERROR_EOF);
  }
}

// The seek callback answers every whence FFmpeg uses; positioning is lazy,
// so the read after it lands where the seek said.
TEST_P(ParserAvioTest, SeekCallbackAnswersEveryWhence) {
  const std::vector<BYTE> file = ReadFileBytes(MediaPath("clip.mpg"));
  const auto size = static_cast<std::int64_t>(file.size());
  TComPtr<IAsyncReader> reader = MakeFileReader(MediaPath("clip.mpg"), Compressed());
  TParserAVIO io(reader.Get(), kSmallBlocks);
  ASSERT_EQ(io.Open(), S_OK);
  AVIOContext* ctx = io.Context();
  struct TRow {
    std::int64_t Offset;
    int Whence;
    std::int64_t Answer;  // also where the next read starts, when >= 0
  };
  const TRow rows[] = {{0, AVSEEK_SIZE, size},           {100, SEEK_SET, 100},
                       {50, SEEK_CUR, 150},              {-10, SEEK_END, size - 10},
                       {2000, SEEK_SET | AVSEEK_FORCE, 2000}, {-1, SEEK_SET, AVERROR(EINVAL)},
                       {-size - 1, SEEK_END, AVERROR(EINVAL)}, {0, 7, AVERROR(EINVAL)}};
  for (const TRow& row : rows) {
    SCOPED_TRACE(std::to_string(row.Offset) + ", whence " + std::to_string(row.Whence));
    ASSERT_EQ(ctx->seek(ctx->opaque, 0, SEEK_SET), 0);
    if (row.Whence == SEEK_CUR) {
      ASSERT_EQ(ctx->seek(ctx->opaque, 100, SEEK_SET), 100);
    }
    EXPECT_EQ(ctx->seek(ctx->opaque, row.Offset, row.Whence), row.Answer);
    if (row.Answer < 0 || (row.Whence & AVSEEK_SIZE)) continue;
    std::uint8_t bytes[8] = {};
    const int count = static_cast<int>(std::min<std::int64_t>(8, size - row.Answer));
    ASSERT_EQ(ctx->read_packet(ctx->opaque, bytes, 8), count);
    EXPECT_TRUE(std::vector<BYTE>(bytes, bytes + count) ==
                Slice(file, static_cast<std::size_t>(row.Answer), static_cast<std::size_t>(count)));
  }
  std::uint8_t byte = 0;
  EXPECT_EQ(ctx->read_packet(ctx->opaque, &byte, 0), AVERROR(EINVAL));
  EXPECT_EQ(io.LastError(), S_OK);
}

TEST_P(ParserAvioTest, LengthLongerThanTheStreamShrinksToTheRealEnd) {
  // The engine is told a length beyond the file: the last block comes back
  // short, and the reader must neither lose its bytes nor invent more.
  const std::vector<BYTE> file = ReadFileBytes(MediaPath("tone.mp3"));
  TComPtr<IAsyncReader> engine =
      MakeFileReader(MediaPath("tone.mp3"), Compressed(), static_cast<LONGLONG>(file.size()) + 5000);
  TParserAVIO io(engine.Get(), kSmallBlocks);
  ASSERT_EQ(io.Open(), S_OK);
  std::vector<BYTE> served, chunk(7000);
  for (int got; (got = avio_read(io.Context(), chunk.data(), 7000)) > 0;)
    served.insert(served.end(), chunk.begin(), chunk.begin() + got);
  EXPECT_TRUE(served == file) << served.size() << " vs " << file.size();
  EXPECT_EQ(io.Length(), static_cast<LONGLONG>(file.size()));
}

INSTANTIATE_TEST_SUITE_P(PlainAndCompressed, ParserAvioTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Compressed" : "Plain"; });

class ParserAvioFailureTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { RegisterMemoryAllocator(); }
};

TEST_F(ParserAvioFailureTest, FailedReadsReturnAnErrorAndKeepTheReaderCode) {
  struct TRow {
    const char* Name;
    TParserAVIO::TOptions Options;
    bool ProbeFirst;
  };
  for (const TRow& row : {TRow{"read-ahead", kSmallBlocks, false}, TRow{"out of line", kSmallBlocks, true},
                          TRow{"direct", kDirect, false}}) {
    SCOPED_TRACE(row.Name);
    const bool probeFirst = row.ProbeFirst;
    TComPtr<TRecordingReader> reader(new TRecordingReader(MakeFileReader(MediaPath("clip.mpg"), false).Get()));
    reader->SetFailFrom(20000);
    TParserAVIO io(reader.Get(), row.Options);
    ASSERT_EQ(io.Open(), S_OK);
    std::uint8_t buffer[4096];
    AVIOContext* ctx = io.Context();
    if (probeFirst) {
      // Start the window, then read out of line inside the failing range.
      ASSERT_GT(ctx->read_packet(ctx->opaque, buffer, 100), 0);
      ASSERT_EQ(ctx->seek(ctx->opaque, 90000, SEEK_SET), 90000);
    }
    int result = 1;
    for (int i = 0; i < 100 && result > 0; ++i) result = ctx->read_packet(ctx->opaque, buffer, sizeof buffer);
    EXPECT_EQ(result, AVERROR(EIO)) << "a failure is neither the end of the data nor an interrupt";
    EXPECT_EQ(io.LastError(), reader->FailWith);
    // The failure sticks, wherever FFmpeg reads next.
    ASSERT_EQ(ctx->seek(ctx->opaque, 0, SEEK_SET), 0);
    EXPECT_EQ(ctx->read_packet(ctx->opaque, buffer, sizeof buffer), AVERROR(EIO));
  }
}

TEST_F(ParserAvioFailureTest, InterruptEndsABlockedReadAndResumeReadsAgain) {
  const std::vector<BYTE> file = ReadFileBytes(MediaPath("clip.mpg"));
  TComPtr<TRecordingReader> reader(new TRecordingReader(MakeFileReader(MediaPath("clip.mpg"), false).Get()));
  reader->HoldCompletions();
  TParserAVIO io(reader.Get(), kSmallBlocks);
  ASSERT_EQ(io.Open(), S_OK);
  AVIOContext* ctx = io.Context();

  int blockedResult = 0;
  std::thread demux([&] {
    std::uint8_t buffer[512];
    blockedResult = avio_read(ctx, buffer, sizeof buffer);
  });
  ASSERT_TRUE(reader->WaitUntilHeld(10000));
  const AVIOInterruptCB interrupt = io.InterruptCallback();
  EXPECT_EQ(interrupt.callback(interrupt.opaque), 0);
  io.Interrupt();
  demux.join();
  EXPECT_EQ(blockedResult, AVERROR_EXIT);
  EXPECT_NE(interrupt.callback(interrupt.opaque), 0);
  EXPECT_EQ(ctx->error, AVERROR_EXIT) << "FFmpeg keeps the interrupted read's failure";

  io.Resume();
  EXPECT_EQ(ctx->error, 0) << "the context is no longer marked as failed";
  EXPECT_EQ(ctx->eof_reached, 0);
  EXPECT_EQ(reader->Records().OutstandingAtEndFlush, 0) << "every cancelled sample is collected before EndFlush";
  EXPECT_EQ(interrupt.callback(interrupt.opaque), 0);
  // Reading works again, from a fresh window.
  std::vector<BYTE> got;
  ASSERT_EQ(ReadAt(ctx, 70000, got, 300), 300);
  EXPECT_TRUE(got == Slice(file, 70000, 300));
}

}  // namespace
