// The push model between a TBCBaseOutputPin and a TBCBaseInputPin:
// allocator agreement on connection, delivery of samples, segments, end of
// stream and flushes, the streaming checks on the receiving side, a new
// media type carried by a sample, and a stop that wakes a thread blocked
// for a buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "platform/rtl/sync.h"
#include "tests/support/dshow_test_pins.h"

namespace {

class PushTest : public ::testing::Test {
 protected:
  // Each call adds new pins to the current filters, so a test that replaces the filters must call
  // this again before using Out or In.
  void Build(ALLOCATOR_PROPERTIES want = {2, 64, 1, 0}) {
    Out = Upstream->AddPin<TTestOutputPin>(want);
    In = Downstream->AddPin<TTestInputPin>();
  }
  // The receiving filter is paused first, so the input is ready for samples before the sending
  // side can produce them.
  void ConnectAndPause() {
    ASSERT_EQ(Out->Connect(In, nullptr), S_OK);
    ASSERT_EQ(Downstream->Pause(), S_OK);
    ASSERT_EQ(Upstream->Pause(), S_OK);
  }
  // A buffer holding text, with times [start, stop).
  TComPtr<IMediaSample> Fill(const char* text, REFERENCE_TIME start, REFERENCE_TIME stop) {
    TComPtr<IMediaSample> s;
    EXPECT_EQ(Out->GetDeliveryBuffer(s.Put(), nullptr, nullptr, 0), S_OK);
    // EXPECT does not stop the helper, so a failed request returns the empty pointer here instead
    // of using it.
    if (!s) return s;
    BYTE* p = nullptr;
    s->GetPointer(&p);
    // The length leaves out the terminating zero. The text has to fit the buffer, 64 bytes unless
    // the test asks for another size.
    const LONG n = static_cast<LONG>(std::strlen(text));
    std::memcpy(p, text, n);
    s->SetActualDataLength(n);
    s->SetTime(&start, &stop);
    return s;
  }
  static std::string Text(const TReceivedSample& r) { return std::string(r.Data.begin(), r.Data.end()); }

  // Connected pins refer to each other, so the link is broken before the filters are released.
  // AllocatorAgreement also calls this between its rows.
  void TearDown() override {
    Upstream->DisconnectPins();
    Downstream->DisconnectPins();
  }

  TComPtr<TTestFilter> Upstream{new TTestFilter()};
  TComPtr<TTestFilter> Downstream{new TTestFilter()};
  TTestOutputPin* Out = nullptr;
  TTestInputPin* In = nullptr;
};

TEST_F(PushTest, AllocatorAgreement) {
  struct Row {
    const char* name;
    bool refuseAllocator;
    bool hasRequirements;
    ALLOCATOR_PROPERTIES requirements;
    LONG wantAlign;
    HRESULT hr;
    std::size_t sizings;        // DecideBufferSize calls
    ALLOCATOR_PROPERTIES seen;  // what the first call was handed
    ALLOCATOR_PROPERTIES granted;
  };
  // In the second row the peer's {3, 0, 16, 8} meets our {2, 64, 1, 0}, and the grant takes the
  // larger of each field: {3, 64, 16, 8}. In the last row alignment 3 is not a power of two, so
  // sizing fails on the peer's allocator and then on our own, which makes two calls.
  const Row rows[] = {
      {"peer's allocator, no requirements", false, false, {}, 1, S_OK, 1, {0, 0, 1, 0}, {2, 64, 1, 0}},
      {"peer's allocator, its requirements", false, true, {3, 0, 16, 8}, 1, S_OK, 1, {3, 0, 16, 8}, {3, 64, 16, 8}},
      {"our allocator when the peer has none", true, false, {}, 1, S_OK, 1, {0, 0, 1, 0}, {2, 64, 1, 0}},
      {"sizing fails on both", false, false, {}, 3, VFW_E_BADALIGN, 2, {0, 0, 1, 0}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row starts with new filters and pins, so the recorded sizing calls and the connection
    // state of the last row cannot leak into it.
    TearDown();
    Upstream = TComPtr<TTestFilter>(new TTestFilter());
    Downstream = TComPtr<TTestFilter>(new TTestFilter());
    Build({2, 64, row.wantAlign, 0});
    In->RefuseAllocator = row.refuseAllocator;
    In->HasRequirements = row.hasRequirements;
    In->Requirements = row.requirements;

    EXPECT_EQ(Out->Connect(In, nullptr), row.hr);
    // This is an ASSERT because the next line reads element 0.
    ASSERT_EQ(Out->SizeRequests.size(), row.sizings);
    EXPECT_EQ(std::memcmp(&Out->SizeRequests[0], &row.seen, sizeof row.seen), 0);
    if (row.hr != S_OK) {
      // A failed agreement must undo the connection on both pins and leave no allocator behind.
      EXPECT_FALSE(Out->IsConnected());
      EXPECT_FALSE(In->IsConnected());
      EXPECT_EQ(Out->Allocator(), nullptr);
      continue;
    }
    // Both ends hold the one allocator that was sized.
    ASSERT_NE(Out->Allocator(), nullptr);
    EXPECT_EQ(Out->Allocator(), In->CurrentAllocator());
    EXPECT_EQ(Out->Allocator(), Out->SizedAllocators[0]);
    EXPECT_FALSE(In->IsReadOnly());
    ALLOCATOR_PROPERTIES props{};
    ASSERT_EQ(Out->Allocator()->GetProperties(&props), S_OK);
    EXPECT_EQ(std::memcmp(&props, &row.granted, sizeof props), 0);
  }
}

TEST_F(PushTest, PeerWithoutMemInputPinIsRefused) {
  Out = Upstream->AddPin<TTestOutputPin>(ALLOCATOR_PROPERTIES{1, 8, 1, 0});
  TPinScript script;
  // The pin accepts the test's type, so the refusal comes from the missing transport and not from
  // the media type.
  script.Accepts = {'V'};
  auto* pull = Downstream->AddPin<TScriptedPin>(L"In", PINDIR_INPUT, nullptr, script);
  EXPECT_EQ(Out->Connect(pull, nullptr), VFW_E_NO_TRANSPORT);
  EXPECT_FALSE(Out->IsConnected());
  EXPECT_FALSE(pull->IsConnected());
}

TEST_F(PushTest, SamplesSegmentsAndEndOfStreamReachTheInput) {
  Build();
  TComPtr<IMediaSample> early;
  EXPECT_EQ(Out->GetDeliveryBuffer(early.Put(), nullptr, nullptr, 0), VFW_E_NO_ALLOCATOR);  // not connected
  ASSERT_EQ(Out->Connect(In, nullptr), S_OK);
  EXPECT_EQ(Out->GetDeliveryBuffer(early.Put(), nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);  // stopped
  ASSERT_EQ(Downstream->Pause(), S_OK);
  ASSERT_EQ(Upstream->Pause(), S_OK);

  ASSERT_EQ(Out->DeliverNewSegment(5'000, 90'000, 1.0), S_OK);
  EXPECT_EQ(In->CurrentStartTime(), 5'000);
  EXPECT_EQ(In->CurrentStopTime(), 90'000);

  TComPtr<IMediaSample> s = Fill("abc", 10, 20);
  s->SetDiscontinuity(TRUE);
  ASSERT_EQ(Out->Deliver(s.Get()), S_OK);
  // Fill runs while s still holds the first sample, so for a moment both buffers are out. With a
  // pool of one this line would wait forever.
  s = Fill("defg", 20, 30);
  ASSERT_EQ(Out->Deliver(s.Get()), S_OK);
  s.Reset();

  ASSERT_EQ(In->Received.size(), 2u);
  EXPECT_EQ(Text(In->Received[0]), "abc");
  EXPECT_EQ(In->Received[0].TimeResult, S_OK);
  EXPECT_EQ(In->Received[0].Start, 10);
  EXPECT_EQ(In->Received[0].Stop, 20);
  EXPECT_TRUE(In->Received[0].Discontinuity);
  EXPECT_EQ(Text(In->Received[1]), "defg");
  // The flag was set on the first sample only and must not stick to the stream.
  EXPECT_FALSE(In->Received[1].Discontinuity);

  ASSERT_EQ(Out->DeliverEndOfStream(), S_OK);
  EXPECT_EQ(In->EndOfStreamResults, (std::vector<HRESULT>{S_OK}));

  // An output pin is never the receiving end.
  EXPECT_EQ(Out->EndOfStream(), E_UNEXPECTED);
  EXPECT_EQ(Out->BeginFlush(), E_UNEXPECTED);
  EXPECT_EQ(Out->EndFlush(), E_UNEXPECTED);
}

TEST_F(PushTest, StreamingChecksOfTheInput) {
  Build();
  ConnectAndPause();
  TComPtr<IMediaSample> a = Fill("a", 0, 1);
  TComPtr<IMediaSample> b = Fill("b", 1, 2);
  IMediaSample* both[] = {a.Get(), b.Get()};
  // Starting at -1 shows that a refused batch really writes 0.
  LONG processed = -1;

  ASSERT_EQ(Out->DeliverBeginFlush(), S_OK);
  EXPECT_TRUE(In->IsFlushing());
  // During a flush samples and end of stream are turned away with S_FALSE, which is a success
  // code, so callers must compare with S_OK to notice.
  EXPECT_EQ(Out->Deliver(a.Get()), S_FALSE);
  EXPECT_EQ(In->ReceiveMultiple(both, 2, &processed), S_FALSE);
  EXPECT_EQ(processed, 0);
  EXPECT_EQ(Out->DeliverEndOfStream(), S_FALSE);
  ASSERT_EQ(Out->DeliverEndFlush(), S_OK);
  EXPECT_EQ(In->ReceiveMultiple(both, 2, &processed), S_OK);
  EXPECT_EQ(processed, 2);
  // Both entries come from the batch sent after the flush. Nothing refused during it was recorded.
  ASSERT_EQ(In->Received.size(), 2u);

  In->RaiseRuntimeError();
  EXPECT_EQ(Out->Deliver(a.Get()), VFW_E_RUNTIME_ERROR);

  // Stopping the receiving filter turns samples away (and clears the error).
  ASSERT_EQ(Downstream->Stop(), S_OK);
  // The stopped state is now the reason for the refusal, not the earlier runtime error.
  EXPECT_EQ(Out->Deliver(a.Get()), VFW_E_WRONG_STATE);
  ASSERT_EQ(Downstream->Pause(), S_OK);
  EXPECT_EQ(In->CheckStreaming(), S_OK);
  EXPECT_EQ(In->Received.size(), 2u);
}

TEST_F(PushTest, ASampleCarryingANewTypeIsCheckedAndAdopted) {
  Build();
  In->Accepts = {'V', 'W'};
  ConnectAndPause();
  // ConnectionMediaType fills a structure on the stack, so FreeMediaType releases just what it
  // holds. DeleteMediaType would also free the structure itself.
  auto connectionType = [this] {
    AM_MEDIA_TYPE mt{};
    In->ConnectionMediaType(&mt);
    const std::string tag = TestTypeTag(&mt);
    FreeMediaType(mt);
    return tag;
  };
  EXPECT_EQ(connectionType(), "V");

  TMediaType refused = MakeTestType(MEDIATYPE_Video, 'X');
  TComPtr<IMediaSample> s = Fill("x", 0, 1);
  s->SetMediaType(&refused);
  EXPECT_EQ(Out->Deliver(s.Get()), VFW_E_INVALIDMEDIATYPE);
  // A refused type must leave the connection type alone. The same sample is then sent again with a
  // type the input accepts.
  EXPECT_EQ(connectionType(), "V");

  TMediaType accepted = MakeTestType(MEDIATYPE_Video, 'W');
  s->SetMediaType(&accepted);
  EXPECT_EQ(Out->Deliver(s.Get()), S_OK);
  EXPECT_EQ(connectionType(), "W");
  EXPECT_EQ(In->Received.size(), 1u);
}

TEST_F(PushTest, StopWakesAThreadBlockedForABuffer) {
  // With one buffer, held in this test to the end, the other thread can only be woken by the stop.
  Build({1, 16, 1, 0});
  ConnectAndPause();
  TComPtr<IMediaSample> held = Fill("held", 0, 1);
  TBCAMEvent calling;
  HRESULT hr = E_FAIL;
  std::thread streaming([&] {
    calling.Set();
    TComPtr<IMediaSample> s;
    hr = Out->GetDeliveryBuffer(s.Put(), nullptr, nullptr, 0);
  });
  ASSERT_TRUE(calling.Wait(10'000));
  // Stopping the sending filter decommits the allocator, which ends the wait with
  // VFW_E_NOT_COMMITTED. If the stop comes before the call, the result is the same.
  ASSERT_EQ(Upstream->Stop(), S_OK);
  streaming.join();
  EXPECT_EQ(hr, VFW_E_NOT_COMMITTED);
}

TEST_F(PushTest, DisconnectReleasesTheAllocatorOnBothSides) {
  Build();
  ASSERT_EQ(Out->Connect(In, nullptr), S_OK);
  // This extra reference keeps the old allocator alive, so a new one cannot get the same address
  // and the comparison at the end means something.
  TComPtr<IMemAllocator> agreed(Out->Allocator());
  ASSERT_TRUE(agreed);
  ASSERT_EQ(Out->Disconnect(), S_OK);
  ASSERT_EQ(In->Disconnect(), S_OK);
  EXPECT_EQ(Out->Allocator(), nullptr);
  EXPECT_EQ(In->CurrentAllocator(), nullptr);
  TComPtr<IMemAllocator> fresh;
  ASSERT_EQ(In->GetAllocator(fresh.Put()), S_OK);
  EXPECT_NE(fresh.Get(), agreed.Get());
}

}  // namespace
