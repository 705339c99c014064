// TPullReader over a scripted reader: what it serves is the data, byte for
// byte, across read-ahead, direct reads, far jumps and the end; how it asks
// the reader (blocks, synchronous reads, flushes, one direction at a time);
// when it hands over from direct reads to the window; what a short or
// failing read becomes; interrupt and resume.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/dshow/errors.h"
#include "platform/framework/pull_reader.h"
#include "tests/platform/framework/scripted_async_reader.h"

namespace {

// Small blocks so that the data spans many of them, read ahead only.
constexpr TPullReader::TOptions kSmallBlocks{4096, 4, 1, 0};
// The same, requested four at a time: the whole window in one batch, so the
// reader also reaches the window's end before the next batch goes out.
constexpr TPullReader::TOptions kSmallBatches{4096, 4, 4, 0};
// Direct reads while the source gives 1 GB/s or more (spans of 16 KiB).
constexpr TPullReader::TOptions kDirect{4096, 4, 1, 1e9};
constexpr LONGLONG kSize = 150000;
constexpr HRESULT kFailure = MakeHResult(0x8007001F);

// A clock that moves on by step nanoseconds whenever it is read, so that
// every direct read seems to take step.
TPullReader::TClock SteppingClock(std::int64_t step) {
  return [now = std::make_shared<std::int64_t>(0), step] { return *now += step; };
}

// Reads up to size bytes at the reader's position as avio_read does:
// reads until size bytes came or a read did not succeed; returns that
// read's status (S_OK when all came).
HRESULT ReadFully(TPullReader& reader, LONG size, std::vector<BYTE>& out) {
  out.assign(static_cast<std::size_t>(size), 0);
  LONG done = 0;
  HRESULT hr = S_OK;
  while (done < size) {
    LONG count = -1;
    hr = reader.Read(out.data() + done, size - done, count);
    if (hr != S_OK) {
      EXPECT_EQ(count, 0) << "a read that did not succeed reported bytes";
      break;
    }
    EXPECT_GT(count, 0) << "a successful read of nothing";
    if (count <= 0) break;
    done += count;
  }
  out.resize(static_cast<std::size_t>(done));
  return hr;
}

HRESULT ReadAt(TPullReader& reader, LONGLONG position, LONG size, std::vector<BYTE>& out) {
  reader.SetPosition(position);
  return ReadFully(reader, size, out);
}

// Reads in chunks from the position until a read does not succeed; returns
// that read's status.
HRESULT ReadToTheEnd(TPullReader& reader, LONG chunk, std::vector<BYTE>& served) {
  std::vector<BYTE> buffer(static_cast<std::size_t>(chunk));
  for (;;) {
    LONG count = 0;
    const HRESULT hr = reader.Read(buffer.data(), chunk, count);
    if (hr != S_OK) return hr;
    served.insert(served.end(), buffer.begin(), buffer.begin() + count);
  }
}

class PullReaderTest : public ::testing::Test {
 protected:
  // A reader over size bytes of data whose Length claims claimed (-1: size).
  static TComPtr<TScriptedAsyncReader> MakeSource(LONGLONG size = kSize, LONGLONG claimed = -1) {
    return TComPtr<TScriptedAsyncReader>(new TScriptedAsyncReader(size, claimed));
  }
};

TEST_F(PullReaderTest, SequentialReadServesTheDataAndEndsWithTheEnd) {
  struct TRow {
    LONGLONG Size;
    TPullReader::TOptions Options;
    LONG Chunk;
  };
  for (const TRow& row : {TRow{kSize, kSmallBlocks, 10007}, TRow{kSize, kSmallBatches, 10007},
                          TRow{kSize, kSmallBlocks, 1000}, TRow{16384, kSmallBatches, 1000},
                          TRow{100, kSmallBlocks, 4096}}) {
    SCOPED_TRACE(std::to_string(row.Size) + " bytes, batches of " + std::to_string(row.Options.RequestBatch) +
                 ", reads of " + std::to_string(row.Chunk));
    TComPtr<TScriptedAsyncReader> source = MakeSource(row.Size);
    TPullReader reader(source.Get(), row.Options);
    ASSERT_EQ(reader.Open(), S_OK);
    EXPECT_EQ(reader.Length(), row.Size);
    std::vector<BYTE> served;
    EXPECT_EQ(ReadToTheEnd(reader, row.Chunk, served), S_FALSE);
    EXPECT_TRUE(served == source->Data(0, row.Size)) << "served " << served.size() << " bytes";
    // The end stays the end.
    LONG count = -1;
    std::uint8_t byte = 0;
    EXPECT_EQ(reader.Read(&byte, 1, count), S_FALSE);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(reader.LastError(), S_OK);

    // Served by read-ahead: one request per block, in order, no synchronous
    // reads and no flushes for a straight read.
    const TScriptedAsyncReader::TRecords records = source->Records();
    ASSERT_EQ(records.Requests.size(), static_cast<std::size_t>((row.Size + 4095) / 4096));
    for (std::size_t i = 0; i < records.Requests.size(); ++i)
      EXPECT_EQ(records.Requests[i], static_cast<LONGLONG>(i) * 4096);
    EXPECT_TRUE(records.SyncReads.empty());
    EXPECT_EQ(records.BeginFlushes, 0);
  }
}

// The window is the options' unless the reader says how far ahead to read
// (IStreamReadAhead): blocks of its size, as many of them queued at once.
TEST_F(PullReaderTest, TheReadersReadAheadSetsTheWindow) {
  struct TRow {
    const char* Name;
    LONG Size, Count;  // the reader's wish; size 0: none
    LONG Block;        // the requests' spacing
    std::size_t Queued;  // requests before the first is collected
  };
  for (const TRow& row : {TRow{"no wish", 0, 0, 4096, 4}, TRow{"a wider window", 8192, 6, 8192, 6},
                          TRow{"smaller blocks", 1024, 3, 1024, 3}}) {
    SCOPED_TRACE(row.Name);
    TComPtr<TScriptedAsyncReader> source = MakeSource();
    if (row.Size > 0) source->SetReadAhead(row.Size, row.Count);
    TPullReader reader(source.Get(), kSmallBatches);
    ASSERT_EQ(reader.Open(), S_OK);
    std::vector<BYTE> served;
    EXPECT_EQ(ReadToTheEnd(reader, 3001, served), S_FALSE);
    EXPECT_TRUE(served == source->Data(0, kSize)) << "served " << served.size() << " bytes";
    const TScriptedAsyncReader::TRecords records = source->Records();
    ASSERT_EQ(records.Requests.size(), static_cast<std::size_t>((kSize + row.Block - 1) / row.Block));
    for (std::size_t i = 0; i < records.Requests.size(); ++i)
      EXPECT_EQ(records.Requests[i], static_cast<LONGLONG>(i) * row.Block);
    const auto firstCollected = std::find_if(records.Log.begin(), records.Log.end(), [](const std::string& entry) {
      return entry.rfind("ready", 0) == 0 || entry.rfind("wait", 0) == 0;
    });
    EXPECT_EQ(static_cast<std::size_t>(std::count_if(records.Log.begin(), firstCollected,
                                                     [](const std::string& e) { return e.rfind("request", 0) == 0; })),
              row.Queued);
  }
}

// A source that keeps up is read synchronously into the caller's buffer; one
// that proves slow over two spans is read ahead from then on, and a move out
// of the window measures afresh.
TEST_F(PullReaderTest, DirectReadsWhileTheSourceKeepsUpThenReadAhead) {
  struct TRow {
    const char* Name;
    std::int64_t Step;  // nanoseconds each direct read seems to take
    bool ReadsAhead;
  };
  for (const TRow& row : {TRow{"fast", 1, false}, TRow{"slow", 1'000'000, true}}) {
    SCOPED_TRACE(row.Name);
    TComPtr<TScriptedAsyncReader> source = MakeSource();
    TPullReader reader(source.Get(), kDirect, SteppingClock(row.Step));
    ASSERT_EQ(reader.Open(), S_OK);
    std::vector<BYTE> served;
    EXPECT_EQ(ReadToTheEnd(reader, 3001, served), S_FALSE);
    EXPECT_TRUE(served == source->Data(0, kSize)) << "served " << served.size() << " bytes";
    TScriptedAsyncReader::TRecords records = source->Records();
    EXPECT_EQ(records.BeginFlushes, 0);
    EXPECT_EQ(records.SyncReadsWhileQueued, 0);
    if (!row.ReadsAhead) {
      EXPECT_TRUE(records.Requests.empty());
      continue;
    }
    // Two spans of 16 KiB (six reads of 3001 bytes each) read directly,
    // then blocks from the one holding the position on.
    ASSERT_FALSE(records.Requests.empty());
    EXPECT_EQ(records.Requests.front(), 32768);
    LONGLONG direct = 0;
    for (const auto& read : records.SyncReads) direct += read.second;
    EXPECT_EQ(direct, 12 * 3001);

    // A step back inside the window stays with the window.
    std::vector<BYTE> got;
    const std::size_t syncReads = records.SyncReads.size();
    EXPECT_EQ(ReadAt(reader, kSize - 5000, 3000, got), S_OK);
    EXPECT_TRUE(got == source->Data(kSize - 5000, 3000));
    EXPECT_EQ(source->Records().SyncReads.size(), syncReads);

    // A jump out of the window: direct again until that span is judged, so
    // more than a block is read there without a request.
    const std::size_t requests = records.Requests.size();
    EXPECT_EQ(ReadAt(reader, 5000, 3000, got), S_OK);
    for (int i = 0; i < 3; ++i) {
      std::vector<BYTE> more;
      EXPECT_EQ(ReadFully(reader, 3000, more), S_OK);
      got.insert(got.end(), more.begin(), more.end());
    }
    EXPECT_TRUE(got == source->Data(5000, 12000));
    records = source->Records();
    EXPECT_EQ(records.Requests.size(), requests);
    EXPECT_EQ(records.SyncReads.back(), (std::pair<LONGLONG, LONG>{5000 + 9000, 3000}));
  }
}

TEST_F(PullReaderTest, FarProbeLeavesTheWindowAndStreamingElsewhereMovesIt) {
  TComPtr<TScriptedAsyncReader> source = MakeSource();
  TPullReader reader(source.Get(), kSmallBlocks);
  ASSERT_EQ(reader.Open(), S_OK);
  std::vector<BYTE> got;

  ASSERT_EQ(ReadAt(reader, 0, 6000, got), S_OK);
  EXPECT_TRUE(got == source->Data(0, 6000));
  // A probe near the end: read out of line, the window stays.
  const LONGLONG tail = kSize - 3000;
  ASSERT_EQ(ReadAt(reader, tail, 1000, got), S_OK);
  EXPECT_TRUE(got == source->Data(tail, 1000));
  EXPECT_EQ(source->Records().BeginFlushes, 0);
  EXPECT_EQ(source->Records().SyncReads, (std::vector<std::pair<LONGLONG, LONG>>{{tail, 1000}}));

  // Back where it was: still served from the window.
  const std::size_t requestsBefore = source->Records().Requests.size();
  ASSERT_EQ(ReadAt(reader, 6000, 2000, got), S_OK);
  EXPECT_TRUE(got == source->Data(6000, 2000));
  EXPECT_EQ(source->Records().BeginFlushes, 0);
  EXPECT_EQ(source->Records().SyncReads.size(), 1u);

  // Streaming from the middle for more than a block: the window moves there.
  // The read-ahead was collected before the first read out of line, so
  // nothing is left to cancel: no flush.
  const LONGLONG middle = kSize / 2 + 123;
  ASSERT_EQ(ReadAt(reader, middle, 10000, got), S_OK);
  EXPECT_TRUE(got == source->Data(middle, 10000));
  EXPECT_EQ(source->Records().Requests.size(), requestsBefore) << "one long read alone does not move the window";
  for (LONGLONG offset = 10000; offset < 30000; offset += 10000) {
    ASSERT_EQ(ReadFully(reader, 10000, got), S_OK);
    EXPECT_TRUE(got == source->Data(middle + offset, 10000));
  }
  const TScriptedAsyncReader::TRecords records = source->Records();
  EXPECT_EQ(records.BeginFlushes, 0);
  EXPECT_EQ(records.SyncReadsWhileQueued, 0) << "a queued read could run between the reads out of line";
  ASSERT_GT(records.Requests.size(), requestsBefore);
  EXPECT_EQ(records.Requests[requestsBefore], (middle + 10000) / 4096 * 4096) << "blocks are aligned";
  EXPECT_EQ(records.SyncReads.size(), 2u) << "served by the moved window";

  // The end of the data through the moved window.
  ASSERT_EQ(ReadAt(reader, kSize - 10, 100, got), S_FALSE);
  EXPECT_TRUE(got == source->Data(kSize - 10, 10));
}

TEST_F(PullReaderTest, LengthLongerThanTheDataShrinksToTheRealEnd) {
  // The reader claims more than it holds: the last block (or read) comes
  // back short, and the pull reader must neither lose its bytes nor invent
  // more.
  for (const TPullReader::TOptions& options : {kSmallBlocks, kDirect}) {
    for (const LONGLONG claimed : {kSize + 5000, kSize + 1, LONGLONG{40 * 4096}}) {
      SCOPED_TRACE(std::string(options.DirectBytesPerSecond > 0 ? "direct" : "read-ahead") + ", claims " +
                   std::to_string(claimed));
      TComPtr<TScriptedAsyncReader> source = MakeSource(kSize, claimed);
      TPullReader reader(source.Get(), options);
      ASSERT_EQ(reader.Open(), S_OK);
      EXPECT_EQ(reader.Length(), claimed);
      std::vector<BYTE> served;
      EXPECT_EQ(ReadToTheEnd(reader, 7000, served), S_FALSE);
      EXPECT_TRUE(served == source->Data(0, kSize)) << served.size() << " vs " << kSize;
      EXPECT_EQ(reader.Length(), kSize);
      EXPECT_EQ(reader.LastError(), S_OK);
    }
  }
}

// Reads that come back short or failing, as the reader's answers can be:
// whatever the caller gets is the data's own bytes, a failure is an error
// (never the end of the data) and leaves the length alone, and only a short
// read that the bytes before it confirm ends the data early.
TEST_F(PullReaderTest, ShortAndFailedReadsNeverServeBytesThatWereNotRead) {
  constexpr LONGLONG kAt = 40000;  // inside a block, away from its start
  // Both ways of reading: ahead and direct (every read then synchronous).
  for (const TPullReader::TOptions& options : {kSmallBlocks, kDirect}) {
    SCOPED_TRACE(options.DirectBytesPerSecond > 0 ? "direct" : "read-ahead");
    struct TRow {
      const char* Name;
      TScriptedAsyncReader::TAnswer Answer;
      HRESULT Ends;           // S_FALSE: a clean end; else the error LastError keeps
      LONGLONG ServedAtMost;  // bytes served before the end or the error
      LONGLONG LengthAfter;
    };
    const TRow rows[] = {
        {"one block answers S_FALSE with nothing read, the data is all there",
         [n = std::make_shared<int>(0)](LONGLONG at, LONG length, bool sync, HRESULT hr) {
           return !sync && at <= kAt && kAt < at + length && (*n)++ == 0 ? S_FALSE : hr;
         },
         S_FALSE, kSize, kSize},
        {"one synchronous read answers S_FALSE, the data is all there",
         [n = std::make_shared<int>(0)](LONGLONG at, LONG length, bool sync, HRESULT hr) {
           return sync && at <= kAt && kAt < at + length && (*n)++ == 0 ? S_FALSE : hr;
         },
         S_FALSE, kSize, kSize},
        {"the data ends early: every read past it is short",
         [](LONGLONG at, LONG length, bool, HRESULT hr) { return at + length > kAt ? S_FALSE : hr; }, S_FALSE,
         kAt, kAt},
        {"reads past a point fail",
         [](LONGLONG at, LONG length, bool, HRESULT hr) { return at + length > kAt ? kFailure : hr; }, kFailure,
         kAt, kSize},
        {"a short block, then its probes fail",
         [](LONGLONG at, LONG length, bool sync, HRESULT hr) {
           if (at + length <= kAt) return hr;
           return sync ? kFailure : S_FALSE;
         },
         kFailure, kAt, kSize},
        {"a short block whose bytes then never come back whole",
         [asked = std::make_shared<std::set<std::pair<LONGLONG, LONG>>>()](LONGLONG at, LONG length, bool sync,
                                                                            HRESULT hr) {
           // The probes find data up to kAt + 100; asked a second time for
           // the same bytes, the reader answers short.
           if (at + length <= kAt) return hr;
           if (!sync) return S_FALSE;
           return at + length <= kAt + 100 && asked->insert({at, length}).second ? hr : S_FALSE;
         },
         STG_E_READFAULT, kAt + 100, kSize},
    };
    for (const TRow& row : rows) {
      SCOPED_TRACE(row.Name);
      TComPtr<TScriptedAsyncReader> source = MakeSource();
      source->SetAnswer(row.Answer);
      TPullReader reader(source.Get(), options);
      ASSERT_EQ(reader.Open(), S_OK);
      std::vector<BYTE> served;
      const HRESULT last = ReadToTheEnd(reader, 7000, served);
      EXPECT_LE(static_cast<LONGLONG>(served.size()), row.ServedAtMost);
      EXPECT_TRUE(served == source->Data(0, static_cast<LONGLONG>(served.size())))
          << "bytes that are not the data's reached the caller";
      EXPECT_EQ(reader.Length(), row.LengthAfter);
      EXPECT_EQ(last, row.Ends);
      if (row.Ends == S_FALSE) {
        EXPECT_EQ(static_cast<LONGLONG>(served.size()), row.ServedAtMost);
        EXPECT_EQ(reader.LastError(), S_OK);
      } else {
        EXPECT_EQ(reader.LastError(), row.Ends);
        // The failure sticks: a read elsewhere fails too, until Resume.
        std::vector<BYTE> again;
        EXPECT_EQ(ReadAt(reader, 0, 100, again), row.Ends);
        EXPECT_TRUE(again.empty());
      }
    }
  }
}

TEST_F(PullReaderTest, FailedReadsReturnTheReaderCodeAndKeepIt) {
  struct TRow {
    const char* Name;
    TPullReader::TOptions Options;
    bool ProbeFirst;
  };
  for (const TRow& row : {TRow{"read-ahead", kSmallBlocks, false}, TRow{"out of line", kSmallBlocks, true},
                          TRow{"direct", kDirect, false}}) {
    SCOPED_TRACE(row.Name);
    TComPtr<TScriptedAsyncReader> source = MakeSource();
    source->SetAnswer([](LONGLONG at, LONG length, bool, HRESULT hr) { return at + length > 20000 ? kFailure : hr; });
    TPullReader reader(source.Get(), row.Options);
    ASSERT_EQ(reader.Open(), S_OK);
    std::uint8_t buffer[4096];
    LONG count = 0;
    if (row.ProbeFirst) {
      // Start the window, then read out of line inside the failing range.
      ASSERT_EQ(reader.Read(buffer, 100, count), S_OK);
      reader.SetPosition(90000);
    }
    HRESULT hr = S_OK;
    for (int i = 0; i < 100 && hr == S_OK; ++i) hr = reader.Read(buffer, sizeof buffer, count);
    EXPECT_EQ(hr, kFailure);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(reader.LastError(), kFailure);
    if (row.ProbeFirst) {
      EXPECT_EQ(source->Records().SyncReads.back().first, 90000);
    }
  }
}

// A block that somebody else's flush cancelled is asked for again, once;
// cancelled a second time, the read fails.
TEST_F(PullReaderTest, ABlockCancelledByAnotherFlushIsAskedAgainOnce) {
  for (const int cancels : {1, 2}) {
    SCOPED_TRACE(std::to_string(cancels) + " cancels");
    TComPtr<TScriptedAsyncReader> source = MakeSource();
    TPullReader reader(source.Get(), kSmallBlocks);
    ASSERT_EQ(reader.Open(), S_OK);
    source->CancelNext(cancels);
    std::vector<BYTE> got;
    const HRESULT hr = ReadAt(reader, 0, 1000, got);
    if (cancels == 1) {
      EXPECT_EQ(hr, S_OK);
      EXPECT_TRUE(got == source->Data(0, 1000));
      // The window was dropped (our own flush) and asked again from block 0.
      const TScriptedAsyncReader::TRecords records = source->Records();
      EXPECT_EQ(std::count(records.Requests.begin(), records.Requests.end(), 0), 2);
      EXPECT_EQ(records.OutstandingAtEndFlush, 0);
    } else {
      EXPECT_EQ(hr, VFW_E_TIMEOUT);
      EXPECT_EQ(reader.LastError(), VFW_E_TIMEOUT);
    }
  }
}

// The caller announces its queued output before every wait for the reader:
// a block still being read, a read out of line, a flush of the window; a
// direct read is no such wait.
TEST_F(PullReaderTest, AnnouncesBeforeEveryWaitButNotBeforeADirectRead) {
  struct TRow {
    const char* Name;
    TPullReader::TOptions Options;
  };
  for (const TRow& row : {TRow{"read-ahead", kSmallBlocks}, TRow{"direct", kDirect}}) {
    SCOPED_TRACE(row.Name);
    TComPtr<TScriptedAsyncReader> source = MakeSource();
    source->SetSlow();
    TPullReader reader(source.Get(), row.Options, SteppingClock(1));
    ASSERT_EQ(reader.Open(), S_OK);
    reader.SetBeforeWait([source = source.Get()] { source->Note("announce"); });
    std::vector<BYTE> got;
    ASSERT_EQ(ReadAt(reader, 0, 20000, got), S_OK);
    ASSERT_EQ(ReadAt(reader, kSize - 1000, 500, got), S_OK);  // out of line for the window
    ASSERT_EQ(ReadAt(reader, 0, 20000, got), S_OK);
    const std::vector<std::string> log = source->Records().Log;
    int announcements = 0;
    for (std::size_t i = 0; i < log.size(); ++i) {
      if (log[i] == "announce") ++announcements;
      const bool waits = log[i].rfind("wait ", 0) == 0 || log[i] == "flush" ||
                         (log[i].rfind("sync ", 0) == 0 && row.Options.DirectBytesPerSecond == 0);
      if (waits) {
        EXPECT_TRUE(i > 0 && log[i - 1] == "announce") << "no announcement before " << log[i];
      }
    }
    if (row.Options.DirectBytesPerSecond > 0)
      EXPECT_EQ(announcements, 0);
    else
      EXPECT_GT(announcements, 0);
  }
}

TEST_F(PullReaderTest, InterruptEndsABlockedReadAndResumeReadsAgain) {
  TComPtr<TScriptedAsyncReader> source = MakeSource();
  source->HoldCompletions();
  TPullReader reader(source.Get(), kSmallBlocks);
  ASSERT_EQ(reader.Open(), S_OK);

  HRESULT blocked = S_OK;
  LONG blockedCount = -1;
  std::thread demux([&] {
    std::uint8_t buffer[512];
    blocked = reader.Read(buffer, sizeof buffer, blockedCount);
  });
  ASSERT_TRUE(source->WaitUntilHeld(10000));
  EXPECT_FALSE(reader.Interrupted());
  reader.Interrupt();
  demux.join();
  EXPECT_EQ(blocked, E_ABORT);
  EXPECT_EQ(blockedCount, 0);
  EXPECT_TRUE(reader.Interrupted());
  EXPECT_EQ(reader.LastError(), S_OK) << "an interrupt is no failure of the reader";
  std::vector<BYTE> got;
  EXPECT_EQ(ReadAt(reader, 0, 100, got), E_ABORT) << "interrupted until Resume";

  reader.Resume();
  EXPECT_EQ(source->Records().OutstandingAtEndFlush, 0) << "every cancelled sample is collected before EndFlush";
  EXPECT_FALSE(reader.Interrupted());
  // Reading works again, from a fresh window.
  ASSERT_EQ(ReadAt(reader, 70000, 300, got), S_OK);
  EXPECT_TRUE(got == source->Data(70000, 300));
}

TEST_F(PullReaderTest, ResumeKeepsTheBlocksReadBeforeTheInterrupt) {
  // A stop or seek interrupts the reader; what was read in full before it
  // is still the data's bytes and must not be fetched again.
  TComPtr<TScriptedAsyncReader> source = MakeSource();
  TPullReader reader(source.Get(), kSmallBlocks);
  ASSERT_EQ(reader.Open(), S_OK);
  std::vector<BYTE> got;
  ASSERT_EQ(ReadAt(reader, 0, 5000, got), S_OK);
  reader.Interrupt();
  reader.Resume();
  const std::size_t requests = source->Records().Requests.size();
  ASSERT_EQ(ReadAt(reader, 0, 5000, got), S_OK);
  EXPECT_TRUE(got == source->Data(0, 5000));
  // The window is topped up again beyond what it kept, never before it.
  const std::vector<LONGLONG> all = source->Records().Requests;
  ASSERT_GT(all.size(), requests);
  for (std::size_t i = requests; i < all.size(); ++i) EXPECT_GE(all[i], 8192) << "block " << all[i] << " fetched again";
  EXPECT_TRUE(source->Records().SyncReads.empty());
}

TEST_F(PullReaderTest, ReadsOfNothingAndAnEmptyStreamAreRefused) {
  TComPtr<TScriptedAsyncReader> source = MakeSource();
  TPullReader reader(source.Get(), kSmallBlocks);
  ASSERT_EQ(reader.Open(), S_OK);
  std::uint8_t byte = 0;
  LONG count = -1;
  EXPECT_EQ(reader.Read(&byte, 0, count), E_INVALIDARG);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(reader.LastError(), S_OK);
  reader.SetPosition(kSize + 10);
  EXPECT_EQ(reader.Read(&byte, 1, count), S_FALSE);

  TComPtr<TScriptedAsyncReader> empty = MakeSource(0);
  TPullReader none(empty.Get(), kSmallBlocks);
  EXPECT_EQ(none.Open(), VFW_E_UNSUPPORTED_STREAM);
}

}  // namespace
