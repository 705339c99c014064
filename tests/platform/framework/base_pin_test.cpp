// Pin connection through two scripted pins: which candidate types are tried
// and in what order, what each step calls, how a failure part-way is undone
// (the peer told to disconnect, the next type tried), the error reported
// when everything fails, and the media type enumerator the agreement uses.
#include <gtest/gtest.h>

#include <cwchar>

#include "platform/framework/enum_media_types.h"
#include "tests/support/dshow_test_pins.h"

namespace {

// Makes one type per letter; the order of the letters is the order in which a pin offers them.
std::vector<TMediaType> Types(const GUID& major, const std::string& letters) {
  std::vector<TMediaType> out;
  for (char c : letters) out.push_back(MakeTestType(major, c));
  return out;
}

class PinConnectionTest : public ::testing::Test {
 protected:
  // Offers: the output pin offers A, B; the input pin offers C, D (video).
  void Build(std::vector<char> outAccepts, std::vector<char> inAccepts) {
    // Both pins write to the same log, so the order of calls between the two sides can be checked.
    // Each call adds a new pair of pins, so a second Build needs fresh filters.
    TPinScript out;
    out.Offers = Types(MEDIATYPE_Video, "AB");
    out.Accepts = std::move(outAccepts);
    TPinScript in;
    in.Offers = Types(MEDIATYPE_Video, "CD");
    in.Accepts = std::move(inAccepts);
    Out = Upstream->AddPin<TScriptedPin>(L"Out", PINDIR_OUTPUT, &LogOf, out);
    In = Downstream->AddPin<TScriptedPin>(L"In", PINDIR_INPUT, &LogOf, in);
  }
  // Returns the letter of the agreed type, or "none" when the pin has no connection. The record
  // filled in here belongs to the caller, so its format data is freed before returning.
  std::string Agreed(TScriptedPin* pin) {
    AM_MEDIA_TYPE mt{};
    if (pin->ConnectionMediaType(&mt) != S_OK) return "none";
    const std::string tag = TestTypeTag(&mt);
    FreeMediaType(mt);
    return tag;
  }
  // The candidates the output pin put through its CheckMediaType, in order.
  std::string Tried() const {
    // The search from position 0 is a prefix test, and the letter is the last character of the
    // line: "out.CheckMediaType C" adds C.
    std::string s;
    for (const auto& line : LogOf)
      if (line.rfind("out.CheckMediaType ", 0) == 0) s += line.back();
    return s;
  }
  // Checks both sides, because one pin can be disconnected while the other still believes it is
  // connected.
  void ExpectUnconnected() {
    EXPECT_FALSE(Out->IsConnected());
    EXPECT_FALSE(In->IsConnected());
    TComPtr<IPin> peer;
    EXPECT_EQ(Out->ConnectedTo(peer.Put()), VFW_E_NOT_CONNECTED);
    EXPECT_FALSE(peer);
    EXPECT_EQ(Agreed(Out), "none");
    EXPECT_EQ(Agreed(In), "none");
  }

  // Also called from inside a test before the filters are replaced, so it has to work on filters
  // that have no pins yet. LogOf is destroyed before the filters, so the pins must be disconnected
  // while it still exists.
  void TearDown() override {
    Upstream->DisconnectPins();
    Downstream->DisconnectPins();
  }

  TComPtr<TTestFilter> Upstream{new TTestFilter()};
  TComPtr<TTestFilter> Downstream{new TTestFilter()};
  TCallLog LogOf;
  TScriptedPin* Out = nullptr;
  TScriptedPin* In = nullptr;
};

// Candidates come as C, D from the peer, then A, B from the output pin, and one is agreed only
// when both pins accept it. In the third row the input refuses C and D, the output refuses A, and
// both take B. In the last row each candidate is accepted by one side only.
TEST_F(PinConnectionTest, AgreementTriesThePeersTypesFirstThenItsOwn) {
  struct Row {
    const char* name;
    std::vector<char> outAccepts, inAccepts;
    HRESULT hr;
    const char* agreed;
    const char* tried;  // in the output pin's CheckMediaType, in order
  };
  const Row rows[] = {
      {"peer's second type", {'B', 'C', 'D'}, {'B', 'D'}, S_OK, "D", "CD"},
      {"peer's first type", {'C', 'D'}, {'C', 'D'}, S_OK, "C", "C"},
      {"own type after the peer's", {'B', 'C', 'D'}, {'B'}, S_OK, "B", "CDAB"},
      {"nothing acceptable", {'A', 'C'}, {'B', 'D'}, VFW_E_NO_ACCEPTABLE_TYPES, "none", "CDAB"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    LogOf.clear();
    // Disconnects the previous row's pins before their filters are let go. Any break calls this
    // logs after the clear do no harm, since Tried picks out only the CheckMediaType lines.
    TearDown();
    Upstream = TComPtr<TTestFilter>(new TTestFilter());
    Downstream = TComPtr<TTestFilter>(new TTestFilter());
    Build(row.outAccepts, row.inAccepts);
    EXPECT_EQ(Out->Connect(In, nullptr), row.hr);
    EXPECT_EQ(Tried(), row.tried);
    EXPECT_EQ(Agreed(Out), row.agreed);
    EXPECT_EQ(Agreed(In), row.agreed);
    // Each pin must point at the other after success, and at nothing after failure.
    EXPECT_EQ(Out->GetConnected(), row.hr == S_OK ? static_cast<IPin*>(In) : nullptr);
    EXPECT_EQ(In->GetConnected(), row.hr == S_OK ? static_cast<IPin*>(Out) : nullptr);
  }
}

TEST_F(PinConnectionTest, EachCandidateRunsTheStepsInOrder) {
  Build({'C'}, {'C'});
  ASSERT_EQ(Out->Connect(In, nullptr), S_OK);
  // The output pin checks and stores the type before offering it. The four "in." steps after
  // ReceiveConnection run inside that call, so the input side is complete before the output pin
  // finishes its own side.
  const TCallLog expected = {"out.CheckConnect",  "out.CheckMediaType C", "out.SetMediaType C",
                             "in.ReceiveConnection C", "in.CheckConnect", "in.CheckMediaType C",
                             "in.SetMediaType C", "in.CompleteConnect",   "out.CompleteConnect"};
  EXPECT_EQ(LogOf, expected);
}

TEST_F(PinConnectionTest, GivenTypeLimitsTheCandidates) {
  // Both pins accept all four letters, so any narrowing of the candidates comes from the type
  // passed to Connect.
  Build({'A', 'B', 'C', 'D'}, {'A', 'B', 'C', 'D'});
  // Fully specified: only that type, even one neither pin offers.
  const TMediaType full = MakeTestType(MEDIATYPE_Video, 'B');
  EXPECT_EQ(Out->Connect(In, &full), S_OK);
  EXPECT_EQ(Tried(), "B");
  EXPECT_EQ(Agreed(In), "B");
  // Disconnect breaks only the pin it is called on, so both sides need it before the next Connect
  // can start.
  ASSERT_EQ(Out->Disconnect(), S_OK);
  ASSERT_EQ(In->Disconnect(), S_OK);

  // Refused: its own failure, nothing else tried.
  LogOf.clear();
  const TMediaType refused = MakeTestType(MEDIATYPE_Video, 'Z');
  // A fully specified type returns its own refusal, not the general "no acceptable types" that
  // follows a failed enumeration.
  EXPECT_EQ(Out->Connect(In, &refused), VFW_E_TYPE_NOT_ACCEPTED);
  EXPECT_EQ(Tried(), "Z");
  ExpectUnconnected();

  // Partial (major type only): enumerated types that match it.
  LogOf.clear();
  TMediaType audioOnly;
  audioOnly.majortype = MEDIATYPE_Audio;
  EXPECT_EQ(Out->Connect(In, &audioOnly), VFW_E_NO_ACCEPTABLE_TYPES);
  // The major type is compared before CheckMediaType, so the video offers are dropped without the
  // pin being asked about them.
  EXPECT_EQ(Tried(), "");
  TMediaType videoOnly;
  videoOnly.majortype = MEDIATYPE_Video;
  EXPECT_EQ(Out->Connect(In, &videoOnly), S_OK);
  // All four video types match, and the peer's offers come first, so C wins.
  EXPECT_EQ(Agreed(In), "C");
}

TEST_F(PinConnectionTest, CompleteConnectFailureDisconnectsThePeerAndTriesTheNextType) {
  Build({'C', 'D'}, {'C', 'D'});
  // One scripted result serves one call: the first CompleteConnect, for C, fails, and the next,
  // for D, succeeds.
  Out->Script.CompleteConnectResults = {VFW_E_NO_TRANSPORT};
  ASSERT_EQ(Out->Connect(In, nullptr), S_OK);
  EXPECT_EQ(Agreed(Out), "D");
  EXPECT_EQ(Agreed(In), "D");
  // Between the failed CompleteConnect and the next candidate: the peer is
  // told to disconnect (and breaks its side), then ours is broken.
  auto at = std::find(LogOf.begin(), LogOf.end(), "out.CompleteConnect");
  ASSERT_NE(at, LogOf.end());
  const TCallLog undo(at + 1, at + 4);
  EXPECT_EQ(undo, (TCallLog{"in.Disconnect", "in.BreakConnect", "out.BreakConnect"}));
  // The next candidate starts again from CheckConnect, not from the type check, because the undo
  // has released what the earlier attempt set up.
  EXPECT_EQ(*(at + 4), "out.CheckConnect");
}

TEST_F(PinConnectionTest, PersistentFailureIsReportedAndLeavesBothUnconnected) {
  Build({'A', 'B', 'C', 'D'}, {'A', 'B', 'C', 'D'});
  // One failure for each of the four candidates C, D, A and B, so none gets through.
  Out->Script.CompleteConnectResults.assign(4, VFW_E_NO_TRANSPORT);
  // Every type was acceptable and only the transport failed, so that more specific error is
  // reported instead of "no acceptable types". The peer had accepted each time and is told to
  // disconnect all four times.
  EXPECT_EQ(Out->Connect(In, nullptr), VFW_E_NO_TRANSPORT);
  EXPECT_EQ(Tried(), "CDAB");
  ExpectUnconnected();
  EXPECT_EQ(std::count(LogOf.begin(), LogOf.end(), "in.Disconnect"), 4);
}

// Here the failure happens inside ReceiveConnection, so the input pin has already cleaned up when
// the error returns and the output pin breaks only its own side. C is lost this way and D is then
// agreed.
TEST_F(PinConnectionTest, ReceivingPinUndoesItsSideWhenItsCompleteConnectFails) {
  Build({'C', 'D'}, {'C', 'D'});
  In->Script.CompleteConnectResults = {E_FAIL};
  ASSERT_EQ(Out->Connect(In, nullptr), S_OK);
  EXPECT_EQ(Agreed(In), "D");
  // The failed ReceiveConnection broke its own side; the output pin did not
  // ask it to disconnect.
  auto fail = std::find(LogOf.begin(), LogOf.end(), "in.CompleteConnect");
  ASSERT_NE(fail, LogOf.end());
  EXPECT_EQ(*(fail + 1), "in.BreakConnect");
  EXPECT_EQ(*(fail + 2), "out.BreakConnect");
  EXPECT_EQ(std::count(LogOf.begin(), LogOf.end(), "in.Disconnect"), 0);
}

TEST_F(PinConnectionTest, ConnectAndDisconnectPreconditions) {
  Build({'C'}, {'C'});
  // Created without a log, so its calls stay out of the sequence compared further down.
  auto* otherOut = Downstream->AddPin<TScriptedPin>(L"Out2", PINDIR_OUTPUT, nullptr, TPinScript{{}, -1, {'C'}});
  otherOut->Script.Offers = Types(MEDIATYPE_Video, "C");
  EXPECT_EQ(Out->Connect(otherOut, nullptr), VFW_E_INVALID_DIRECTION);
  EXPECT_EQ(Out->Connect(nullptr, nullptr), E_POINTER);
  // Disconnecting an unconnected pin is harmless and answers S_FALSE, a success code.
  EXPECT_EQ(Out->Disconnect(), S_FALSE);

  ASSERT_EQ(Upstream->Pause(), S_OK);
  EXPECT_EQ(Out->Connect(In, nullptr), VFW_E_NOT_STOPPED);
  ASSERT_EQ(Upstream->Stop(), S_OK);
  ASSERT_EQ(Downstream->Pause(), S_OK);
  // Each pin checks its own filter: Connect needs the upstream filter stopped, ReceiveConnection
  // the downstream one. The input pin is called directly here to reach its own check.
  EXPECT_EQ(In->ReceiveConnection(Out, &Out->Script.Offers[0]), VFW_E_NOT_STOPPED);
  ASSERT_EQ(Downstream->Stop(), S_OK);

  ASSERT_EQ(Out->Connect(In, nullptr), S_OK);
  EXPECT_EQ(Out->Connect(In, nullptr), VFW_E_ALREADY_CONNECTED);
  const TMediaType c = MakeTestType(MEDIATYPE_Video, 'C');
  // The pin is taken already, so the call is refused even though C is a type it accepts.
  EXPECT_EQ(In->ReceiveConnection(otherOut, &c), VFW_E_ALREADY_CONNECTED);

  ASSERT_EQ(Upstream->Run(0), S_OK);
  EXPECT_EQ(Out->Disconnect(), VFW_E_NOT_STOPPED);
  // The refused Disconnect must leave the connection whole, not half broken.
  EXPECT_TRUE(Out->IsConnected());
  ASSERT_EQ(Upstream->Stop(), S_OK);

  LogOf.clear();
  EXPECT_EQ(Out->Disconnect(), S_OK);
  // No "in." entry appears: the output pin does not tell its peer on an ordinary Disconnect. The
  // input pin is still connected until its own call below.
  EXPECT_EQ(LogOf, (TCallLog{"out.Disconnect", "out.BreakConnect"}));
  EXPECT_FALSE(Out->IsConnected());
  EXPECT_EQ(Agreed(Out), "none");
  EXPECT_EQ(In->Disconnect(), S_OK);
  ExpectUnconnected();
}

TEST_F(PinConnectionTest, QueriesAnswerForThePinAndCountOnTheFilter) {
  Build({'A'}, {});
  // Only A is accepted, and the offers are A and B. Refusing B is a plain no, S_FALSE, rather than
  // an error code.
  EXPECT_EQ(Out->QueryAccept(&Out->Script.Offers[0]), S_OK);
  EXPECT_EQ(Out->QueryAccept(&Out->Script.Offers[1]), S_FALSE);

  LPWSTR id = nullptr;
  ASSERT_EQ(Out->QueryId(&id), S_OK);
  EXPECT_STREQ(id, L"Out");
  // The string is allocated for the caller with the COM task allocator and must be freed with it.
  CoTaskMemFree(id);

  const ULONG before = Upstream->RefCount();
  PIN_INFO info{};
  ASSERT_EQ(Out->QueryPinInfo(&info), S_OK);
  EXPECT_EQ(info.pFilter, static_cast<IBaseFilter*>(Upstream.Get()));
  EXPECT_EQ(info.dir, PINDIR_OUTPUT);
  EXPECT_STREQ(info.achName, L"Out");
  EXPECT_EQ(Upstream->RefCount(), before + 1);
  info.pFilter->Release();

  // Preset to the opposite direction, so the check passes only if the call writes the answer.
  PIN_DIRECTION dir = PINDIR_OUTPUT;
  ASSERT_EQ(In->QueryDirection(&dir), S_OK);
  EXPECT_EQ(dir, PINDIR_INPUT);

  // Every interface of the pin counts on the filter; IUnknown is the IPin.
  TComPtr<IUnknown> unk;
  ASSERT_EQ(Out->QueryInterface(IID_IUnknown, unk.PutVoid()), S_OK);
  // The pin has more than one COM base, each with its own IUnknown; casting by way of IPin picks
  // the one used as its identity.
  EXPECT_EQ(unk.Get(), static_cast<IUnknown*>(static_cast<IPin*>(Out)));
  TComPtr<IQualityControl> qc;
  ASSERT_EQ(Out->QueryInterface(IID_IQualityControl, qc.PutVoid()), S_OK);
  // The baseline plus the two interfaces held here; the filter reference from QueryPinInfo was
  // released before.
  EXPECT_EQ(Upstream->RefCount(), before + 2);
  TComPtr<IMemInputPin> none;
  EXPECT_EQ(Out->QueryInterface(IID_IMemInputPin, none.PutVoid()), E_NOINTERFACE);
  EXPECT_FALSE(none);
  EXPECT_EQ(Out->QueryInternalConnections(nullptr, nullptr), E_NOTIMPL);

  // NewSegment's values are kept on the pin and can be read back unchanged.
  ASSERT_EQ(In->NewSegment(100, 900, 2.0), S_OK);
  EXPECT_EQ(In->CurrentStartTime(), 100);
  EXPECT_EQ(In->CurrentStopTime(), 900);
  EXPECT_EQ(In->CurrentRate(), 2.0);
}

// ---------------------------------------------------------------------------

TEST(MediaTypeEnumerator, ResetsEachRecordAndStopsAtTheFirstOtherAnswer) {
  // The pin is asked for positions 0, 1 and 2, and the third answer ends the enumeration. Four
  // were wanted, so Next returns S_FALSE with two, while the pin has seen three records.
  TComPtr<TTestFilter> filter(new TTestFilter());
  TPinScript script;
  script.Offers = Types(MEDIATYPE_Video, "ABCD");
  script.OfferStopsAt = 2;  // S_FALSE ends it even though more would follow
  auto* pin = filter->AddPin<TScriptedPin>(L"P", PINDIR_OUTPUT, nullptr, script);

  TComPtr<IEnumMediaTypes> e;
  ASSERT_EQ(pin->EnumMediaTypes(e.Put()), S_OK);
  AM_MEDIA_TYPE* got[4] = {};
  ULONG fetched = 0;
  EXPECT_EQ(e->Next(4, got, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 2u);
  EXPECT_EQ(TestTypeTag(got[0]), "A");
  EXPECT_EQ(TestTypeTag(got[1]), "B");
  // Each returned record is allocated for the caller; DeleteMediaType frees its format data as
  // well as the record itself.
  for (ULONG i = 0; i < fetched; ++i) DeleteMediaType(got[i]);

  // Every record the pin was handed was reset the same way.
  ASSERT_EQ(pin->Records.size(), 3u);
  for (const AM_MEDIA_TYPE& r : pin->Records) {
    EXPECT_EQ(r.majortype, GUID_NULL);
    EXPECT_EQ(r.subtype, GUID_NULL);
    // Compared as unsigned to require all bits set, so an ordinary TRUE of 1 would not pass.
    EXPECT_EQ(static_cast<std::uint32_t>(r.bFixedSizeSamples), 0xFFFFFFFFu);
    EXPECT_EQ(r.bTemporalCompression, FALSE);
    EXPECT_EQ(r.lSampleSize, 1u);
    EXPECT_EQ(r.formattype, GUID_NULL);
    EXPECT_EQ(r.pUnk, nullptr);
    EXPECT_EQ(r.cbFormat, 0u);
    EXPECT_EQ(r.pbFormat, nullptr);
  }
}

TEST(MediaTypeEnumerator, SkipResetAndClone) {
  TComPtr<TTestFilter> filter(new TTestFilter());
  TPinScript script;
  script.Offers = Types(MEDIATYPE_Audio, "ABC");
  auto* pin = filter->AddPin<TScriptedPin>(L"P", PINDIR_OUTPUT, nullptr, script);
  TComPtr<IEnumMediaTypes> e;
  ASSERT_EQ(pin->EnumMediaTypes(e.Put()), S_OK);

  // Fetches one type, frees it and returns its letter, or "end" for any answer other than S_OK.
  auto next = [](IEnumMediaTypes* en) {
    AM_MEDIA_TYPE* mt = nullptr;
    ULONG fetched = 0;
    if (en->Next(1, &mt, &fetched) != S_OK) return std::string("end");
    const std::string tag = TestTypeTag(mt);
    DeleteMediaType(mt);
    return tag;
  };
  // Over A, B, C: skipping one and reading B leaves position 2, which the clone copies. The clone
  // reads C and reaches the end while the original stays at 2 and still reads its own C.
  EXPECT_EQ(e->Skip(1), S_OK);
  EXPECT_EQ(next(e.Get()), "B");
  TComPtr<IEnumMediaTypes> clone;
  ASSERT_EQ(e->Clone(clone.Put()), S_OK);
  EXPECT_EQ(next(clone.Get()), "C");
  EXPECT_EQ(next(clone.Get()), "end");
  EXPECT_EQ(next(e.Get()), "C");  // the clone moved on its own
  EXPECT_EQ(e->Skip(1), S_FALSE);
  ASSERT_EQ(e->Reset(), S_OK);
  EXPECT_EQ(next(e.Get()), "A");
  // Only B and C remain after A, so skipping five runs off the end and answers S_FALSE.
  EXPECT_EQ(e->Skip(5), S_FALSE);
  AM_MEDIA_TYPE* two[2] = {};
  // When more than one is requested, the count is the only way to learn how many arrived, so a
  // null pointer for it is rejected.
  EXPECT_EQ(e->Next(2, two, nullptr), E_INVALIDARG);
}

}  // namespace
