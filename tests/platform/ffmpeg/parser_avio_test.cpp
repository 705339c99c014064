// TAsyncReaderIO against the real reader engine over corpus files, plain
// and compressed: what FFmpeg reads through it is the file, byte for byte,
// across read-ahead, far jumps and the end; failures surface as codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <utility>
#include <thread>

#include "platform/dshow/errors.h"
#include "platform/ffmpeg/parser_avio.h"
#include "platform/framework/mem_allocator.h"
#include "tests/platform/ffmpeg/parser_test_support.h"

namespace {

// Small blocks so that the corpus files span many of them, read ahead only.
constexpr TAsyncReaderIO::TOptions kSmallBlocks{4096, 4, 1024, 1, 0};
// The same, requested four at a time: the whole window in one batch, so the
// reader also reaches the window's end before the next batch goes out.
constexpr TAsyncReaderIO::TOptions kSmallBatches{4096, 4, 1024, 4, 0};
// Direct reads while the source gives 1 GB/s or more (spans of 16 KiB).
constexpr TAsyncReaderIO::TOptions kDirect{4096, 4, 1024, 1, 1e9};

// A clock that moves on by step nanoseconds whenever it is read, so that
// every direct read seems to take step.
TAsyncReaderIO::TClock SteppingClock(std::int64_t step) {
  return [now = std::make_shared<std::int64_t>(0), step] { return *now += step; };
}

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

TEST_P(ParserAvioTest, SequentialReadServesTheFileAndEndsWithEof) {
  for (const auto& [name, options] : {std::pair{"clip.mpg", kSmallBlocks}, std::pair{"clip.mp4", kSmallBlocks},
                                      std::pair{"tone.wav", kSmallBlocks}, std::pair{"clip.mpg", kSmallBatches},
                                      std::pair{"clip.mp4", kSmallBatches}}) {
    SCOPED_TRACE(std::string(name) + ", batches of " + std::to_string(options.RequestBatch));
    const std::vector<BYTE> file = ReadFileBytes(MediaPath(name));
    TComPtr<TRecordingReader> reader(new TRecordingReader(MakeFileReader(MediaPath(name), Compressed()).Get()));
    TAsyncReaderIO io(reader.Get(), options);
    ASSERT_EQ(io.Open(), S_OK);
    EXPECT_EQ(avio_size(io.Context()), static_cast<std::int64_t>(file.size()));

    std::vector<BYTE> served, chunk(10007);
    for (;;) {
      const int got = avio_read(io.Context(), chunk.data(), static_cast<int>(chunk.size()));
      if (got <= 0) {
        EXPECT_EQ(got, AVERROR_EOF);
        break;
      }
      served.insert(served.end(), chunk.begin(), chunk.begin() + got);
    }
    EXPECT_TRUE(served == file) << "served " << served.size() << " of " << file.size() << " bytes";
    // The callback itself: at the end it reports EOF, never 0.
    std::uint8_t byte = 0;
    EXPECT_EQ(io.Context()->read_packet(io.Context()->opaque, &byte, 1), AVERROR_EOF);

    const TRecordingReader::TRecords records = reader->Records();
    // Served by read-ahead: one request per block, no synchronous reads and
    // no flushes for a straight read.
    EXPECT_EQ(records.Requests.size(), (file.size() + 4095) / 4096);
    EXPECT_TRUE(records.SyncReads.empty());
    EXPECT_EQ(records.BeginFlushes, 0);
  }
}

// A source that keeps up is read synchronously into FFmpeg's buffer; one
// that proves slow over a span is read ahead from then on, and a seek out of
// the window measures afresh.
TEST_P(ParserAvioTest, DirectReadsWhileTheSourceKeepsUpThenReadAhead) {
  const std::vector<BYTE> file = ReadFileBytes(MediaPath("clip.mpg"));
  struct TRow {
    const char* Name;
    std::int64_t Step;  // nanoseconds each direct read seems to take
    bool ReadsAhead;
  };
  for (const TRow& row : {TRow{"fast", 1, false}, TRow{"slow", 1'000'000, true}}) {
    SCOPED_TRACE(row.Name);
    TComPtr<TRecordingReader> reader(new TRecordingReader(MakeFileReader(MediaPath("clip.mpg"), Compressed()).Get()));
    TAsyncReaderIO io(reader.Get(), kDirect, SteppingClock(row.Step));
    ASSERT_EQ(io.Open(), S_OK);
    std::vector<BYTE> served, chunk(3001);
    for (int got; (got = avio_read(io.Context(), chunk.data(), static_cast<int>(chunk.size()))) > 0;)
      served.insert(served.end(), chunk.begin(), chunk.begin() + got);
    EXPECT_TRUE(served == file) << "served " << served.size() << " of " << file.size() << " bytes";
    TRecordingReader::TRecords records = reader->Records();
    EXPECT_EQ(records.BeginFlushes, 0);
    EXPECT_EQ(records.SyncReadsWhileQueued, 0);
    if (!row.ReadsAhead) {
      EXPECT_TRUE(records.Requests.empty());
      continue;
    }
    // Two spans of 16 KiB read directly, then blocks from there on.
    ASSERT_FALSE(records.Requests.empty());
    EXPECT_GE(records.Requests.front(), 32768);
    EXPECT_LT(records.Requests.front(), 32768 + 4096);
    LONGLONG direct = 0;
    for (const auto& read : records.SyncReads) direct += read.second;
    EXPECT_LT(direct, 32768 + 4096);

    // A jump out of the window: direct again until that span is judged, so
    // more than a block is read there without a request.
    const std::size_t requests = records.Requests.size();
    std::vector<BYTE> got;
    ASSERT_EQ(ReadAt(io.Context(), 5000, got, 3000), 3000);
    for (int i = 0; i < 3; ++i) {
      std::vector<BYTE> more(3000);
      ASSERT_EQ(avio_read(io.Context(), more.data(), 3000), 3000);
      got.insert(got.end(), more.begin(), more.end());
    }
    EXPECT_TRUE(got == Slice(file, 5000, 12000));
    records = reader->Records();
    EXPECT_EQ(records.Requests.size(), requests);
    EXPECT_EQ(records.SyncReads.back().first, 5000 + 9000);
  }
}

TEST_P(ParserAvioTest, FarProbeLeavesTheWindowAndStreamingElsewhereMovesIt) {
  const std::vector<BYTE> file = ReadFileBytes(MediaPath("clip.mpg"));
  ASSERT_GT(file.size(), 100000u);
  TComPtr<TRecordingReader> reader(new TRecordingReader(MakeFileReader(MediaPath("clip.mpg"), Compressed()).Get()));
  TAsyncReaderIO io(reader.Get(), kSmallBlocks);
  ASSERT_EQ(io.Open(), S_OK);
  std::vector<BYTE> got;

  ASSERT_EQ(ReadAt(io.Context(), 0, got, 6000), 6000);
  EXPECT_TRUE(got == Slice(file, 0, 6000));
  // A probe near the end: read out of line, the window stays.
  const std::int64_t tail = static_cast<std::int64_t>(file.size()) - 3000;
  ASSERT_EQ(ReadAt(io.Context(), tail, got, 1000), 1000);
  EXPECT_TRUE(got == Slice(file, static_cast<std::size_t>(tail), 1000));
  EXPECT_EQ(reader->Records().BeginFlushes, 0);
  EXPECT_FALSE(reader->Records().SyncReads.empty());

  // Back where it was: still served from the window.
  const std::size_t requestsBefore = reader->Records().Requests.size();
  ASSERT_EQ(ReadAt(io.Context(), 6000, got, 2000), 2000);
  EXPECT_TRUE(got == Slice(file, 6000, 2000));
  EXPECT_EQ(reader->Records().BeginFlushes, 0);

  // Streaming from the middle for more than a block: the window moves there.
  // The read-ahead was collected before the first read out of line, so
  // nothing is left to cancel: no flush.
  const std::int64_t middle = static_cast<std::int64_t>(file.size()) / 2 + 123;
  ASSERT_EQ(ReadAt(io.Context(), middle, got, 10000), 10000);
  EXPECT_TRUE(got == Slice(file, static_cast<std::size_t>(middle), 10000));
  EXPECT_EQ(reader->Records().BeginFlushes, 0) << "one long read alone does not move the window";
  for (std::size_t offset = 10000; offset < 30000; offset += 10000) {
    std::vector<BYTE> more(10000);
    ASSERT_EQ(avio_read(io.Context(), more.data(), 10000), 10000);
    EXPECT_TRUE(more == Slice(file, static_cast<std::size_t>(middle) + offset, 10000));
  }
  const TRecordingReader::TRecords records = reader->Records();
  EXPECT_EQ(records.BeginFlushes, 0);
  EXPECT_EQ(records.SyncReadsWhileQueued, 0) << "a queued read could run between the reads out of line";
  EXPECT_GT(records.Requests.size(), requestsBefore);
  EXPECT_EQ(records.Requests.back() % 4096, 0) << "blocks are aligned";

  // The end of the file through the moved window.
  ASSERT_EQ(ReadAt(io.Context(), static_cast<std::int64_t>(file.size()) - 10, got, 100), 10);
  EXPECT_TRUE(got == Slice(file, file.size() - 10, 10));
}

TEST_P(ParserAvioTest, LengthLongerThanTheStreamShrinksToTheRealEnd) {
  // The engine is told a length beyond the file: the last block comes back
  // short, and the reader must neither lose its bytes nor invent more.
  const std::vector<BYTE> file = ReadFileBytes(MediaPath("tone.mp3"));
  TComPtr<IAsyncReader> engine =
      MakeFileReader(MediaPath("tone.mp3"), Compressed(), static_cast<LONGLONG>(file.size()) + 5000);
  TAsyncReaderIO io(engine.Get(), kSmallBlocks);
  ASSERT_EQ(io.Open(), S_OK);
  std::vector<BYTE> served, chunk(7000);
  for (int got; (got = avio_read(io.Context(), chunk.data(), 7000)) > 0;)
    served.insert(served.end(), chunk.begin(), chunk.begin() + got);
  EXPECT_TRUE(served == file) << served.size() << " vs " << file.size();
  EXPECT_EQ(io.Length(), static_cast<LONGLONG>(file.size()));
}

// Reads that come back short or failing, as the reader's answers can be:
// whatever the demuxer gets is the file's own bytes, a failure is an error
// (never the end of the data) and leaves the length alone, and only a short
// read that the bytes before it confirm ends the data early.
TEST_P(ParserAvioTest, ShortAndFailedReadsNeverServeBytesThatWereNotRead) {
  const std::vector<BYTE> file = ReadFileBytes(MediaPath("clip.mpg"));
  const auto size = static_cast<LONGLONG>(file.size());
  constexpr LONGLONG kAt = 40000;  // inside a block, away from its start
  constexpr HRESULT kFailure = MakeHResult(0x8007001F);
  // Both ways of reading: ahead and direct (every read then synchronous).
  for (const TAsyncReaderIO::TOptions& options : {kSmallBlocks, kDirect}) {
    SCOPED_TRACE(options.DirectBytesPerSecond > 0 ? "direct" : "read-ahead");
    struct TRow {
      const char* Name;
      TRecordingReader::TAnswer Answer;
      HRESULT Ends;           // AVERROR_EOF: a clean end; else the error LastError keeps
      LONGLONG ServedAtMost;  // bytes served before the end or the error
      LONGLONG LengthAfter;
    };
    const TRow rows[] = {
        {"one block answers S_FALSE with nothing read, the data is all there",
         [n = std::make_shared<int>(0)](LONGLONG at, LONG length, bool sync, HRESULT hr) {
           return !sync && at <= kAt && kAt < at + length && (*n)++ == 0 ? S_FALSE : hr;
         },
         AVERROR_EOF, size, size},
        {"one synchronous read answers S_FALSE, the data is all there",
         [n = std::make_shared<int>(0)](LONGLONG at, LONG length, bool sync, HRESULT hr) {
           return sync && at <= kAt && kAt < at + length && (*n)++ == 0 ? S_FALSE : hr;
         },
         AVERROR_EOF, size, size},
        {"the data ends early: every read past it is short",
         [](LONGLONG at, LONG length, bool, HRESULT hr) { return at + length > kAt ? S_FALSE : hr; }, AVERROR_EOF,
         kAt, kAt},
        {"reads past a point fail", [](LONGLONG at, LONG length, bool, HRESULT hr) {
           return at + length > kAt ? kFailure : hr;
         },
         kFailure, kAt, size},
        {"a short block, then its probes fail",
         [](LONGLONG at, LONG length, bool sync, HRESULT hr) {
           if (at + length <= kAt) return hr;
           return sync ? kFailure : S_FALSE;
         },
         kFailure, kAt, size},
        {"a short block whose bytes then never come back whole",
         [asked = std::make_shared<std::set<std::pair<LONGLONG, LONG>>>()](LONGLONG at, LONG length, bool sync,
                                                                            HRESULT hr) {
           // The probes find data up to kAt + 100; asked a second time for
           // the same bytes, the reader answers short.
           if (at + length <= kAt) return hr;
           if (!sync) return S_FALSE;
           return at + length <= kAt + 100 && asked->insert({at, length}).second ? hr : S_FALSE;
         },
         STG_E_READFAULT, kAt + 100, size},
    };
    for (const TRow& row : rows) {
      SCOPED_TRACE(row.Name);
      TComPtr<TRecordingReader> reader(new TRecordingReader(MakeFileReader(MediaPath("clip.mpg"), Compressed()).Get()));
      reader->SetAnswer(row.Answer);
      TAsyncReaderIO io(reader.Get(), options);
      ASSERT_EQ(io.Open(), S_OK);
      std::vector<BYTE> served, chunk(7000);
      int got = 0;
      while ((got = avio_read(io.Context(), chunk.data(), static_cast<int>(chunk.size()))) > 0)
        served.insert(served.end(), chunk.begin(), chunk.begin() + got);
      EXPECT_LE(static_cast<LONGLONG>(served.size()), row.ServedAtMost);
      EXPECT_TRUE(served == Slice(file, 0, served.size())) << "bytes that are not the file's reached FFmpeg";
      EXPECT_EQ(io.Length(), row.LengthAfter);
      if (row.Ends == AVERROR_EOF) {
        EXPECT_EQ(got, AVERROR_EOF);
        EXPECT_EQ(static_cast<LONGLONG>(served.size()), row.ServedAtMost);
        EXPECT_EQ(io.LastError(), S_OK);
      } else {
        EXPECT_LT(got, 0);
        EXPECT_NE(got, AVERROR_EOF) << "a failure passed for the end of the data";
        EXPECT_EQ(io.LastError(), row.Ends);
        // The failure sticks: a read elsewhere fails too, until Resume.
        std::vector<BYTE> again;
        EXPECT_LT(ReadAt(io.Context(), 0, again, 100), 0);
      }
    }
  }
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
    TAsyncReaderIO::TOptions Options;
    bool ProbeFirst;
  };
  for (const TRow& row : {TRow{"read-ahead", kSmallBlocks, false}, TRow{"out of line", kSmallBlocks, true},
                          TRow{"direct", kDirect, false}}) {
    SCOPED_TRACE(row.Name);
    const bool probeFirst = row.ProbeFirst;
    TComPtr<TRecordingReader> reader(new TRecordingReader(MakeFileReader(MediaPath("clip.mpg"), false).Get()));
    reader->SetFailFrom(20000);
    TAsyncReaderIO io(reader.Get(), row.Options);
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
    EXPECT_LT(result, 0);
    EXPECT_NE(result, AVERROR_EOF);
    EXPECT_EQ(io.LastError(), reader->FailWith);
  }
}

TEST_F(ParserAvioFailureTest, InterruptEndsABlockedReadAndResumeReadsAgain) {
  const std::vector<BYTE> file = ReadFileBytes(MediaPath("clip.mpg"));
  TComPtr<TRecordingReader> reader(new TRecordingReader(MakeFileReader(MediaPath("clip.mpg"), false).Get()));
  reader->HoldCompletions();
  TAsyncReaderIO io(reader.Get(), kSmallBlocks);
  ASSERT_EQ(io.Open(), S_OK);
  AVIOContext* ctx = io.Context();

  int blockedResult = 0;
  std::thread demux([&] {
    std::uint8_t buffer[512];
    blockedResult = ctx->read_packet(ctx->opaque, buffer, sizeof buffer);
  });
  ASSERT_TRUE(reader->WaitUntilHeld(10000));
  const AVIOInterruptCB interrupt = io.InterruptCallback();
  EXPECT_EQ(interrupt.callback(interrupt.opaque), 0);
  io.Interrupt();
  demux.join();
  EXPECT_EQ(blockedResult, AVERROR_EXIT);
  EXPECT_NE(interrupt.callback(interrupt.opaque), 0);

  io.Resume();
  EXPECT_EQ(reader->Records().OutstandingAtEndFlush, 0) << "every cancelled sample is collected before EndFlush";
  EXPECT_EQ(interrupt.callback(interrupt.opaque), 0);
  // Reading works again, from a fresh window.
  std::vector<BYTE> got;
  ASSERT_EQ(ReadAt(ctx, 70000, got, 300), 300);
  EXPECT_TRUE(got == Slice(file, 70000, 300));
}

TEST_F(ParserAvioFailureTest, ResumeKeepsTheBlocksReadBeforeTheInterrupt) {
  // A stop or seek interrupts the reader; what was read in full before it
  // is still the file's bytes and must not be fetched again.
  const std::vector<BYTE> file = ReadFileBytes(MediaPath("clip.mpg"));
  TComPtr<TRecordingReader> reader(new TRecordingReader(MakeFileReader(MediaPath("clip.mpg"), false).Get()));
  TAsyncReaderIO io(reader.Get(), kSmallBlocks);
  ASSERT_EQ(io.Open(), S_OK);
  std::vector<BYTE> got;
  ASSERT_EQ(ReadAt(io.Context(), 0, got, 5000), 5000);
  io.Interrupt();
  io.Resume();
  const std::size_t requests = reader->Records().Requests.size();
  ASSERT_EQ(ReadAt(io.Context(), 0, got, 5000), 5000);
  EXPECT_TRUE(got == Slice(file, 0, 5000));
  // The window is topped up again beyond what it kept, never before it.
  const std::vector<LONGLONG> all = reader->Records().Requests;
  for (std::size_t i = requests; i < all.size(); ++i) EXPECT_GE(all[i], 8192) << "block " << all[i] << " fetched again";
  EXPECT_TRUE(reader->Records().SyncReads.empty());
}

}  // namespace
