// The base filter: reference counting (own and aggregated), the lock it
// may own, state changes and the pins they activate, the clock and stream
// time, joining a graph and posting events to it, and the pin lookups.
#include <gtest/gtest.h>

#include "platform/framework/enum_pins.h"
#include "tests/support/dshow_test_pins.h"

namespace {

// The count starts at zero, so the test takes the first reference itself and keeps plain pointers.
// The count then goes 1 for AddRef, 4 after three interface queries, 5 and back to 4 through the
// pin, 1 once the three interfaces are released, and 0 at the last Release, which sets the flag.
TEST(BaseFilterCounting, StartsAtZeroAndTheLastReleaseDestroys) {
  bool destroyed = false;
  auto* filter = new TTestFilter(&destroyed, 0, new TBCCritSec);  // the filter owns that lock
  auto* pin = filter->AddPin<TScriptedPin>(L"P", PINDIR_OUTPUT, nullptr, TPinScript{});
  EXPECT_EQ(filter->RefCount(), 0u);
  EXPECT_EQ(filter->AddRef(), 1u);

  TComPtr<IMediaFilter> media;
  ASSERT_EQ(filter->QueryInterface(IID_IMediaFilter, media.PutVoid()), S_OK);
  TComPtr<IPersist> persist;
  ASSERT_EQ(filter->QueryInterface(IID_IPersist, persist.PutVoid()), S_OK);
  TComPtr<IUnknown> unk;
  ASSERT_EQ(media->QueryInterface(IID_IUnknown, unk.PutVoid()), S_OK);
  // COM identity: asking any interface for IUnknown must give the same pointer, here asked through
  // IMediaFilter rather than the filter itself.
  EXPECT_EQ(unk.Get(), filter->Identity());
  EXPECT_EQ(filter->RefCount(), 4u);

  // A pin's references are the filter's.
  EXPECT_EQ(pin->AddRef(), 5u);
  EXPECT_EQ(pin->Release(), 4u);
  media.Reset();
  persist.Reset();
  unk.Reset();
  // The test's own reference is still out, so the filter must survive the release of all three
  // interfaces. The flag is a local of the test and can be read after the filter is gone.
  EXPECT_FALSE(destroyed);
  EXPECT_EQ(filter->Release(), 0u);
  EXPECT_TRUE(destroyed);
}

// The flags interface is refused while no flags are set, so a graph asking for it gets no empty
// answer. The refused query leaves the pointer null, which lets the same variable take the
// renderer's interface afterwards.
TEST(BaseFilterCounting, MiscFlagsAnsweredOnlyWhenSet) {
  TComPtr<TTestFilter> plain(new TTestFilter());
  TComPtr<IAMFilterMiscFlags> flags;
  EXPECT_EQ(plain->QueryInterface(IID_IAMFilterMiscFlags, flags.PutVoid()), E_NOINTERFACE);
  EXPECT_FALSE(flags);
  TComPtr<TTestFilter> renderer(new TTestFilter(nullptr, AM_FILTER_MISC_FLAGS_IS_RENDERER));
  ASSERT_EQ(renderer->QueryInterface(IID_IAMFilterMiscFlags, flags.PutVoid()), S_OK);
  EXPECT_EQ(flags->GetMiscFlags(), AM_FILTER_MISC_FLAGS_IS_RENDERER);
  TComPtr<IReferenceClock> none;
  EXPECT_EQ(plain->QueryInterface(IID_IReferenceClock, none.PutVoid()), E_NOINTERFACE);
}

// An aggregating object: the inner filter's IUnknown calls must reach it.
class TOuter final : public IUnknown {
 public:
  // Only IUnknown is answered with the outer object; the rest goes to the inner filter's
  // non-delegating query. Calling the inner's ordinary QueryInterface here would come straight
  // back to this method and recurse without end.
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    ++QueryCalls;
    if (IsEqualGUID(riid, IID_IUnknown)) {
      *ppv = this;
      AddRef();
      return S_OK;
    }
    return Inner->NonDelegatingQueryInterface(riid, ppv);
  }
  ULONG AddRef() override { return ++Count; }
  // Never deletes: the test keeps this object on the stack and only reads the count.
  ULONG Release() override { return --Count; }
  // Uncounted, and filled in after construction because the inner filter needs the outer pointer
  // in its constructor. It must be set before any interface other than IUnknown is queried.
  TBCBaseFilter* Inner = nullptr;
  ULONG Count = 1;
  int QueryCalls = 0;
};

// Has no pins, so the counting test has only the interface calls to account for.
class TAggregatedFilter final : public TBCBaseFilter {
 public:
  explicit TAggregatedFilter(IUnknown* outer) : TBCBaseFilter(L"inner", outer, nullptr, GUID_NULL) {}
  int GetPinCount() override { return 0; }
  TBCBasePin* GetPin(int) override { return nullptr; }
};

// The outer count starts at 1 and goes to 2 with AddRef, 3 while the queried IUnknown is held, 2
// after its reset and 1 after Release. The inner count stays at 1 from the outer's hold until the
// closing NonDelegatingRelease takes it to zero.
TEST(BaseFilterCounting, AggregatedFilterDelegatesItsIUnknown) {
  TOuter outer;
  auto* inner = new TAggregatedFilter(&outer);
  outer.Inner = inner;
  inner->NonDelegatingAddRef();  // the outer's hold on its inner object

  IBaseFilter* filter = inner;
  filter->AddRef();
  EXPECT_EQ(outer.Count, 2u);
  EXPECT_EQ(inner->RefCount(), 1u);
  TComPtr<IUnknown> unk;
  ASSERT_EQ(filter->QueryInterface(IID_IUnknown, unk.PutVoid()), S_OK);
  EXPECT_EQ(unk.Get(), &outer);
  EXPECT_EQ(outer.QueryCalls, 1);
  unk.Reset();
  filter->Release();
  EXPECT_EQ(outer.Count, 1u);
  EXPECT_EQ(inner->NonDelegatingRelease(), 0u);
}

// ---------------------------------------------------------------------------

class FilterStateTest : public ::testing::Test {
 protected:
  // Connected and Idle share one script and one log, and both log under the "out." prefix, so a
  // call that wrongly reached Idle would show up as an extra entry. The peer gets no log and adds
  // nothing.
  void SetUp() override {
    TPinScript out;
    out.Offers = {MakeTestType(MEDIATYPE_Video, 'A')};
    out.Accepts = {'A'};
    Connected = Filter->AddPin<TScriptedPin>(L"Out", PINDIR_OUTPUT, &Log, out);
    Idle = Filter->AddPin<TScriptedPin>(L"Idle", PINDIR_OUTPUT, &Log, out);
    Peer = PeerFilter->AddPin<TScriptedPin>(L"In", PINDIR_INPUT, nullptr, TPinScript{{}, -1, {'A'}});
    ASSERT_EQ(Connected->Connect(Peer, nullptr), S_OK);
    // Drops the entries made while connecting, so that tests see only the calls of their own state
    // changes.
    Log.clear();
  }
  // Log is declared after the filters and is therefore destroyed before them. Disconnecting here
  // lets the pins record their break calls while the log still exists.
  void TearDown() override {
    Filter->DisconnectPins();
    PeerFilter->DisconnectPins();
  }
  // A timeout of 0 with S_OK expected means the change was complete when the state call returned;
  // an unfinished transition would answer with a different success code.
  FILTER_STATE State() {
    FILTER_STATE s = State_Running;
    EXPECT_EQ(Filter->GetState(0, &s), S_OK);
    return s;
  }

  TComPtr<TTestFilter> Filter{new TTestFilter()};
  TComPtr<TTestFilter> PeerFilter{new TTestFilter()};
  TCallLog Log;
  TScriptedPin* Connected = nullptr;
  TScriptedPin* Idle = nullptr;
  TScriptedPin* Peer = nullptr;
};

// The steps share one filter, and each starts from the state the previous one left, so their order
// matters. Pins are activated on leaving stopped and deactivated on entering it; moves between
// paused and running call neither, and a direct start from stopped activates just once.
TEST_F(FilterStateTest, LeavingAndEnteringStoppedReachConnectedPinsOnly) {
  struct Step {
    const char* name;
    HRESULT (*apply)(TTestFilter*);
    FILTER_STATE state;
    TCallLog calls;
  };
  const Step steps[] = {
      {"stopped to paused", [](TTestFilter* f) { return f->Pause(); }, State_Paused, {"out.Active"}},
      {"paused to running", [](TTestFilter* f) { return f->Run(0); }, State_Running, {}},
      {"running to paused", [](TTestFilter* f) { return f->Pause(); }, State_Paused, {}},
      {"paused to stopped", [](TTestFilter* f) { return f->Stop(); }, State_Stopped, {"out.Inactive"}},
      {"stopped again", [](TTestFilter* f) { return f->Stop(); }, State_Stopped, {}},
      {"stopped to running", [](TTestFilter* f) { return f->Run(0); }, State_Running, {"out.Active"}},
      {"running to stopped", [](TTestFilter* f) { return f->Stop(); }, State_Stopped, {"out.Inactive"}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    Log.clear();
    EXPECT_EQ(step.apply(Filter.Get()), S_OK);
    EXPECT_EQ(State(), step.state);
    EXPECT_EQ(Filter->IsStopped(), step.state == State_Stopped);
    // A pin reports its filter's state, which is what its connect and disconnect checks depend on.
    EXPECT_EQ(Connected->IsStopped(), step.state == State_Stopped);
    EXPECT_EQ(Log, step.calls);
  }
}

TEST_F(FilterStateTest, AFailedActivationRollsBackAndStaysStopped) {
  // A second connected pin whose Active fails, after the first succeeded.
  TPinScript failing;
  failing.Offers = {MakeTestType(MEDIATYPE_Video, 'A')};
  failing.Accepts = {'A'};
  failing.ActiveResult = E_OUTOFMEMORY;
  auto* second = Filter->AddPin<TScriptedPin>(L"Second", PINDIR_OUTPUT, &Log, failing);
  auto* peer2 = PeerFilter->AddPin<TScriptedPin>(L"In2", PINDIR_INPUT, nullptr, TPinScript{{}, -1, {'A'}});
  ASSERT_EQ(second->Connect(peer2, nullptr), S_OK);
  Log.clear();
  // Run on a stopped filter has to activate the pins first, so the activation error comes out of
  // Run itself.
  EXPECT_EQ(Filter->Run(5), E_OUTOFMEMORY);
  EXPECT_EQ(State(), State_Stopped);
  // Two activations and one deactivation: the success is undone, while the failed one is not. Both
  // pins log under the same tag, so this shows the order and number of calls, not which pin made
  // them.
  EXPECT_EQ(Log, (TCallLog{"out.Active", "out.Active", "out.Inactive"}));
}

TEST_F(FilterStateTest, ClockAndStreamTime) {
  REFERENCE_TIME t = 0;
  EXPECT_EQ(Filter->StreamTime(t), VFW_E_NO_CLOCK);
  TComPtr<TStepClock> clock(new TStepClock());
  ASSERT_EQ(Filter->SetSyncSource(clock.Get()), S_OK);
  // One reference is the test's and one the filter's; clearing the clock below must bring it back
  // to 1.
  EXPECT_EQ(clock->RefCount(), 2u);
  TComPtr<IReferenceClock> got;
  ASSERT_EQ(Filter->GetSyncSource(got.Put()), S_OK);
  EXPECT_EQ(got.Get(), clock.Get());
  // Released here because the count expected after the clock is cleared would otherwise be 2.
  got.Reset();

  ASSERT_EQ(Filter->Run(3'000), S_OK);
  EXPECT_EQ(Filter->StartTime(), 3'000);
  // Stream time is clock time less the start time given to Run: 10,000 - 3,000 = 7,000.
  clock->Set(10'000);
  ASSERT_EQ(Filter->StreamTime(t), S_OK);
  EXPECT_EQ(t, 7'000);

  ASSERT_EQ(Filter->SetSyncSource(nullptr), S_OK);
  EXPECT_EQ(clock->RefCount(), 1u);
  // Having no clock is not an error for this getter: it succeeds with a null pointer, whereas
  // StreamTime fails.
  ASSERT_EQ(Filter->GetSyncSource(got.Put()), S_OK);
  EXPECT_FALSE(got);
  EXPECT_EQ(Filter->StreamTime(t), VFW_E_NO_CLOCK);
  ASSERT_EQ(Filter->Stop(), S_OK);
}

TEST(BaseFilterGraph, JoinNamesTheFilterAndRoutesItsEvents) {
  TComPtr<TTestFilter> filter(new TTestFilter());
  TComPtr<TEventGraph> graph(new TEventGraph());
  EXPECT_EQ(filter->NotifyEvent(EC_COMPLETE, 0, 0), VFW_E_NOT_IN_GRAPH);

  ASSERT_EQ(filter->JoinFilterGraph(graph.Get(), L"Test"), S_OK);
  // A graph holds references to its filters, so a counted pointer back would form a cycle that
  // neither side could release.
  EXPECT_EQ(graph->RefCount(), 1u);  // held uncounted
  EXPECT_EQ(filter->GetFilterGraph(), static_cast<IFilterGraph*>(graph.Get()));
  FILTER_INFO info{};
  ASSERT_EQ(filter->QueryFilterInfo(&info), S_OK);
  EXPECT_STREQ(info.achName, L"Test");
  EXPECT_EQ(info.pGraph, static_cast<IFilterGraph*>(graph.Get()));
  // The pointer handed out in FILTER_INFO is counted, unlike the one the filter keeps, so the
  // caller has to release it.
  EXPECT_EQ(graph->RefCount(), 2u);
  info.pGraph->Release();

  ASSERT_EQ(filter->NotifyEvent(EC_ERRORABORT, E_FAIL, 7), S_OK);
  const auto events = graph->Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].Code, EC_ERRORABORT);
  EXPECT_EQ(events[0].Param1, E_FAIL);
  EXPECT_EQ(events[0].Param2, 7);

  // Joining a null graph is how a filter leaves; both the name and the graph pointer must be
  // cleared.
  ASSERT_EQ(filter->JoinFilterGraph(nullptr, nullptr), S_OK);
  ASSERT_EQ(filter->QueryFilterInfo(&info), S_OK);
  EXPECT_STREQ(info.achName, L"");
  EXPECT_EQ(info.pGraph, nullptr);
  EXPECT_EQ(filter->NotifyEvent(EC_COMPLETE, 0, 0), VFW_E_NOT_IN_GRAPH);
  // Still the single event from before: the notification after leaving did not reach the old
  // graph.
  EXPECT_EQ(graph->Events().size(), 1u);
}

TEST(BaseFilterPins, EnumerateFindAndIdentify) {
  TComPtr<TTestFilter> filter(new TTestFilter());
  auto* a = filter->AddPin<TScriptedPin>(L"In", PINDIR_INPUT, nullptr, TPinScript{});
  auto* b = filter->AddPin<TScriptedPin>(L"Output", PINDIR_OUTPUT, nullptr, TPinScript{});

  TComPtr<IEnumPins> e;
  ASSERT_EQ(filter->EnumPins(e.Put()), S_OK);
  // Taken after the enumerator exists, so any reference it holds on the filter is already
  // included.
  const ULONG held = filter->RefCount();
  IPin* pins[3] = {};
  ULONG fetched = 0;
  // Asking for three with two present gives both and S_FALSE. Each returned pin carries a
  // reference that counts on the filter, hence the rise by 2.
  EXPECT_EQ(e->Next(3, pins, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 2u);
  EXPECT_EQ(pins[0], static_cast<IPin*>(a));
  EXPECT_EQ(pins[1], static_cast<IPin*>(b));
  EXPECT_EQ(filter->RefCount(), held + 2);
  pins[0]->Release();
  pins[1]->Release();

  // A pin added later is seen by the same enumerator after Reset.
  auto* c = filter->AddPin<TScriptedPin>(L"Late", PINDIR_OUTPUT, nullptr, TPinScript{});
  ASSERT_EQ(e->Reset(), S_OK);
  // Passes "In" and "Output". The clone starts from this position, not from the beginning, so its
  // first pin is "Late" and nothing is left to skip after it.
  EXPECT_EQ(e->Skip(2), S_OK);
  TComPtr<IEnumPins> clone;
  ASSERT_EQ(e->Clone(clone.Put()), S_OK);
  TComPtr<IPin> late;
  ASSERT_EQ(clone->Next(1, late.Put(), nullptr), S_OK);
  EXPECT_EQ(late.Get(), static_cast<IPin*>(c));
  EXPECT_EQ(clone->Skip(1), S_FALSE);

  TComPtr<IPin> found;
  ASSERT_EQ(filter->FindPin(L"Output", found.Put()), S_OK);
  EXPECT_EQ(found.Get(), static_cast<IPin*>(b));
  // Names must match in full: "Out" is only the beginning of "Output" and finds nothing.
  EXPECT_EQ(filter->FindPin(L"Out", found.Put()), VFW_E_NOT_FOUND);
  EXPECT_FALSE(found);

  CLSID clsid = GUID_NULL;
  ASSERT_EQ(filter->GetClassID(&clsid), S_OK);
  EXPECT_EQ(clsid, (GUID{0x7E57F117, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}}));
  // Starts non-null so that the check below proves the call wrote null even though it is not
  // implemented.
  LPWSTR vendor = reinterpret_cast<LPWSTR>(1);
  EXPECT_EQ(filter->QueryVendorInfo(&vendor), E_NOTIMPL);
  EXPECT_EQ(vendor, nullptr);
}

}  // namespace
