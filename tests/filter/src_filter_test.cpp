// The source pin and filter on the real base classes: offered and accepted
// types, connection only for a peer that asks for the reader, identity and
// counting of the reader view, the filter's life and its pin's flush.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "filter/src_filter.h"
#include "platform/dshow/media_type.h"
#include "tests/filter/fake_pull_sink.h"
#include "tests/filter/fake_stream.h"
#include "tests/support/dshow_test_pins.h"

namespace {

// Drives the real filter, its one output pin and the engine behind that pin, with small scripted
// streams at the far end. Calls go from the filter to the pin, from there to the engine, and from
// the engine to the stream. Downstream code sees only the reader view that the pin hands out. Most
// tests read lifetimes through counters that the streams raise when destroyed, so a counter has to
// outlive the filter that leads to its stream. The connection tests add a sink pin that can be
// told whether to ask for the reader. The stall tests use a stream whose reads block until they
// are aborted or told to deliver.
constexpr LONGLONG kSize = 100000;

// The filter as the graph would hold it: one reference of our own on top of
// the one held through the pin.
struct TSourceUnderTest {
  // Declared first and so destroyed last: releasing Held destroys the stream, whose destructor
  // still writes to this counter.
  std::atomic<int> StreamsGone{0};
  // A plain pointer for the calls IBaseFilter lacks; Held is what keeps the object alive.
  TCustomSrcFilter* Filter = nullptr;
  TComPtr<IBaseFilter> Held;
  TSourceUnderTest() {
    Filter = new TCustomSrcFilter(new TFakeStream(kSize, false, &StreamsGone), false, kSize);
    // Takes the count from 1 to 2. When Held lets go, the count returns to 1 and the filter
    // destroys itself.
    Held = TComPtr<IBaseFilter>(Filter);
  }
  TCustomSrcPin* Pin() const { return Filter->Pin(); }
  TAsyncIO* Engine() const { return Filter->Pin()->Engine(); }
};

TEST(SrcPin, OffersEightStreamTypesInOrder) {
  TSourceUnderTest source;
  TComPtr<IEnumMediaTypes> types;
  ASSERT_EQ(source.Pin()->EnumMediaTypes(types.Put()), S_OK);
  // The order matters: a peer that names no type gets the first entry that both sides accept. The
  // fourth entry is a major type GUID standing in the subtype field.
  const GUID expected[] = {MEDIASUBTYPE_NULL, MEDIASUBTYPE_MPEG1Audio, MEDIASUBTYPE_WAVE, MEDIATYPE_Midi,
                           MEDIASUBTYPE_Avi,  MEDIASUBTYPE_AU,         MEDIASUBTYPE_AIFF, MEDIASUBTYPE_MPEG2_AUDIO};
  std::size_t n = 0;
  AM_MEDIA_TYPE* mt = nullptr;
  ULONG fetched = 0;
  while (types->Next(1, &mt, &fetched) == S_OK) {
    // Stops at a ninth type before expected[n] reads past the array; the count after the loop
    // catches a list that is too short.
    ASSERT_LT(n, std::size(expected));
    EXPECT_EQ(mt->majortype, MEDIATYPE_Stream);
    EXPECT_EQ(mt->subtype, expected[n]) << "position " << n;
    // The pin sets all bits, so the value is -1 and a comparison with TRUE (1) would fail.
    EXPECT_EQ(mt->bFixedSizeSamples, static_cast<BOOL>(0xFFFFFFFF));
    EXPECT_EQ(mt->bTemporalCompression, FALSE);
    EXPECT_EQ(mt->lSampleSize, 1u);
    EXPECT_EQ(mt->formattype, GUID_NULL);
    EXPECT_EQ(mt->cbFormat, 0u);
    // Next hands over a record allocated for the caller, so each one is freed here.
    DeleteMediaType(mt);
    ++n;
  }
  EXPECT_EQ(n, 8u);

  // Valid positions are 0 to 7, so these are the first one past the end and the first one below
  // the start.
  for (int position : {8, -1}) {
    AM_MEDIA_TYPE record{};
    // A marker that is not among the offered subtypes, so any write to the field would show.
    record.subtype = MEDIASUBTYPE_PCM;
    EXPECT_EQ(source.Pin()->GetMediaType(position, &record), VFW_S_NO_MORE_ITEMS);
    // The major type is filled in even when the position is refused, while the subtype stays as
    // the caller left it.
    EXPECT_EQ(record.majortype, MEDIATYPE_Stream);
    EXPECT_EQ(record.subtype, MEDIASUBTYPE_PCM);
  }
}

TEST(SrcPin, AcceptsAnyStreamTypeOnly) {
  TSourceUnderTest source;
  AM_MEDIA_TYPE mt{};
  mt.majortype = MEDIATYPE_Stream;
  mt.subtype = MEDIASUBTYPE_PCM;  // not among the offered ones
  EXPECT_EQ(source.Pin()->QueryAccept(&mt), S_OK);
  mt.majortype = MEDIATYPE_Video;
  // S_FALSE is a success code, so a caller testing with SUCCEEDED would take this refusal for
  // acceptance.
  EXPECT_EQ(source.Pin()->QueryAccept(&mt), S_FALSE);
}

// --- Connection --------------------------------------------------------------

struct TConnectionUnderTest : TSourceUnderTest {
  // Members are initialised in declaration order: the filter exists before SinkHeld references it
  // and before the constructor adds the pin to it.
  TTestFilter* SinkFilter = new TTestFilter();
  TComPtr<IBaseFilter> SinkHeld{SinkFilter};
  TPullSinkPin* Sink;
  explicit TConnectionUnderTest(bool asks) : Sink(SinkFilter->AddPin<TPullSinkPin>(asks)) {}
  // Disconnecting one pin does not disconnect its peer, and connected pins hold references to each
  // other. Both ends are therefore parted before the filters are released; on a pin that is not
  // connected the call does no harm, so the results are ignored.
  ~TConnectionUnderTest() {
    (void)Pin()->Disconnect();
    (void)Sink->Disconnect();
  }
  // Looks at both ends, because a failed attempt must leave neither pin remembering the other.
  bool Unconnected() const {
    TComPtr<IPin> peer;
    return Pin()->ConnectedTo(peer.Put()) == VFW_E_NOT_CONNECTED && !peer && !Sink->IsConnected();
  }
};

TEST(SrcPinConnection, OnlyAPeerThatAsksForTheReaderConnects) {
  {
    TConnectionUnderTest c(true);
    // No type is given, so the pin proposes its own in order.
    ASSERT_EQ(c.Pin()->Connect(c.Sink, nullptr), S_OK);
    EXPECT_EQ(c.Sink->GetConnected(), static_cast<IPin*>(c.Pin()));
    EXPECT_EQ(c.Pin()->GetConnected(), static_cast<IPin*>(c.Sink));
    // The sink holds the separate reader view, not the engine's own IAsyncReader.
    EXPECT_EQ(c.Sink->Reader(), c.Engine()->ReaderView());
    AM_MEDIA_TYPE agreed{};
    ASSERT_EQ(c.Pin()->ConnectionMediaType(&agreed), S_OK);
    EXPECT_EQ(agreed.majortype, MEDIATYPE_Stream);
    EXPECT_EQ(agreed.subtype, MEDIASUBTYPE_NULL);  // the first offered type
    // The record itself is on the stack, so only what it owns is freed, unlike DeleteMediaType,
    // which frees the record too.
    FreeMediaType(agreed);
  }
  {
    TConnectionUnderTest c(false);
    EXPECT_EQ(c.Pin()->Connect(c.Sink, nullptr), VFW_E_NO_TRANSPORT);
    EXPECT_TRUE(c.Unconnected());
  }
}

TEST(SrcPinConnection, ReaderMustBeAskedForDuringEachAttempt) {
  TConnectionUnderTest c(false);
  // Asked before the attempt: does not count.
  TComPtr<IAsyncReader> early;
  // This reference stays held through every attempt below, which shows that an outstanding reader
  // does not count as asking.
  ASSERT_EQ(c.Pin()->QueryInterface(IID_IAsyncReader, early.PutVoid()), S_OK);
  EXPECT_EQ(c.Pin()->Connect(c.Sink, nullptr), VFW_E_NO_TRANSPORT);
  EXPECT_TRUE(c.Unconnected());

  // Asked during the attempt: connects. After a disconnection a peer that
  // does not ask again is refused.
  c.Sink->AsksForReader = true;
  ASSERT_EQ(c.Pin()->Connect(c.Sink, nullptr), S_OK);
  ASSERT_EQ(c.Pin()->Disconnect(), S_OK);
  ASSERT_EQ(c.Sink->Disconnect(), S_OK);
  c.Sink->AsksForReader = false;
  // The request made during the successful attempt must not carry over to this one.
  EXPECT_EQ(c.Pin()->Connect(c.Sink, nullptr), VFW_E_NO_TRANSPORT);
  EXPECT_TRUE(c.Unconnected());
}

TEST(SrcPinConnection, OutputPeerIsRefused) {
  TSourceUnderTest a, b;
  EXPECT_EQ(a.Pin()->Connect(b.Pin(), nullptr), VFW_E_INVALID_DIRECTION);
}

// --- Identity and counting ---------------------------------------------------

TEST(SrcPinIdentity, ReaderViewAnswersForTheEngineAndCountsOnIt) {
  TSourceUnderTest source;
  TAsyncIO* engine = source.Engine();
  // Counts are compared with these starting values, so the test does not depend on how many
  // references the objects hold internally.
  const ULONG filterRefs = source.Filter->RefCount();
  const ULONG engineRefs = engine->RefCount();

  TComPtr<IAsyncReader> view;
  ASSERT_EQ(source.Pin()->QueryInterface(IID_IAsyncReader, view.PutVoid()), S_OK);
  EXPECT_EQ(view.Get(), engine->ReaderView());
  EXPECT_NE(view.Get(), static_cast<IAsyncReader*>(engine));
  EXPECT_EQ(engine->RefCount(), engineRefs + 1);
  // The view counts on the engine alone; the filter's count does not move.
  EXPECT_EQ(source.Filter->RefCount(), filterRefs);

  // Starts non-null so that the check below proves the failed query cleared it.
  void* none = view.Get();
  EXPECT_EQ(view->QueryInterface(IID_IPin, &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
  TComPtr<IAsyncReader> own;
  ASSERT_EQ(view->QueryInterface(IID_IAsyncReader, own.PutVoid()), S_OK);
  // Asking the view for its own interface leads to the engine's IAsyncReader, a different pointer
  // from the view.
  EXPECT_EQ(own.Get(), static_cast<IAsyncReader*>(engine));
  TComPtr<IUnknown> identity;
  ASSERT_EQ(view->QueryInterface(IID_IUnknown, identity.PutVoid()), S_OK);
  EXPECT_EQ(identity.Get(), engine->Identity());
  // Three references are now out: view, own and identity.
  EXPECT_EQ(engine->RefCount(), engineRefs + 3);

  EXPECT_EQ(view->AddRef(), engineRefs + 4);
  EXPECT_EQ(view->Release(), engineRefs + 3);
  EXPECT_EQ(source.Filter->RefCount(), filterRefs);

  TComPtr<IPin> pin;
  ASSERT_EQ(source.Pin()->QueryInterface(IID_IPin, pin.PutVoid()), S_OK);
  // The pin, unlike the reader, counts on the filter.
  EXPECT_EQ(source.Filter->RefCount(), filterRefs + 1);
  EXPECT_EQ(engine->RefCount(), engineRefs + 3);
}

TEST(SrcFilterLife, CountIsOneAfterConstructionAndOneRoundTripDestroysEverything) {
  std::atomic<int> streamsGone{0};
  auto* filter = new TCustomSrcFilter(new TFakeStream(kSize, false, &streamsGone), false, 0);
  EXPECT_EQ(filter->RefCount(), 1u);
  EXPECT_EQ(filter->AddRef(), 2u);
  // Release reports 1, not 0, because the remaining reference is the one held through the pin. The
  // pointer must not be used after this.
  EXPECT_EQ(filter->Release(), 1u);  // the filter is gone
  EXPECT_EQ(streamsGone.load(), 1);
}

TEST(SrcFilterLife, ReaderHeldDownstreamOutlivesTheFilter) {
  std::atomic<int> streamsGone{0};
  TComPtr<IAsyncReader> reader;
  {
    TComPtr<IBaseFilter> filter(new TCustomSrcFilter(new TFakeStream(kSize, false, &streamsGone), false, 0));
    TComPtr<IPin> pin;
    ASSERT_EQ(filter->FindPin(L"Output", pin.Put()), S_OK);
    ASSERT_EQ(pin->QueryInterface(IID_IAsyncReader, reader.PutVoid()), S_OK);
  }
  // The filter and pin references are gone, but the reader's reference keeps the engine alive, and
  // the engine keeps the stream.
  EXPECT_EQ(streamsGone.load(), 0);
  LONGLONG total = 0, available = 0;
  EXPECT_EQ(reader->Length(&total, &available), S_OK);
  // The filter was given a length of 0, yet the total is 100000: the engine then takes the size
  // from the stream.
  EXPECT_EQ(total, kSize);
  std::vector<BYTE> buffer(16);
  EXPECT_EQ(reader->SyncRead(1000, 16, buffer.data()), S_OK);
  EXPECT_EQ(buffer[0], TFakeStream::PatternByte(1000));
  reader.Reset();
  EXPECT_EQ(streamsGone.load(), 1);
}

// A stream object that counts its destruction.
class TCountedStream final : public TStream {
 public:
  explicit TCountedStream(std::atomic<int>& gone) : FGone(gone) {}
  ~TCountedStream() override { ++FGone; }
  std::int32_t Read(void*, std::int32_t) override { return 0; }
  std::int32_t Write(const void*, std::int32_t) override { return 0; }
  std::int64_t Seek(std::int64_t, TSeekOrigin) override { return 0; }

 private:
  std::atomic<int>& FGone;
};

// A stream that says how far ahead it wants to be read (zeros: no wish).
class TReadAheadStream final : public TStream {
 public:
  explicit TReadAheadStream(TReadAhead wanted) : FWanted(wanted) {}
  std::int32_t Read(void*, std::int32_t) override { return 0; }
  std::int32_t Write(const void*, std::int32_t) override { return 0; }
  std::int64_t Seek(std::int64_t, TSeekOrigin) override { return 0; }
  TReadAhead ReadAhead() const noexcept override { return FWanted; }

 private:
  const TReadAhead FWanted;
};

// The stream's read-ahead reaches the parser through the pin's reader
// (the adapter and the engine pass it on); a stream without a wish leaves
// the parser's own (S_FALSE, outputs untouched).
TEST(SrcFilter, TheStreamsReadAheadReachesThePinsReader) {
  struct TRow {
    TStream::TReadAhead Wanted;
    HRESULT Result;
    LONG Size, Count;
  };
  // A block size without a count, as in {4096, 0}, is no wish either. The -1 values are the
  // outputs' starting values, so they show that nothing was written.
  for (const TRow& row : {TRow{{256 * 1024, 16}, S_OK, 256 * 1024, 16}, TRow{{0, 0}, S_FALSE, -1, -1},
                          TRow{{4096, 0}, S_FALSE, -1, -1}}) {
    SCOPED_TRACE(row.Wanted.BlockSize);
    TComPtr<IBaseFilter> filter(new TCustomSrcFilter(std::make_unique<TReadAheadStream>(row.Wanted), false, 10));
    TComPtr<IPin> pin;
    ASSERT_EQ(filter->FindPin(L"Output", pin.Put()), S_OK);
    TComPtr<IAsyncReader> reader;
    ASSERT_EQ(pin->QueryInterface(IID_IAsyncReader, reader.PutVoid()), S_OK);
    const auto readAhead = reader.As<IStreamReadAhead>();
    ASSERT_TRUE(readAhead);
    LONG size = -1, count = -1;
    EXPECT_EQ(readAhead->GetReadAhead(&size, &count), row.Result);
    EXPECT_EQ(size, row.Size);
    EXPECT_EQ(count, row.Count);
  }
}

TEST(SrcFilterLife, StreamObjectGoesWithTheFilter) {
  std::atomic<int> gone{0};
  {
    TComPtr<IBaseFilter> filter(new TCustomSrcFilter(std::make_unique<TCountedStream>(gone), false, 10));
    EXPECT_EQ(gone.load(), 0);
  }
  EXPECT_EQ(gone.load(), 1);
}

TEST(SrcFilter, OnePinNamedOutputAndNoClass) {
  TSourceUnderTest source;
  EXPECT_EQ(source.Filter->GetPinCount(), 1);
  EXPECT_EQ(source.Filter->GetPin(0), source.Pin());
  EXPECT_EQ(source.Filter->GetPin(1), nullptr);
  EXPECT_EQ(source.Filter->GetPin(-1), nullptr);

  TComPtr<IPin> found;
  EXPECT_EQ(source.Filter->FindPin(L"Output", found.Put()), S_OK);
  EXPECT_EQ(found.Get(), static_cast<IPin*>(source.Pin()));
  EXPECT_EQ(source.Filter->FindPin(L"Input", found.Put()), VFW_E_NOT_FOUND);

  // Starts as the opposite direction, and the class id below starts non-zero, so both checks prove
  // that the call wrote its output.
  PIN_DIRECTION dir = PINDIR_INPUT;
  EXPECT_EQ(source.Pin()->QueryDirection(&dir), S_OK);
  EXPECT_EQ(dir, PINDIR_OUTPUT);
  CLSID clsid{1, 2, 3, {4}};
  EXPECT_EQ(source.Filter->GetClassID(&clsid), S_OK);
  EXPECT_EQ(clsid, GUID_NULL);
}

TEST(SrcPin, PinFlushReleasesAPendingWait) {
  TSourceUnderTest source;
  TComPtr<IAsyncReader> reader;
  ASSERT_EQ(source.Pin()->QueryInterface(IID_IAsyncReader, reader.PutVoid()), S_OK);
  std::atomic<HRESULT> waited{S_OK};
  std::thread waiter([&] {
    IMediaSample* sample = nullptr;
    DWORD user = 0;
    waited = reader->WaitForNext(INFINITE, &sample, &user);
  });
  // The flush may begin before or after the waiter enters WaitForNext; both orders must give the
  // same answer. EndFlush comes only after the join, since a waiter arriving after it would wait
  // without end.
  EXPECT_EQ(source.Pin()->BeginFlush(), S_OK);
  waiter.join();
  EXPECT_EQ(waited.load(), VFW_E_WRONG_STATE);
  EXPECT_EQ(source.Pin()->EndFlush(), S_OK);
}

// A stream object whose reads wait, as on a stalled server, until it is
// aborted (they then throw EAbortError) or told to deliver (bytes 0x5A).
class TStalledStream final : public TStream {
 public:
  explicit TStalledStream(std::atomic<int>& gone) : FGone(gone) {}
  ~TStalledStream() override { ++FGone; }
  std::int32_t Read(void* buffer, std::int32_t count) override {
    std::unique_lock lock(FMutex);
    // Remembers the abort count at entry. If Abort and ResumeAfterAbort both run before this
    // thread wakes, FAborted is false again, but the count has gone from 0 to 1 and the read still
    // ends.
    const int aborts = FAborts;
    ++FEntered;
    FChanged.notify_all();
    FChanged.wait(lock, [&] { return FAborted || FAborts != aborts || FDelivering; });
    // Tested before delivering, so an abort wins when both have been signalled.
    if (FAborted || FAborts != aborts) throw EAbortError("aborted");
    std::memset(buffer, 0x5A, static_cast<std::size_t>(count));
    return count;
  }
  std::int32_t Write(const void*, std::int32_t) override { return 0; }
  std::int64_t Seek(std::int64_t offset, TSeekOrigin) override { return offset; }
  void Abort() noexcept override {
    std::lock_guard lock(FMutex);
    FAborted = true;
    ++FAborts;
    FChanged.notify_all();
  }
  // Leaves FAborts raised for reads that have not yet woken. No notification is needed, since
  // clearing the flag cannot end a wait.
  void ResumeAfterAbort() noexcept override {
    std::lock_guard lock(FMutex);
    FAborted = false;
  }
  // Until the reads so far number count: true; false after a generous
  // failure guard.
  [[nodiscard]] bool WaitReadsEntered(int count) {
    std::unique_lock lock(FMutex);
    return FChanged.wait_for(lock, std::chrono::seconds(20), [&] { return FEntered >= count; });
  }
  // Stays in force: later reads return at once too, unless aborted.
  void Deliver() {
    std::lock_guard lock(FMutex);
    FDelivering = true;
    FChanged.notify_all();
  }

 private:
  std::atomic<int>& FGone;
  std::mutex FMutex;
  std::condition_variable FChanged;
  int FEntered = 0;
  int FAborts = 0;
  bool FAborted = false;
  bool FDelivering = false;
};

// The pin's flush, through the stream adapter, ends a synchronous read that
// waits on the stream with E_ABORT; after EndFlush the stream reads again.
// Releasing the filter while the worker's read waits returns, and the
// stream goes with it. Calls that must not wait run on threads of their
// own under a generous failure guard.
TEST(SrcFilterStall, FlushAndReleaseDoNotWaitOnAStalledRead) {
  // Only looks at the future. One made by std::async waits for its call when destroyed, so a stuck
  // call must be freed before the test can leave.
  const auto returns = [](std::future<void>& call) {
    return call.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  };
  std::atomic<int> gone{0};
  auto owned = std::make_unique<TStalledStream>(gone);
  // Kept for control after ownership moves into the filter; valid only until the filter is
  // destroyed.
  TStalledStream* stream = owned.get();
  auto* filter = new TCustomSrcFilter(std::move(owned), false, kSize);
  TComPtr<IBaseFilter> held(filter);
  std::vector<BYTE> buffer(16);
  {
    std::atomic<HRESULT> read{S_OK};
    auto reader = std::async(std::launch::async, [&] { read = filter->Pin()->Engine()->SyncRead(0, 16, buffer.data()); });
    // Makes sure the flush meets a read that is already waiting.
    ASSERT_TRUE(stream->WaitReadsEntered(1));
    auto flush = std::async(std::launch::async, [&] { (void)filter->Pin()->BeginFlush(); });
    const bool flushed = returns(flush);
    if (!flushed) stream->Deliver();  // lets the test end
    ASSERT_TRUE(flushed) << "the flush waits on the read";
    ASSERT_TRUE(returns(reader));
    EXPECT_EQ(read.load(), E_ABORT);
  }
  // Lifts the abort on the stream; without it the next read would throw at once instead of
  // waiting.
  EXPECT_EQ(filter->Pin()->EndFlush(), S_OK);

  ASSERT_EQ(filter->Pin()->Engine()->QueueRequest(16, 0, buffer.data(), nullptr, 0), S_OK);
  // The count is cumulative: the synchronous read was the first, the worker's is the second.
  ASSERT_TRUE(stream->WaitReadsEntered(2));
  auto release = std::async(std::launch::async, [&] { held.Reset(); });
  const bool released = returns(release);
  if (!released) stream->Deliver();
  EXPECT_TRUE(released) << "the release waits on the read";
  // After a failed check the release may still be running; the counter is read only once it has
  // finished.
  release.wait();
  EXPECT_EQ(gone.load(), 1);
}

}  // namespace
