// The graph component over a scripted graph manager: activation, the
// transport operations and their errors, the volume mapping, event routing
// to the main thread (a streaming error raised after its handler), clearing
// the graph and the GraphEdit dump.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include <QCoreApplication>
#include <QTest>

#include "platform/qt/application.h"
#include "platform/qt/ds_error.h"
#include "platform/qt/filter_graph_component.h"
#include "tests/support/qt_stub_graph.h"

namespace {

// Logs what the component tells it, with the number of graph calls made so
// far, so that "before the graph was asked" can be checked.
class TRecordingClient final : public IFilterGraphClient {
 public:
  std::vector<std::string> Log;
  // The filter this client claims as its own; ClearGraph leaves it in the graph. Null claims
  // nothing.
  IBaseFilter* Owned = nullptr;
  // Borrowed, and null until a test sets it after activation. While it is null, a state change is
  // logged with a count of 0.
  TStubGraphManager* Graph = nullptr;

  void GraphActivated(TFilterGraph*) override { Log.push_back("activated"); }
  void GraphDeactivating(TFilterGraph*) override { Log.push_back("deactivating"); }
  void GraphStateChanging(TFilterGraph*, FILTER_STATE state) override {
    Log.push_back("state " + std::to_string(state) + " after " + std::to_string(Graph ? Graph->Calls.size() : 0));
  }
  void GraphDestroyed(TFilterGraph*) override { Log.push_back("destroyed"); }
  IBaseFilter* OwnedFilter() const override { return Owned; }
};

class FilterGraphTest : public ::testing::Test {
 protected:
  // The returned stub is the graph that the component has just created. The pointer is borrowed,
  // so a test that looks at the graph after deactivation has to take its own reference first.
  TStubGraphManager* Activate() {
    FGraph.SetActive(true);
    return FGraphClass.Last();
  }

  // Declared before the component, so it is constructed first and destroyed after it.
  TStubGraphClass FGraphClass;
  TFilterGraph FGraph;
};

// Runs f and turns a raised EDirectShowException into its code, so that a failure can be compared
// like a return value. S_OK means nothing was raised. An exception of another type passes through
// and fails the test.
template <class F>
HRESULT RaisedCode(F&& f) {
  try {
    f();
  } catch (const EDirectShowException& error) {
    return error.ErrorCode();
  }
  return S_OK;
}

}  // namespace

TEST_F(FilterGraphTest, InactiveComponentDoesNothingAndFailedActivationRaises) {
  EXPECT_FALSE(FGraph.Play());
  EXPECT_FALSE(FGraph.Pause());
  EXPECT_FALSE(FGraph.Stop());
  FGraph.SetVolume(5000);
  EXPECT_EQ(FGraph.Volume(), 0);
  FGraph.ClearGraph();
  // Starts out non-null so that the check below proves QueryInterface itself cleared it.
  void* unknown = &FGraph;
  EXPECT_EQ(FGraph.QueryInterface(IFilterGraph2::IID, &unknown), E_NOINTERFACE);
  EXPECT_EQ(unknown, nullptr);
  // Still null, so none of the calls above created a graph behind the caller's back.
  EXPECT_EQ(FGraphClass.Last(), nullptr);

  // A failed activation must leave the component inactive but usable: the same object is activated
  // successfully further down.
  FGraphClass.FailWith = REGDB_E_CLASSNOTREG;
  EXPECT_EQ(RaisedCode([&] { FGraph.SetActive(true); }), REGDB_E_CLASSNOTREG);
  EXPECT_FALSE(FGraph.Active());

  FGraphClass.FailWith = S_OK;
  TStubGraphManager* graph = Activate();
  ASSERT_TRUE(FGraph.Active());
  // The cast selects the IFilterGraph2 base of the stub, so that two pointers of the same
  // interface type are compared.
  EXPECT_EQ(FGraph.Query<IFilterGraph2>().Get(), static_cast<IFilterGraph2*>(graph));
}

TEST_F(FilterGraphTest, RunPauseStopTellClientsFirstAndRaiseFailureCodes) {
  TRecordingClient client;
  FGraph.AddClient(&client);
  TStubGraphManager* graph = Activate();
  client.Graph = graph;
  struct TRow {
    bool (TFilterGraph::*Operation)();
    const char* Call;
    FILTER_STATE State;
    // A pointer to the stub's result field, so each row can make just its own operation fail.
    HRESULT TStubGraphManager::*Result;
  };
  for (const TRow& row : {TRow{&TFilterGraph::Play, "Run", State_Running, &TStubGraphManager::RunResult},
                          TRow{&TFilterGraph::Pause, "Pause", State_Paused, &TStubGraphManager::PauseResult},
                          TRow{&TFilterGraph::Stop, "Stop", State_Stopped, &TStubGraphManager::StopResult}}) {
    SCOPED_TRACE(row.Call);
    graph->Calls.clear();
    client.Log.clear();
    EXPECT_TRUE((FGraph.*row.Operation)());
    EXPECT_EQ(graph->Calls, std::vector<std::string>{row.Call});
    // The call list was emptied just before, so "after 0" shows that the client heard of the new
    // state before the graph got the call.
    EXPECT_EQ(client.Log, std::vector<std::string>{"state " + std::to_string(row.State) + " after 0"});

    // The graph is already in the requested state here, yet the operation must reach it again: the
    // list grows from one call to two, and the graph's own code is what gets raised.
    graph->*row.Result = VFW_E_WRONG_STATE;
    EXPECT_EQ(RaisedCode([&] { (FGraph.*row.Operation)(); }), VFW_E_WRONG_STATE);
    EXPECT_EQ(graph->Calls.size(), 2u);
    graph->*row.Result = S_OK;
  }
  // The client is a local and the component belongs to the fixture, which lives longer, so the
  // client has to leave before it goes out of scope.
  FGraph.RemoveClient(&client);
}

TEST_F(FilterGraphTest, VolumeMapsTheSliderRangeToHundredthsOfADecibel) {
  TStubGraphManager* graph = Activate();
  // The graph's volume is the slider value minus 10000: 5000 becomes -5000, which is -50 dB, and
  // reading adds the 10000 back.
  for (auto [slider, volume] : {std::pair{0, -10000}, std::pair{5000, -5000}, std::pair{10000, 0}}) {
    SCOPED_TRACE(slider);
    FGraph.SetVolume(slider);
    EXPECT_EQ(graph->Calls.back(), "put_Volume:" + std::to_string(volume));
    EXPECT_EQ(FGraph.Volume(), slider);
  }
  // A failing read gives 0 and raises nothing.
  graph->GetVolumeResult = E_NOTIMPL;  // an IBasicAudio with no audio renderer behind it
  EXPECT_EQ(FGraph.Volume(), 0);
  // Without the audio interface, setting the volume is silently dropped and reading it gives 0.
  graph->HasBasicAudio = false;
  graph->Calls.clear();
  FGraph.SetVolume(3000);
  EXPECT_TRUE(graph->Calls.empty());
  EXPECT_EQ(FGraph.Volume(), 0);
}

TEST_F(FilterGraphTest, EventsFromAnyThreadArriveOnTheMainThreadInQueueOrder) {
  TStubGraphManager* graph = Activate();
  std::vector<LONG> codes;
  std::vector<LONG_PTR> params;
  bool offMainThread = false;
  FGraph.OnDSEvent = [&](QObject* sender, LONG code, LONG_PTR p1, LONG_PTR p2) {
    EXPECT_EQ(sender, &FGraph);
    offMainThread |= QThread::currentThread() != qApp->thread();
    codes.push_back(code);
    // Packs both parameters into one number, so a swapped or lost one shows: event 3 gives 3 *
    // 1000 + 7 = 3007.
    params.push_back(p1 * 1000 + p2);
  };
  std::thread poster([graph] {
    for (LONG code = 1; code <= 40; ++code) graph->PostEvent(code, code, 7);
  });
  // Joined before the event loop runs, so all 40 events are queued by then and the main thread
  // delivers them by itself.
  poster.join();
  ASSERT_TRUE(QTest::qWaitFor([&] { return codes.size() == 40; }, 5000));
  QCoreApplication::processEvents();  // any further drains find nothing
  ASSERT_EQ(codes.size(), 40u);
  for (LONG code = 1; code <= 40; ++code) {
    EXPECT_EQ(codes[code - 1], code);
    EXPECT_EQ(params[code - 1], code * 1000 + 7);
  }
  EXPECT_FALSE(offMainThread);
  EXPECT_EQ(graph->FreedEvents, 40);
}

TEST_F(FilterGraphTest, HandlerThatRaisesStillFreesTheEventAndLaterEventsArrive) {
  TStubGraphManager* graph = Activate();
  QStringList errors;
  // The hook refers to a local list, so it is taken out again before the test ends.
  TFluvoraApplication::Instance()->SetErrorBoxHook([&](const QString& message) { errors << message; });
  std::vector<LONG> codes;
  FGraph.OnDSEvent = [&](QObject*, LONG code, LONG_PTR, LONG_PTR) {
    codes.push_back(code);
    if (code == 2) throw EDirectShowException(E_FAIL);
  };
  for (LONG code : {1, 2, 3}) graph->PostEvent(code);
  ASSERT_TRUE(QTest::qWaitFor([&] { return codes.size() == 3; }, 5000));
  TFluvoraApplication::Instance()->SetErrorBoxHook(nullptr);
  EXPECT_EQ(codes, (std::vector<LONG>{1, 2, 3}));
  EXPECT_EQ(graph->FreedEvents, 3);
  ASSERT_EQ(errors.size(), 1);
  EXPECT_TRUE(errors[0].endsWith(" ($80004005)."));
}

// Playback that ended on an error is shown as a failed call is: after the
// handler had the event, in one error box with the code's text; an
// EC_ERRORABORT without a failure code has nothing to show.
TEST_F(FilterGraphTest, AStreamingErrorIsRaisedAfterItsHandlerAndTheQueueGoesOn) {
  TStubGraphManager* graph = Activate();
  QStringList errors;
  TFluvoraApplication::Instance()->SetErrorBoxHook([&](const QString& message) { errors << message; });
  std::vector<LONG> codes;
  std::vector<qsizetype> boxesBefore;  // error boxes shown when each event reached the handler
  FGraph.OnDSEvent = [&](QObject*, LONG code, LONG_PTR, LONG_PTR) {
    codes.push_back(code);
    boxesBefore.push_back(errors.size());
  };
  // This event carries a failure code too, but playback goes on, so it must not open a box.
  graph->PostEvent(EC_STREAM_ERROR_STILLPLAYING, E_OUTOFMEMORY);
  graph->PostEvent(EC_ERRORABORT, E_OUTOFMEMORY);
  graph->PostEvent(EC_ERRORABORT, S_OK);
  graph->PostEvent(EC_COMPLETE);
  ASSERT_TRUE(QTest::qWaitFor([&] { return codes.size() == 4; }, 5000));
  QCoreApplication::processEvents();
  TFluvoraApplication::Instance()->SetErrorBoxHook(nullptr);
  EXPECT_EQ(codes, (std::vector<LONG>{EC_STREAM_ERROR_STILLPLAYING, EC_ERRORABORT, EC_ERRORABORT, EC_COMPLETE}));
  // Only the second event opens a box, and only after its handler returned: the handler still saw
  // 0 boxes then, and the third and fourth events saw 1.
  EXPECT_EQ(boxesBefore, (std::vector<qsizetype>{0, 0, 1, 1}));
  EXPECT_EQ(graph->FreedEvents, 4);
  EXPECT_EQ(errors, QStringList{QString::fromStdString(EDirectShowException(E_OUTOFMEMORY).what())});
  EXPECT_TRUE(errors.value(0).endsWith(" ($8007000E)."));
}

TEST_F(FilterGraphTest, ClearingStopsDisconnectsEveryPinAndKeepsOnlyClientFilters) {
  TStubGraphManager* graph = Activate();
  // The test holds its own references, so the filters can still be examined after the graph has
  // removed them.
  const TComPtr<TStubFilter> source(new TStubFilter({{PINDIR_OUTPUT, L"Output"}}));
  const TComPtr<TStubFilter> parser(new TStubFilter({{PINDIR_INPUT, L"In"}, {PINDIR_OUTPUT, L"Video"}}));
  const TComPtr<TStubFilter> renderer(new TStubFilter({{PINDIR_INPUT, L"In"}}));
  TRecordingClient client;
  client.Owned = renderer.Get();
  FGraph.AddClient(&client);
  graph->AddFilter(renderer.Get(), L"Video Renderer");
  graph->AddFilter(source.Get(), L"Test");
  graph->AddFilter(parser.Get(), L"Parser");
  ASSERT_EQ(graph->ConnectDirect(source->Pin(0), parser->Pin(0), nullptr), S_OK);
  ASSERT_EQ(graph->ConnectDirect(parser->Pin(1), renderer->Pin(0), nullptr), S_OK);
  graph->Calls.clear();

  FGraph.ClearGraph();
  // Two connections have four ends, and each end is disconnected separately, hence four calls. The
  // stop comes before them and the removals after. The renderer stays in the graph but loses its
  // connection too.
  EXPECT_EQ(graph->Calls, (std::vector<std::string>{"Stop", "Disconnect", "Disconnect", "Disconnect", "Disconnect",
                                                    "RemoveFilter:Test", "RemoveFilter:Parser"}));
  EXPECT_EQ(graph->Filters(), std::vector<IBaseFilter*>{renderer.Get()});
  for (TStubFilter* filter : {source.Get(), parser.Get(), renderer.Get()})
    for (std::size_t i = 0; i < (filter == parser.Get() ? 2u : 1u); ++i) EXPECT_EQ(filter->Pin(i)->Peer(), nullptr);
  EXPECT_EQ(source->Graph(), nullptr);

  // A failure on the way raises; what was removed before stays removed.
  graph->AddFilter(source.Get(), L"Test");
  graph->RemoveResult = E_FAIL;
  EXPECT_EQ(RaisedCode([&] { FGraph.ClearGraph(); }), E_FAIL);
  graph->RemoveResult = S_OK;
  FGraph.RemoveClient(&client);
}

TEST_F(FilterGraphTest, DeactivationTellsClientsUnhooksEventsAndReleasesTheGraph) {
  TRecordingClient client;
  FGraph.AddClient(&client);
  // This extra reference keeps the graph alive past deactivation. The destroy callback therefore
  // fires only at the Reset below, which shows that the component gave up its own references.
  TComPtr<TStubGraphManager> graph(Activate());
  bool destroyed = false;
  graph->OnDestroy = [&] { destroyed = true; };
  ASSERT_NE(graph->Hook(), nullptr);
  int delivered = 0;
  FGraph.OnDSEvent = [&](QObject*, LONG, LONG_PTR, LONG_PTR) { ++delivered; };

  FGraph.SetActive(false);
  EXPECT_FALSE(FGraph.Active());
  // The graph is stopped on the way out, yet no state entry is logged: clients hear only of the
  // deactivation.
  EXPECT_EQ(client.Log, (std::vector<std::string>{"activated", "deactivating"}));
  EXPECT_EQ(graph->Calls, std::vector<std::string>{"Stop"});
  EXPECT_EQ(graph->Hook(), nullptr);
  // The graph still accepts events, but with its hook gone nothing reaches the handler.
  graph->PostEvent(EC_COMPLETE);
  QCoreApplication::processEvents();
  EXPECT_EQ(delivered, 0);
  EXPECT_FALSE(destroyed);
  graph.Reset();
  EXPECT_TRUE(destroyed);
  FGraph.RemoveClient(&client);
}

TEST_F(FilterGraphTest, GraphEditDumpsFiltersAndConnectionsWhenTheyChange) {
  ::setenv("FLUVORA_GRAPHEDIT", "1", 1);
  // The environment variable is set only until activation is done, so the dumps further down do
  // not depend on it staying set.
  FGraph.SetGraphEdit(true);
  TStubGraphManager* graph = Activate();
  ::unsetenv("FLUVORA_GRAPHEDIT");
  const TComPtr<TStubFilter> source(new TStubFilter({{PINDIR_OUTPUT, L"Output"}}));
  const TComPtr<TStubFilter> sink(new TStubFilter({{PINDIR_INPUT, L"In"}}));
  graph->AddFilter(source.Get(), L"Test");
  graph->AddFilter(sink.Get(), L"Sink");
  graph->ConnectDirect(source->Pin(0), sink->Pin(0), nullptr);

  const std::string dump = FGraph.DumpGraph();
  EXPECT_NE(dump.find("2 filter(s)"), std::string::npos) << dump;
  // The text is matched only up to the slash, which leaves the rest of the media type open.
  EXPECT_NE(dump.find("out \"Output\" -> \"Sink\".\"In\" [Stream/"), std::string::npos) << dump;
  EXPECT_NE(dump.find("in \"In\" <- \"Test\".\"Output\""), std::string::npos) << dump;

  ::testing::internal::CaptureStderr();
  FGraph.Play();
  FGraph.Pause();  // nothing changed in between: printed once
  const std::string printed = ::testing::internal::GetCapturedStderr();
  // Equality also covers the count: had Pause printed the unchanged graph again, the captured text
  // would hold the dump twice.
  EXPECT_EQ(printed, dump);

  FGraph.SetGraphEdit(false);
  EXPECT_EQ(FGraph.DumpGraph(), "");
  FGraph.ClearGraph();
}
