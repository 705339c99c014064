// A whole file pulled through the source pin's reader, as a parser pulls
// it: 64 KiB samples from the negotiated allocator queued with Request and
// collected with WaitForNext, interleaved with SyncRead, and flushes at
// seeded random points (cancelled samples are asked for again). Plain and
// compressed sources. The bytes gathered must be the file's, every sample
// must come back once, and everything must be gone at the end. And what a
// read answers when positioning fails inside the player's own sources.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "filter/src_filter.h"
#include "platform/framework/mem_allocator.h"
#include "platform/framework/pull_reader.h"
#include "player/source_stream.h"
#include "tests/filter/fake_stream.h"
#include "tests/support/stream_test_files.h"

namespace {

constexpr LONG kChunk = 64 * 1024;

// Counts the destruction of the filter (and with it its pin).
class TCountedSrcFilter final : public TCustomSrcFilter {
 public:
  TCountedSrcFilter(std::unique_ptr<TStream> stream, bool forwardOnly, LONGLONG length, std::atomic<int>& gone)
      : TCustomSrcFilter(std::move(stream), forwardOnly, length), FGone(gone) {}
  ~TCountedSrcFilter() override { ++FGone; }

 private:
  std::atomic<int>& FGone;
};

// A stream object passing everything to the source it wraps; counts its own
// destruction, which the engine's (through the adapter) causes.
class TCountedStream final : public TStream {
 public:
  TCountedStream(std::unique_ptr<TStream> inner, std::atomic<int>& gone) : FInner(std::move(inner)), FGone(gone) {}
  ~TCountedStream() override { ++FGone; }
  std::int32_t Read(void* buffer, std::int32_t count) override { return FInner->Read(buffer, count); }
  std::int32_t Write(const void* buffer, std::int32_t count) override { return FInner->Write(buffer, count); }
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override { return FInner->Seek(offset, origin); }
  std::int64_t GetSize() override { return FInner->GetSize(); }

 private:
  std::unique_ptr<TStream> FInner;
  std::atomic<int>& FGone;
};

// The memory allocator behind a counting front, offered as the preferred
// allocator so that the negotiation picks it.
class TCountedAllocator final : public TInterfacedObject<IMemAllocator> {
 public:
  explicit TCountedAllocator(std::atomic<int>& gone) : FGone(gone) { (void)CreateMemoryAllocator(FInner.Put()); }
  ~TCountedAllocator() override { ++FGone; }
  HRESULT SetProperties(ALLOCATOR_PROPERTIES* r, ALLOCATOR_PROPERTIES* a) override { return FInner->SetProperties(r, a); }
  HRESULT GetProperties(ALLOCATOR_PROPERTIES* p) override { return FInner->GetProperties(p); }
  HRESULT Commit() override { return FInner->Commit(); }
  HRESULT Decommit() override { return FInner->Decommit(); }
  HRESULT GetBuffer(IMediaSample** s, REFERENCE_TIME* b, REFERENCE_TIME* e, DWORD f) override {
    return FInner->GetBuffer(s, b, e, f);
  }
  HRESULT ReleaseBuffer(IMediaSample* s) override { return FInner->ReleaseBuffer(s); }

 private:
  TComPtr<IMemAllocator> FInner;
  std::atomic<int>& FGone;
};

struct TPullCase {
  bool Compressed;
  unsigned Seed;
};

class PullTest : public ::testing::TestWithParam<TPullCase> {};

TEST_P(PullTest, WholeFileArrivesThroughThePinsReader) {
  const TPullCase param = GetParam();
  test_streams::TTempDir dir;
  const std::string path = dir.File("media.bin");
  const std::vector<std::uint8_t> file = test_streams::PatternBytes(17 * kChunk + 12345, param.Seed);
  test_streams::WriteFileBytes(path, file);
  const auto size = static_cast<LONGLONG>(file.size());

  std::atomic<int> filtersGone{0}, streamsGone{0}, allocatorsGone{0};
  {
    TSourceStream source = BuildSourceStream(std::make_unique<TFileStream>(path), param.Compressed);
    ASSERT_EQ(source.Length, size);
    TComPtr<IBaseFilter> filter(new TCountedSrcFilter(
        std::make_unique<TCountedStream>(std::move(source.Stream), streamsGone), source.ForwardOnly, source.Length,
        filtersGone));
    TComPtr<IPin> pin;
    ASSERT_EQ(filter->FindPin(L"Output", pin.Put()), S_OK);
    TComPtr<IAsyncReader> reader = pin.As<IAsyncReader>();
    ASSERT_TRUE(reader);

    TComPtr<IMemAllocator> allocator;
    {
      TComPtr<IMemAllocator> preferred(new TCountedAllocator(allocatorsGone));
      ALLOCATOR_PROPERTIES props{4, kChunk, 1, 0};
      ASSERT_EQ(reader->RequestAllocator(preferred.Get(), &props, allocator.Put()), S_OK);
      ASSERT_EQ(allocator.Get(), preferred.Get());
    }
    ASSERT_EQ(allocator->Commit(), S_OK);
    LONGLONG total = 0, available = 0;
    ASSERT_EQ(reader->Length(&total, &available), S_OK);
    ASSERT_EQ(total, size);

    std::mt19937 rng(param.Seed);
    const LONG chunks = static_cast<LONG>((size + kChunk - 1) / kChunk);
    std::set<LONG> pending;
    for (LONG i = 0; i < chunks; ++i) pending.insert(i);
    std::vector<std::uint8_t> gathered(file.size(), 0);
    std::set<DWORD> inFlight;  // user values (chunk numbers) of queued samples
    int requested = 0, returned = 0, flushes = 0, syncReads = 0;

    // Takes one finished sample; false when none was left (flushing).
    const auto collect = [&](DWORD timeoutMs) {
      IMediaSample* sample = nullptr;
      DWORD user = 0;
      const HRESULT hr = reader->WaitForNext(timeoutMs, &sample, &user);
      if (!sample) {
        EXPECT_EQ(hr, VFW_E_WRONG_STATE);
        return false;
      }
      ++returned;
      EXPECT_EQ(inFlight.erase(user), 1u) << "sample " << user << " came back twice";
      REFERENCE_TIME start = 0, stop = 0;
      EXPECT_EQ(sample->GetTime(&start, &stop), S_OK);
      EXPECT_EQ(start, LONGLONG{user} * kChunk * UNITS) << "sample " << user << " has another's range";
      if (hr == S_OK) {
        BYTE* data = nullptr;
        EXPECT_EQ(sample->GetPointer(&data), S_OK);
        const auto first = static_cast<std::size_t>(start / UNITS);
        std::memcpy(&gathered[first], data, static_cast<std::size_t>((stop - start) / UNITS));
        pending.erase(static_cast<LONG>(user));
      } else {
        EXPECT_EQ(hr, VFW_E_TIMEOUT) << "only a flush may keep a sample from being read";
      }
      sample->Release();
      return true;
    };

    while (!pending.empty() || !inFlight.empty()) {
      const unsigned action = rng() % 10;
      // Chunks not yet asked for, lowest first.
      LONG next = -1;
      for (LONG c : pending)
        if (!inFlight.count(static_cast<DWORD>(c))) {
          next = c;
          break;
        }
      if (action < 6 && next >= 0 && inFlight.size() < 3) {
        TComPtr<IMediaSample> sample;
        ASSERT_EQ(allocator->GetBuffer(sample.Put(), nullptr, nullptr, 0), S_OK);
        REFERENCE_TIME start = LONGLONG{next} * kChunk * UNITS, stop = start + LONGLONG{kChunk} * UNITS;
        ASSERT_EQ(sample->SetTime(&start, &stop), S_OK);
        ASSERT_EQ(reader->Request(sample.Get(), static_cast<DWORD>(next)), S_OK);
        inFlight.insert(static_cast<DWORD>(next));
        ++requested;
        (void)sample.Detach();  // the reference travels with the request
      } else if (action < 8 && next >= 0) {
        const LONGLONG at = LONGLONG{next} * kChunk;
        const LONG length = static_cast<LONG>(std::min<LONGLONG>(kChunk, size - at));
        ASSERT_EQ(reader->SyncRead(at, length, &gathered[static_cast<std::size_t>(at)]), S_OK);
        pending.erase(next);
        ++syncReads;
      } else if (action == 8 && !inFlight.empty()) {
        ASSERT_EQ(reader->BeginFlush(), S_OK);
        while (collect(0)) {
        }
        EXPECT_TRUE(inFlight.empty());
        ASSERT_EQ(reader->EndFlush(), S_OK);
        ++flushes;
      } else if (!inFlight.empty()) {
        ASSERT_TRUE(collect(10000));
      }
    }
    EXPECT_EQ(returned, requested);
    EXPECT_GT(flushes, 0);
    EXPECT_GT(syncReads, 0);
    EXPECT_TRUE(gathered == file) << "the bytes served differ from the file's";

    ASSERT_EQ(allocator->Decommit(), S_OK);
    EXPECT_EQ(filtersGone.load(), 0);
  }
  EXPECT_EQ(filtersGone.load(), 1);
  EXPECT_EQ(streamsGone.load(), 1);  // and so the engine and its adapter
  EXPECT_EQ(allocatorsGone.load(), 1);
}

INSTANTIATE_TEST_SUITE_P(PlainAndCompressed, PullTest,
                         ::testing::Values(TPullCase{false, 1}, TPullCase{false, 2}, TPullCase{false, 3},
                                           TPullCase{true, 1}, TPullCase{true, 2}, TPullCase{true, 3}),
                         [](const auto& info) {
                           return std::string(info.param.Compressed ? "Compressed" : "Plain") + "Seed" +
                                  std::to_string(info.param.Seed);
                         });

// A read whose positioning fails is a failure with nothing read, queued or
// synchronous, never a short read. The player's sources sit behind the
// stream adapter, which answers any seek that fails inside them with
// STG_E_INVALIDPOINTER, and the engine passes that code on as the read's
// result; STG_E_SEEKERROR is the engine's own answer only for an IStream
// whose Seek raises. A plain file asked past its end, by contrast, ends
// cleanly.
TEST(SourceSeekFailure, TheSeeksFailureIsTheReadsResult) {
  struct TRow {
    const char* Name;
    bool Compressed;
    bool FailSeeks;        // wrap the source in a TSeekFailingStream
    bool RaisingIStream;   // no adapter: an IStream whose Seek raises
    LONGLONG ExtraLength;  // how much longer than the file the engine is told the stream is
    LONGLONG Position;
    HRESULT Status;
    LONG CountAfter;
  };
  constexpr LONGLONG kFileSize = 5 * kChunk + 321;
  const TRow rows[] = {
      {"plain file whose seek fails", false, true, false, 0, 3 * kChunk, STG_E_INVALIDPOINTER, kChunk},
      {"compressed copy whose seek fails", true, true, false, 0, 3 * kChunk, STG_E_INVALIDPOINTER, kChunk},
      {"compressed copy skipped past its data", true, false, false, 4 * kChunk, kFileSize + kChunk,
       STG_E_INVALIDPOINTER, kChunk},
      {"plain file read past its data", false, false, false, 4 * kChunk, kFileSize + kChunk, S_FALSE, 0},
      {"IStream that raises from Seek", false, false, true, 0, 3 * kChunk, STG_E_SEEKERROR, kChunk},
  };
  test_streams::TTempDir dir;
  const std::string path = dir.File("media.bin");
  test_streams::WriteFileBytes(path, test_streams::PatternBytes(static_cast<std::size_t>(kFileSize)));
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    TComPtr<TCustomSrcFilter> filter;
    if (row.RaisingIStream) {
      TComPtr<TFakeStream> stream(new TFakeStream(kFileSize, false));
      stream->SetScript([](const TStreamCall& call, std::size_t) {
        return call.Kind == TStreamCall::kSeek && call.Origin == STREAM_SEEK_SET && call.Offset != 0
                   ? TStreamAnswer::Throw()
                   : TStreamAnswer::Proceed();
      });
      filter = TComPtr<TCustomSrcFilter>(new TCustomSrcFilter(stream.Get(), false, kFileSize));
    } else {
      TSourceStream source = BuildSourceStream(std::make_unique<TFileStream>(path), row.Compressed);
      ASSERT_EQ(source.Length, kFileSize);
      std::unique_ptr<TStream> stream = std::move(source.Stream);
      if (row.FailSeeks) stream = std::make_unique<test_streams::TSeekFailingStream>(std::move(stream));
      filter = TComPtr<TCustomSrcFilter>(
          new TCustomSrcFilter(std::move(stream), source.ForwardOnly, source.Length + row.ExtraLength));
    }
    TAsyncIO* engine = filter->Pin()->Engine();
    std::vector<BYTE> buffer(kChunk, 0xEE);
    ASSERT_EQ(engine->QueueRequest(kChunk, row.Position, buffer.data(), nullptr, 7), S_OK);
    IMediaSample* sample = nullptr;
    DWORD user = 0;
    LONG count = -1;
    EXPECT_EQ(engine->WaitForCompletion(10000, &sample, &user, &count), row.Status);
    EXPECT_EQ(user, 7u);
    EXPECT_EQ(count, row.CountAfter);
    EXPECT_EQ(std::count(buffer.begin(), buffer.end(), BYTE{0xEE}), kChunk) << "nothing is read";
    // The synchronous road answers the same.
    EXPECT_EQ(engine->SyncRead(row.Position, kChunk, buffer.data()), row.Status);
  }
}

// A parser's reader reading ahead from a medium that stops answering: the
// interrupt (what the graph's Stop does) returns while the engine's worker
// is still in the read, the reader's read ends with E_ABORT, and once the
// medium answers again the resumed reader reads the right bytes.
TEST(StalledMedium, TheInterruptReturnsDuringTheReadAndTheReaderReadsOnAfterIt) {
  RegisterMemoryAllocator();
  constexpr LONGLONG kSize = 8 * kChunk;
  auto* stream = new TFakeStream(kSize, false);
  TComPtr<IStream> hold(stream);
  // No wait for the stalled read, so that the test needs no clock.
  TComPtr<IAsyncReader> engine(new TAsyncIO(stream, false, kSize, 0));
  TPullReader::TOptions options;
  options.DirectBytesPerSecond = 0;  // read ahead only: the worker reads
  TPullReader reader(engine.Get(), options);
  ASSERT_EQ(reader.Open(), S_OK);

  stream->HoldReads(true);
  std::vector<BYTE> buffer(1000);
  LONG count = -1;
  auto firstRead = std::async(std::launch::async, [&] { return reader.Read(buffer.data(), 1000, count); });
  ASSERT_TRUE(stream->WaitReadEntered());
  auto interrupt = std::async(std::launch::async, [&] { reader.Interrupt(); });
  const bool returned = interrupt.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  const bool readEnded = firstRead.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  stream->HoldReads(false);  // the medium answers again
  ASSERT_TRUE(returned) << "the interrupt waits for the stalled read";
  ASSERT_TRUE(readEnded);
  EXPECT_EQ(firstRead.get(), E_ABORT);
  EXPECT_EQ(count, 0);

  reader.Resume();
  ASSERT_EQ(reader.Read(buffer.data(), 1000, count), S_OK);
  ASSERT_EQ(count, 1000);
  for (LONGLONG i = 0; i < count; ++i) ASSERT_EQ(buffer[static_cast<std::size_t>(i)], TFakeStream::PatternByte(i));
}

}  // namespace
