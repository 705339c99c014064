// The reader interface on the engine: sample times as byte ranges with
// clipping at the length (through Request/WaitForNext and SyncReadAligned
// alike), refusals, and allocator negotiation.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "filter/async_io.h"
#include "platform/framework/mem_allocator.h"
#include "tests/filter/fake_reader_allocator.h"
#include "tests/filter/fake_reader_sample.h"
#include "tests/filter/fake_stream.h"

namespace {

// The length in bytes that the engine is told. A row may give the stream itself a smaller size.
constexpr LONGLONG kTotal = 10000;

struct TRangeCase {
  const char* Name;
  // Times stand for byte positions, UNITS to the byte, so byte 4096 is the time 4096 * UNITS.
  REFERENCE_TIME Start, Stop;
  LONG SampleSize;
  HRESULT Status;           // completion status, or the refusal
  bool Refused;             // nothing queued or read
  LONGLONG ReadAt;          // -1: no read reaches the stream
  ULONG ReadCount;
  REFERENCE_TIME StopAfter;
  // Counts only calls made by the engine: 1 where clipping moves the stop time and 0 where the
  // range already fits.
  int SetTimeCalls;
  LONGLONG StreamSize = kTotal;
  // Runs after the times have been set, so it can take them away again or make the sample fail.
  std::function<void(TFakeReaderSample&)> Prepare = nullptr;
};

// The range is clipped at 10000 before anything is read. For bytes 8192 to 12288 the read shrinks
// from 4096 to 1808 bytes and the stop time is rewritten to 10000 * UNITS. A range that does not
// reach past the length keeps its stop time, even if that is not a whole number of bytes.
TEST(AsyncReaderRange, SampleTimesBecomeClippedByteRanges) {
  constexpr REFERENCE_TIME U = UNITS;
  // Truncation turns 15,000,000 and 45,000,000 into bytes 1 and 4, hence 3 bytes read at 1.
  // Clipping a start at 10000 leaves 0 bytes and S_OK; a start at 12000 leaves -2000 and S_FALSE,
  // and neither reaches the stream. If the stream ends at 5000, a read of 4096 at 4096 is still
  // asked for in full but delivers 904 bytes.
  const TRangeCase cases[] = {
      {"inside", 0, 4096 * U, 4096, S_OK, false, 0, 4096, 4096 * U, 0},
      {"runs past the end: clipped, stop rewritten", 8192 * U, 12288 * U, 4096, S_OK, false, 8192, 1808,
       100'000'000'000, 1},
      {"ends exactly at the total", 6000 * U, kTotal * U, 4096, S_OK, false, 6000, 4000, kTotal * U, 0},
      {"non-whole times truncate", 15'000'000, 45'000'000, 4096, S_OK, false, 1, 3, 45'000'000, 0},
      {"starts at the total: clipped to nothing", kTotal * U, (kTotal + 4096) * U, 4096, S_OK, false, -1, 0,
       kTotal * U, 1},
      {"starts past the total: clipped below nothing", 12000 * U, 13000 * U, 4096, S_FALSE, false, -1, 0,
       kTotal * U, 1},
      {"empty range", 100 * U, 100 * U, 4096, S_OK, false, -1, 0, 100 * U, 0},
      {"stream ends before the total: short", 4096 * U, 8192 * U, 4096, S_FALSE, false, 4096, 4096, 8192 * U, 0,
       5000},
      {"range larger than the buffer", 0, 8192 * U, 4096, VFW_E_BUFFER_OVERFLOW, true, -1, 0, 8192 * U, 0},
      {"times never set", 0, 0, 4096, VFW_E_SAMPLE_TIME_NOT_SET, true, -1, 0, 0, 0, kTotal,
       [](TFakeReaderSample& s) { (void)s.SetTime(nullptr, nullptr); }},
      {"buffer unavailable", 0, 4096 * U, 4096, E_FAIL, true, -1, 0, 4096 * U, 0, kTotal,
       [](TFakeReaderSample& s) { s.FailGetPointer(E_FAIL); }},
  };
  // Both paths must agree on status, range and bytes for the same sample, so each row runs through
  // each of them with a fresh stream and engine.
  for (const bool queued : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(queued ? "Request: " : "SyncReadAligned: ") + c.Name);
      auto* stream = new TFakeStream(c.StreamSize, false);
      TComPtr<IStream> holdStream(stream);
      TComPtr<TAsyncIO> engine(new TAsyncIO(stream, false, kTotal));
      auto* sample = new TFakeReaderSample(c.SampleSize);
      TComPtr<IMediaSample> holdSample(sample);
      REFERENCE_TIME start = c.Start, stop = c.Stop;
      (void)sample->SetTime(&start, &stop);
      if (c.Prepare) c.Prepare(*sample);
      // Taken after Prepare, so that the calls made by the test itself are not charged to the
      // engine.
      const int setTimeBefore = sample->SetTimeCalls();

      HRESULT status = E_UNEXPECTED;
      if (queued) {
        const HRESULT hr = engine->Request(sample, 42);
        // A refusal is the return value of Request itself. Otherwise Request only reports that the
        // sample was queued, and the outcome of the read comes from WaitForNext.
        if (c.Refused) {
          status = hr;
          IMediaSample* none = nullptr;
          DWORD user = 1;
          EXPECT_EQ(engine->WaitForNext(0, &none, &user), VFW_E_TIMEOUT) << "nothing may be queued";
        } else {
          ASSERT_EQ(hr, S_OK);
          IMediaSample* back = nullptr;
          DWORD user = 0;
          status = engine->WaitForNext(10000, &back, &user);
          EXPECT_EQ(back, sample);
          EXPECT_EQ(user, 42u);
        }
      } else {
        status = engine->SyncReadAligned(sample);
      }
      EXPECT_EQ(status, c.Status);

      // Seeks are left out: how the engine positions the stream does not matter here, just what it
      // reads.
      std::vector<TStreamCall> reads;
      for (const auto& call : stream->Calls())
        if (call.Kind == TStreamCall::kRead) reads.push_back(call);
      if (c.ReadAt < 0) {
        EXPECT_TRUE(reads.empty());
      } else {
        ASSERT_EQ(reads.size(), 1u);
        EXPECT_EQ(reads[0], ReadCall(c.ReadCount, c.ReadAt));
      }
      const auto& data = sample->Data();
      // The bytes that really arrive: the count asked for or what the stream has left, whichever
      // is less. The rest of the buffer must still hold its filler.
      const std::size_t filled = c.ReadAt < 0 ? 0 : std::min<std::size_t>(c.ReadCount, c.StreamSize - c.ReadAt);
      for (std::size_t i = 0; i < data.size(); ++i) {
        const BYTE want = i < filled ? TFakeStream::PatternByte(c.ReadAt + static_cast<LONGLONG>(i)) : 0xEE;
        ASSERT_EQ(data[i], want) << "byte " << i;
      }
      // The rows with a Prepare step are skipped, since one of them removes the times that would
      // be compared.
      if (c.Prepare == nullptr) {
        EXPECT_EQ(sample->Start(), c.Start);
        EXPECT_EQ(sample->Stop(), c.StopAfter);
      }
      EXPECT_EQ(sample->SetTimeCalls() - setTimeBefore, c.SetTimeCalls);
      // The engine leaves the sample's actual data length alone, even after a short read, so a
      // caller has to learn of the shortfall from S_FALSE.
      EXPECT_EQ(sample->GetActualDataLength(), TFakeReaderSample::kUntouchedLength);
    }
  }
}

// The range is clipped before the flushing state is looked at, so a refused request still comes
// back with its stop time moved from 12288 to 10000 bytes.
TEST(AsyncReaderRange, RequestWhileFlushingIsRefusedAfterClipping) {
  auto* stream = new TFakeStream(kTotal, false);
  TComPtr<IStream> holdStream(stream);
  TComPtr<TAsyncIO> engine(new TAsyncIO(stream, false, kTotal));
  TComPtr<TFakeReaderSample> sample(new TFakeReaderSample(4096));
  sample->SetByteRange(8192, 12288);
  ASSERT_EQ(engine->BeginFlush(), S_OK);
  EXPECT_EQ(engine->Request(sample.Get(), 1), VFW_E_WRONG_STATE);
  EXPECT_EQ(sample->Stop(), kTotal * UNITS);
  EXPECT_EQ(engine->SyncReadAligned(sample.Get()), VFW_E_WRONG_STATE);
  EXPECT_TRUE(stream->Calls().empty());
  ASSERT_EQ(engine->EndFlush(), S_OK);
  // Both outputs start with values that the timed-out wait has to clear. The time-out also shows
  // that the refused request did not slip into a queue.
  IMediaSample* back = sample.Get();
  DWORD user = 7;
  EXPECT_EQ(engine->WaitForNext(0, &back, &user), VFW_E_TIMEOUT);
  EXPECT_EQ(back, nullptr);
  EXPECT_EQ(user, 0u);
}

// --- Allocator negotiation ---------------------------------------------------

// An engine whose default allocator is a given one (or a failure).
class TEngineWithDefault final : public TAsyncIO {
 public:
  // Passing S_OK as createFailure makes the creation succeed; a failing code is returned instead
  // of an allocator.
  TEngineWithDefault(IStream* stream, IMemAllocator* fallback, HRESULT createFailure)
      : TAsyncIO(stream, false, kTotal), FFallback(fallback), FCreateFailure(createFailure) {}

 protected:
  HRESULT CreateDefaultAllocator(IMemAllocator** allocator) override {
    *allocator = nullptr;
    if (FAILED(FCreateFailure)) return FCreateFailure;
    // The caller receives a reference of its own, which the tests see as one more on the fallback
    // than before.
    FFallback.CopyTo(allocator);
    return S_OK;
  }

 private:
  TComPtr<IMemAllocator> FFallback;
  HRESULT FCreateFailure;
};

struct TNegotiationCase {
  const char* Name;
  bool HasPreferred;
  // What the allocator returns when asked to set its properties. The alignment beside it is the
  // one it then claims to have, which may differ from the 1 requested.
  HRESULT PreferredAnswer;
  LONG PreferredAlign;
  HRESULT DefaultAnswer;
  LONG DefaultAlign;
  HRESULT CreateFailure;
  HRESULT Expected;
  enum { kPreferred, kDefault, kNone } Outcome;
};

// A success code other than S_OK shows whose answer is returned: the preferred allocator's code is
// passed on unchanged, while a default that answers S_FALSE yields S_OK.
TEST(AsyncReaderAllocator, NegotiatesAlignmentOne) {
  constexpr HRESULT kOtherSuccess = MakeHResult(0x00040001);
  // A successful answer alone is not enough. An allocator that reports alignment 4 or 8 is turned
  // down, which moves a preferred one on to the default and ends with VFW_E_BADALIGN for the
  // default itself.
  const TNegotiationCase cases[] = {
      {"preferred accepted with its own success code", true, kOtherSuccess, 1, S_OK, 1, S_OK, kOtherSuccess,
       TNegotiationCase::kPreferred},
      {"preferred refused: default, S_OK whatever it said", true, E_FAIL, 1, S_FALSE, 1, S_OK, S_OK,
       TNegotiationCase::kDefault},
      {"preferred misaligned: default", true, S_OK, 4, S_OK, 1, S_OK, S_OK, TNegotiationCase::kDefault},
      {"no preferred: default", false, S_OK, 1, S_OK, 1, S_OK, S_OK, TNegotiationCase::kDefault},
      {"default misaligned", false, S_OK, 1, S_OK, 8, S_OK, VFW_E_BADALIGN, TNegotiationCase::kNone},
      {"default refuses", true, E_FAIL, 1, E_INVALIDARG, 1, S_OK, E_INVALIDARG, TNegotiationCase::kNone},
      {"default cannot be created", false, S_OK, 1, S_OK, 1, E_OUTOFMEMORY, E_OUTOFMEMORY,
       TNegotiationCase::kNone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TComPtr<IStream> stream(new TFakeStream(kTotal, false));
    TComPtr<TFakeReaderAllocator> preferred(new TFakeReaderAllocator(c.PreferredAnswer, c.PreferredAlign));
    TComPtr<TFakeReaderAllocator> fallback(new TFakeReaderAllocator(c.DefaultAnswer, c.DefaultAlign));
    TComPtr<TAsyncIO> engine(new TEngineWithDefault(stream.Get(), fallback.Get(), c.CreateFailure));
    // Counted after the engine is built, so the reference it holds on the fallback is part of the
    // baseline and later differences come from the negotiation.
    const ULONG preferredRefs = preferred->RefCount();
    const ULONG fallbackRefs = fallback->RefCount();

    ALLOCATOR_PROPERTIES props{4, 65536, 16, 8};
    IMemAllocator* actual = reinterpret_cast<IMemAllocator*>(&props);  // must be overwritten
    // Without a preferred allocator the engine gets null, yet the fake still exists, so the check
    // for zero calls below remains meaningful.
    EXPECT_EQ(engine->RequestAllocator(c.HasPreferred ? preferred.Get() : nullptr, &props, &actual), c.Expected);
    EXPECT_EQ(props.cbAlign, 16) << "the caller's record is not changed";

    // The preferred one is asked when given; the default one unless the
    // preferred one was taken or the default could not be made. Both are
    // asked for alignment 1 with everything else as the caller gave it.
    const bool defaultAsked = c.Outcome != TNegotiationCase::kPreferred && SUCCEEDED(c.CreateFailure);
    EXPECT_EQ(preferred->SetPropertiesCalls(), c.HasPreferred ? 1 : 0);
    EXPECT_EQ(fallback->SetPropertiesCalls(), defaultAsked ? 1 : 0);
    for (TFakeReaderAllocator* asked : {preferred.Get(), fallback.Get()}) {
      if (asked->SetPropertiesCalls() == 0) continue;
      const ALLOCATOR_PROPERTIES& req = asked->LastRequest();
      EXPECT_EQ(req.cBuffers, 4);
      EXPECT_EQ(req.cbBuffer, 65536);
      EXPECT_EQ(req.cbAlign, 1);
      EXPECT_EQ(req.cbPrefix, 8);
    }
    switch (c.Outcome) {
      case TNegotiationCase::kPreferred:
        EXPECT_EQ(actual, preferred.Get());
        // Exactly one new reference, which belongs to the caller. One fewer would leave the caller
        // with a pointer it does not own, and one more would leak the allocator.
        EXPECT_EQ(preferred->RefCount(), preferredRefs + 1);
        break;
      case TNegotiationCase::kDefault:
        EXPECT_EQ(actual, fallback.Get());
        EXPECT_EQ(fallback->RefCount(), fallbackRefs + 1);
        EXPECT_EQ(preferred->RefCount(), preferredRefs);
        break;
      case TNegotiationCase::kNone:
        EXPECT_EQ(actual, nullptr);
        // On failure the engine must give back what it took while trying, so both counts return to
        // their baseline.
        EXPECT_EQ(fallback->RefCount(), fallbackRefs);
        EXPECT_EQ(preferred->RefCount(), preferredRefs);
        break;
    }
    // Gives up the caller's reference from a successful negotiation.
    if (actual) actual->Release();
  }
}

TEST(AsyncReaderAllocator, DefaultIsANewMemoryAllocatorWithAlignmentOne) {
  // This engine makes its default itself instead of being handed a fake, so the memory allocator
  // is registered first.
  RegisterMemoryAllocator();
  TComPtr<IStream> stream(new TFakeStream(kTotal, false));
  TComPtr<TAsyncIO> engine(new TAsyncIO(stream.Get(), false, kTotal));
  ALLOCATOR_PROPERTIES props{2, 4096, 32, 0};
  TComPtr<IMemAllocator> actual;
  ASSERT_EQ(engine->RequestAllocator(nullptr, &props, actual.Put()), S_OK);
  ASSERT_TRUE(actual);
  ALLOCATOR_PROPERTIES granted{};
  ASSERT_EQ(actual->GetProperties(&granted), S_OK);
  EXPECT_EQ(granted.cBuffers, 2);
  EXPECT_EQ(granted.cbBuffer, 4096);
  // The caller asked for 32; the engine replaces it with 1 and passes on the buffer count and size
  // as given.
  EXPECT_EQ(granted.cbAlign, 1);
}

}  // namespace
