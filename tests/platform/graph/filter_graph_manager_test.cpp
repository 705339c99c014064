// The filter graph manager over scriptable fake filters: naming, building
// chains with Render and Connect, state order, clock choice, positions and
// seeking, the graph's own EC_COMPLETE and EC_PAUSED, and volume.
#include "platform/graph/filter_graph_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <thread>

#include "platform/com/class_registry.h"
#include "platform/dshow/graph_walk.h"
#include "platform/framework/mem_allocator.h"
#include "tests/platform/graph/fake_graph_filter.h"

namespace {

// Stand-ins for the parser's packet types; renderers take the plain ones.
constexpr GUID kPacketVideo = {0x9A0E0001, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};
// The two packet GUIDs differ only in their first field, which is enough to keep a video packet
// pin from matching an audio one.
constexpr GUID kPacketAudio = {0x9A0E0002, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};

// Only the name and the pins are set here. Every other field keeps its default, so a filter is no
// seeker, renderer or clock until a caller switches that on.
TFakeFilterDesc Desc(std::string name, std::vector<TFakePinDesc> pins) {
  TFakeFilterDesc s;
  s.Name = std::move(name);
  s.Pins = std::move(pins);
  return s;
}
TFakeFilterDesc SourceDesc() { return Desc("Source", {{PINDIR_OUTPUT, MEDIATYPE_Stream}}); }
// The streams go into PinsAfterConnect instead of Pins, so the description starts with the input
// pin alone. That keeps the input at index 0, where tests connect to it directly.
TFakeFilterDesc ParserDesc(std::vector<TFakePinDesc> streams) {
  TFakeFilterDesc s = Desc("Parser", {{PINDIR_INPUT, MEDIATYPE_Stream}});
  s.PinsAfterConnect = std::move(streams);
  s.Seeker = true;
  return s;
}
// The input comes before the output, so pin 0 is the input and pin 1 the output.
TFakeFilterDesc TransformDesc(std::string name, GUID in, GUID out) {
  return Desc(std::move(name), {{PINDIR_INPUT, in}, {PINDIR_OUTPUT, out}});
}
TFakeFilterDesc RendererDesc(std::string name, GUID in) {
  TFakeFilterDesc s = Desc(std::move(name), {{PINDIR_INPUT, in}});
  s.Renderer = true;
  return s;
}

// Pin numbers start at 0. Pin returns null past the last one, and the cast keeps that null, so
// callers that loop over pins test f->Pin(i) first.
IPin* PinOf(const TComPtr<TFakeFilter>& f, int n) { return static_cast<IPin*>(f->Pin(n)); }

// A success code alone does not count as connected: the peer must be there too. The local pointer
// releases the reference ConnectedTo hands out.
bool IsConnected(IPin* pin) {
  TComPtr<IPin> peer;
  return SUCCEEDED(pin->ConnectedTo(peer.Put())) && peer;
}

// Holds one graph and the interfaces the tests drive it through. All the fakes are given the same
// log, so the order of calls across different filters can be compared by line index.
class FilterGraphTest : public ::testing::Test {
 protected:
  // Only the graph's own classes and the allocator: every filter a Render
  // case finds in the registry is a fake this fixture registered.
  void SetUp() override {
    // Both registrations come before CoCreateInstance, which can only make the graph once its
    // class is registered.
    RegisterMemoryAllocator();
    RegisterFilterGraph();
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterGraph2, FGraph.PutVoid()),
              S_OK);
    // Each of these is a further reference to the same graph object, so TearDown has to drop them
    // as well as FGraph before the graph can go away.
    FControl = FGraph.As<IMediaControl>();
    FSeeking = FGraph.As<IMediaSeeking>();
    FEvents = FGraph.As<IMediaEventEx>();
    ASSERT_TRUE(FControl && FSeeking && FEvents);
  }
  // The interface pointers go first and the registrations after them. FRegistered keeps its
  // entries, so when a test calls TearDown and SetUp itself, Register goes on counting and never
  // reuses a class id within that test.
  void TearDown() override {
    FControl.Reset();
    FSeeking.Reset();
    FEvents.Reset();
    FGraph.Reset();
    for (const CLSID& c : FRegistered) UnregisterFilter(c);
  }

  // The caller and the graph both hold the filter afterwards. Without a name the description's own
  // is widened character by character, which suits plain ASCII. SUCCEEDED also lets
  // VFW_S_DUPLICATE_NAME through, and EXPECT is used because ASSERT cannot stand in a function
  // that returns a value.
  TComPtr<TFakeFilter> Add(const TFakeFilterDesc& desc, const wchar_t* name = nullptr) {
    auto f = ComPtrFrom(new TFakeFilter(desc, FLog));
    const std::wstring n = name ? name : std::wstring(desc.Name.begin(), desc.Name.end());
    EXPECT_TRUE(SUCCEEDED(FGraph->AddFilter(f.Get(), n.c_str())));
    return f;
  }
  // The class id is made from the number of registrations so far plus one: the playback chain gets
  // 1 to 5 in a fresh fixture. Recording it in FRegistered is what lets TearDown take it out
  // again, so that no later test's Render finds it.
  void Register(const TFakeFilterDesc& desc, DWORD merit, GUID input) {
    const CLSID clsid = FakeClsid(static_cast<std::uint32_t>(FRegistered.size() + 1));
    RegisterFakeFilter(clsid, merit, {{input, GUID_NULL}}, desc, FLog);
    FRegistered.push_back(clsid);
  }
  // The usual runtime: a parser with a video and an audio stream, one
  // decoder and one renderer for each.
  void RegisterPlaybackChain(bool audioClock = false) {
    // All five entries share one merit, so it is the input type that decides which filter Render
    // picks at each step.
    Register(ParserDesc({{PINDIR_OUTPUT, kPacketVideo}, {PINDIR_OUTPUT, kPacketAudio}}), MERIT_NORMAL,
             MEDIATYPE_Stream);
    Register(TransformDesc("VideoDecoder", kPacketVideo, MEDIATYPE_Video), MERIT_NORMAL, kPacketVideo);
    Register(TransformDesc("AudioDecoder", kPacketAudio, MEDIATYPE_Audio), MERIT_NORMAL, kPacketAudio);
    Register(RendererDesc("VideoRenderer", MEDIATYPE_Video), MERIT_NORMAL, MEDIATYPE_Video);
    TFakeFilterDesc audio = RendererDesc("AudioRenderer", MEDIATYPE_Audio);
    // Without this flag the chain offers no clock and the graph has to use the system's. The Audio
    // flag below is set in either case, so volume calls find their renderer.
    audio.Clock = audioClock;
    audio.Audio = true;
    Register(audio, MERIT_NORMAL, MEDIATYPE_Audio);
  }
  // Source "Test" rendered through the registered chain.
  TComPtr<TFakeFilter> BuildPlayback(bool audioClock = false) {
    // Registration has to precede Render, which looks for its candidates in the registry. Only the
    // source is added by hand; tests fetch the rest with Find under their description names.
    RegisterPlaybackChain(audioClock);
    auto source = Add(SourceDesc(), L"Test");
    EXPECT_EQ(FGraph->Render(PinOf(source, 0)), S_OK);
    return source;
  }

  // The names come in the order CollectFilters returns them, so tests that do not care about order
  // sort them before comparing.
  std::vector<std::wstring> FilterNames() {
    std::vector<std::wstring> names;
    std::vector<TComPtr<IBaseFilter>> filters;
    EXPECT_EQ(CollectFilters(FGraph.Get(), filters), S_OK);
    for (const TComPtr<IBaseFilter>& f : filters) {
      FILTER_INFO info{};
      f->QueryFilterInfo(&info);
      names.emplace_back(info.achName);
      // QueryFilterInfo hands out pGraph with a reference of its own. Keeping it would hold the
      // graph alive past TearDown.
      if (info.pGraph) info.pGraph->Release();
    }
    return names;
  }
  // A missing filter gives a null pointer, so the result also serves as a test for presence.
  TComPtr<TFakeFilter> Find(const wchar_t* name) {
    TComPtr<IBaseFilter> f;
    if (FAILED(FGraph->FindFilterByName(name, f.Put()))) return nullptr;
    return ComPtrFrom(static_cast<TFakeFilter*>(f.Get()));  // every filter in these graphs is a fake
  }
  // Empties the queue, so the next call sees only what was queued since. The timeout of 0 ends the
  // loop at the first empty read instead of waiting for more.
  std::vector<LONG> DrainEvents() {
    std::vector<LONG> codes;
    LONG code;
    LONG_PTR p1, p2;
    while (FEvents->GetEvent(&code, &p1, &p2, 0) == S_OK) codes.push_back(code);
    return codes;
  }
  // Starting from -1 makes a call that wrote nothing stand out, since no test expects a negative
  // position.
  LONGLONG Position() {
    LONGLONG p = -1;
    EXPECT_EQ(FSeeking->GetCurrentPosition(&p), S_OK);
    return p;
  }
  // Index of line in the log, -1 when absent.
  long IndexOf(const std::string& line) {
    // Lines is copied once so that both iterators belong to the same vector. The search stops at
    // the first match, so a test interested in a later round clears the log beforehand.
    auto lines = FLog->Lines();
    auto it = std::find(lines.begin(), lines.end(), line);
    return it == lines.end() ? -1 : it - lines.begin();
  }

  // Declared first and therefore destroyed last, after the graph pointers below it.
  std::shared_ptr<TFakeLog> FLog = std::make_shared<TFakeLog>();
  // Serves both as the list TearDown unregisters from and as the counter behind each new class id.
  std::vector<CLSID> FRegistered;
  TComPtr<IFilterGraph2> FGraph;
  TComPtr<IMediaControl> FControl;
  TComPtr<IMediaSeeking> FSeeking;
  TComPtr<IMediaEventEx> FEvents;
};

// ---------------------------------------------------------------------------
// Filters and names

TEST_F(FilterGraphTest, AddFilterGivesEveryFilterAUniqueName) {
  // The rows build on one another in a single graph: each filter stays in it after its row,
  // because the graph keeps a reference. Reordering them changes the expected names.
  struct TRow {
    const wchar_t* Asked;
    HRESULT Result;
    const wchar_t* Given;
  };
  const TRow rows[] = {
      {L"Test", S_OK, L"Test"},
      {L"Test", VFW_S_DUPLICATE_NAME, L"Test 0001"},
      {L"Test", VFW_S_DUPLICATE_NAME, L"Test 0002"},
      {L"Other", S_OK, L"Other"},
      {nullptr, S_OK, L"Filter"},
      {L"", S_OK, L"Filter 0001"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(testing::Message() << (row.Asked ? row.Asked : L"(null)"));
    auto f = ComPtrFrom(new TFakeFilter(RendererDesc("R", MEDIATYPE_Video), FLog));
    // A repeated name gets a four-digit number and the duplicate code. A null or empty name
    // becomes "Filter", and since the caller asked for no name, even "Filter 0001" reports plain
    // S_OK.
    EXPECT_EQ(FGraph->AddFilter(f.Get(), row.Asked), row.Result);
    FILTER_INFO info{};
    ASSERT_EQ(f->QueryFilterInfo(&info), S_OK);
    EXPECT_EQ(std::wstring(info.achName), row.Given);
    EXPECT_EQ(info.pGraph, static_cast<IFilterGraph*>(FGraph.Get()));
    if (info.pGraph) info.pGraph->Release();
    TComPtr<IBaseFilter> found;
    ASSERT_EQ(FGraph->FindFilterByName(row.Given, found.Put()), S_OK);
    EXPECT_EQ(found.Get(), static_cast<IBaseFilter*>(f.Get()));
  }
  TComPtr<IBaseFilter> none;
  EXPECT_EQ(FGraph->FindFilterByName(L"Missing", none.Put()), VFW_E_NOT_FOUND);
  auto twice = Add(RendererDesc("R", MEDIATYPE_Video), L"Twice");
  // The filter is refused because it is in the graph already; the new name makes no difference.
  EXPECT_EQ(FGraph->AddFilter(twice.Get(), L"Again"), E_INVALIDARG);
  // Six filters from the rows and "Twice" make seven, so the refused second add left no extra
  // entry.
  EXPECT_EQ(FilterNames().size(), 7u);
}

TEST_F(FilterGraphTest, RemoveFilterDisconnectsLeavesTheGraphAndReleasesIt) {
  auto source = Add(SourceDesc());
  auto sink = Add(RendererDesc("Sink", MEDIATYPE_Stream));
  ASSERT_EQ(FGraph->ConnectDirect(PinOf(source, 0), PinOf(sink, 0), nullptr), S_OK);

  // Removing one end must break the connection on both sides, or the source would keep pointing at
  // a pin outside the graph.
  ASSERT_EQ(FGraph->RemoveFilter(sink.Get()), S_OK);
  EXPECT_FALSE(IsConnected(PinOf(source, 0)));
  EXPECT_FALSE(IsConnected(PinOf(sink, 0)));
  FILTER_INFO info{};
  ASSERT_EQ(sink->QueryFilterInfo(&info), S_OK);
  // Once the filter has left, pGraph is null, so this query leaves no reference to release.
  EXPECT_EQ(info.pGraph, nullptr);
  EXPECT_EQ(FilterNames(), std::vector<std::wstring>{L"Source"});
  EXPECT_EQ(FGraph->RemoveFilter(sink.Get()), VFW_E_NOT_FOUND);

  sink.Reset();  // the graph's reference is gone: ours was the last
  EXPECT_NE(IndexOf("Sink:Destroy"), -1);
}

// ---------------------------------------------------------------------------
// Building

TEST_F(FilterGraphTest, RenderBuildsTheWholeChainBehindTheSource) {
  auto source = BuildPlayback();
  // Sorted because the test fixes which filters are there, not the order in which Render added
  // them.
  auto names = FilterNames();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::wstring>{L"AudioDecoder", L"AudioRenderer", L"Parser", L"Test", L"VideoDecoder",
                                              L"VideoRenderer"}));
  for (const wchar_t* name : {L"Parser", L"VideoDecoder", L"AudioDecoder", L"VideoRenderer", L"AudioRenderer"}) {
    SCOPED_TRACE(testing::Message() << name);
    auto f = Find(name);
    ASSERT_TRUE(f);
    // The loop runs until Pin returns null, so it covers the pins a filter has now, not just those
    // its description started with.
    for (int i = 0; f->Pin(i); ++i) EXPECT_TRUE(IsConnected(PinOf(f, i)));
  }
  // A pin that is connected already gives an error, not a silent success, and nothing is built a
  // second time.
  EXPECT_EQ(FGraph->Render(PinOf(source, 0)), VFW_E_ALREADY_CONNECTED);
}

TEST_F(FilterGraphTest, RenderUsesARendererAlreadyInTheGraphBeforeRegisteredOnes) {
  RegisterPlaybackChain();
  // The fake logs under its description name, "WindowRenderer", while the graph knows it as "Video
  // Renderer". Log checks use the first and Find uses the second.
  auto window = Add(RendererDesc("WindowRenderer", MEDIATYPE_Video), L"Video Renderer");
  auto source = Add(SourceDesc(), L"Test");
  ASSERT_EQ(FGraph->Render(PinOf(source, 0)), S_OK);
  EXPECT_TRUE(IsConnected(PinOf(window, 0)));
  // The registered video renderer is not even created, so the one in the graph was tried first.
  // The audio stream has no such renderer and still takes its own from the registry.
  EXPECT_EQ(IndexOf("VideoRenderer:Create"), -1);
  EXPECT_NE(IndexOf("AudioRenderer:Create"), -1);
}

TEST_F(FilterGraphTest, RenderTriesCandidatesByMeritAndTakesFailedOnesOutAgain) {
  // The preferred decoder connects but its output fits no renderer.
  Register(TransformDesc("DeadEnd", kPacketVideo, MEDIATYPE_Midi), MERIT_PREFERRED, kPacketVideo);
  // Registered ahead of the normal decoder on purpose: taken in order of registration it would be
  // tried second, so only sorting by merit leaves it untouched.
  Register(TransformDesc("Unlikely", kPacketVideo, MEDIATYPE_Video), MERIT_UNLIKELY, kPacketVideo);
  Register(TransformDesc("Normal", kPacketVideo, MEDIATYPE_Video), MERIT_NORMAL, kPacketVideo);
  Register(RendererDesc("VideoRenderer", MEDIATYPE_Video), MERIT_NORMAL, MEDIATYPE_Video);
  auto source = Add(Desc("Source", {{PINDIR_OUTPUT, kPacketVideo}}));

  ASSERT_EQ(FGraph->Render(PinOf(source, 0)), S_OK);
  const long deadEnd = IndexOf("DeadEnd:Create"), normal = IndexOf("Normal:Create");
  // Both lines must exist before they are compared, since an absent one would give -1 and sort
  // before every real index.
  ASSERT_NE(deadEnd, -1);
  ASSERT_NE(normal, -1);
  EXPECT_LT(deadEnd, normal);
  // The failed decoder is not just disconnected: the graph drops it from its list and lets go of
  // the last reference.
  EXPECT_NE(IndexOf("DeadEnd:Destroy"), -1);
  // The search stops at the first candidate that leads to a renderer, so those of lower merit are
  // never created.
  EXPECT_EQ(IndexOf("Unlikely:Create"), -1);
  auto names = FilterNames();
  EXPECT_EQ(std::count(names.begin(), names.end(), L"DeadEnd"), 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), L"Normal"), 1);
}

TEST_F(FilterGraphTest, RenderResultTellsWhatCouldBeRendered) {
  // Each row shapes the same small registry, one parser and one video renderer, by making the
  // parser fail, leaving out the decoder or adding a stream nothing takes.
  struct TRow {
    const char* What;
    bool ParserRefuses;
    bool Decoders;
    bool Subtitles;
    HRESULT Result;
    std::vector<std::wstring> Left;  // the graph afterwards, sorted
    HRESULT ParserConnectFailure = S_OK;
  };
  const TRow rows[] = {
      {"a stream with no renderer", false, true, true, VFW_S_PARTIAL_RENDER,
       {L"Parser", L"Test", L"VideoDecoder", L"VideoRenderer"}},
      {"no parser recognises the data", true, true, false, VFW_E_UNSUPPORTED_STREAM, {L"Test"}},
      {"parsed but nothing decodes", false, false, false, VFW_E_CANNOT_RENDER, {L"Test"}},
      {"the parser's reads of the source fail", false, true, false, STG_E_READFAULT, {L"Test"}, STG_E_READFAULT},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.What);
    // Every row starts with a fresh graph and an empty set of registrations; otherwise a decoder
    // from one row would let the next one succeed.
    TearDown();
    SetUp();
    TFakeFilterDesc parser = ParserDesc({{PINDIR_OUTPUT, kPacketVideo}});
    // No registered filter accepts text, so this stream stays unrendered while the video beside it
    // still plays.
    if (row.Subtitles) parser.PinsAfterConnect.push_back({PINDIR_OUTPUT, MEDIATYPE_Text});
    parser.RefuseConnections = row.ParserRefuses;
    parser.ConnectFailure = row.ParserConnectFailure;
    Register(parser, MERIT_NORMAL, MEDIATYPE_Stream);
    // Without the decoder the video packets have nowhere to go, because the renderer takes only
    // MEDIATYPE_Video.
    if (row.Decoders) Register(TransformDesc("VideoDecoder", kPacketVideo, MEDIATYPE_Video), MERIT_NORMAL, kPacketVideo);
    Register(RendererDesc("VideoRenderer", MEDIATYPE_Video), MERIT_NORMAL, MEDIATYPE_Video);
    auto source = Add(SourceDesc(), L"Test");

    // A parser that merely refuses yields VFW_E_UNSUPPORTED_STREAM, but a read error such as
    // STG_E_READFAULT comes back unchanged, so the caller can tell bad data from a failing source.
    EXPECT_EQ(FGraph->Render(PinOf(source, 0)), row.Result);
    auto names = FilterNames();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, row.Left);
    // VFW_S_PARTIAL_RENDER is a success code, so that row keeps its connection and four filters.
    // Each failing row is undone completely and leaves the source alone.
    EXPECT_EQ(IsConnected(PinOf(source, 0)), SUCCEEDED(row.Result));
  }
  // A pin that is not a byte stream and fits nothing.
  auto lone = Add(Desc("Lone", {{PINDIR_OUTPUT, MEDIATYPE_Midi}}));
  // This runs in the graph of the last row. Its parser takes byte streams only, so a MIDI pin gets
  // the general error and not the one about unsupported streams.
  EXPECT_EQ(FGraph->Render(PinOf(lone, 0)), VFW_E_CANNOT_RENDER);
}

TEST_F(FilterGraphTest, RenderGivesUpOnAChainThatNeverEndsAndCleansUp) {
  // Takes video and gives video again, but no renderer exists.
  Register(TransformDesc("Loop", MEDIATYPE_Video, MEDIATYPE_Video), MERIT_NORMAL, MEDIATYPE_Video);
  auto source = Add(Desc("Source", {{PINDIR_OUTPUT, MEDIATYPE_Video}}));
  EXPECT_EQ(FGraph->Render(PinOf(source, 0)), VFW_E_CANNOT_RENDER);
  EXPECT_EQ(FilterNames(), std::vector<std::wstring>{L"Source"});
  const auto created = FLog->Ending("Loop:Create").size();
  // At least two copies show that the graph really chained the filter to itself before it gave up.
  EXPECT_GE(created, 2u);
  // The depth limit is what ends the search, since every new copy offers another output that fits
  // the same filter.
  EXPECT_LE(created, static_cast<size_t>(TFilterGraphManager::MaxChainDepth + 1));
  // One destroyed for each one created: the clean-up reaches the whole failed chain, not just its
  // last link.
  EXPECT_EQ(FLog->Ending("Loop:Destroy").size(), created);
}

TEST_F(FilterGraphTest, ConnectPutsARegisteredFilterBetweenTwoPins) {
  Register(TransformDesc("VideoDecoder", kPacketVideo, MEDIATYPE_Video), MERIT_NORMAL, kPacketVideo);
  auto source = Add(Desc("Source", {{PINDIR_OUTPUT, kPacketVideo}}));
  auto sink = Add(RendererDesc("Sink", MEDIATYPE_Video));
  ASSERT_EQ(FGraph->Connect(PinOf(source, 0), PinOf(sink, 0)), S_OK);
  EXPECT_TRUE(IsConnected(PinOf(sink, 0)));
  EXPECT_TRUE(Find(L"VideoDecoder"));

  auto other = Add(RendererDesc("Audio", MEDIATYPE_Audio));
  // A second source is needed because the first one's only pin is in use by now.
  auto source2 = Add(Desc("Source2", {{PINDIR_OUTPUT, kPacketVideo}}));
  EXPECT_EQ(FGraph->Connect(PinOf(source2, 0), PinOf(other, 0)), VFW_E_CANNOT_CONNECT);
  // The five are the two sources, the two sinks and the decoder from the first connection.
  EXPECT_EQ(FilterNames().size(), 5u);  // the decoder tried for it is gone again
}

// ---------------------------------------------------------------------------
// State

TEST_F(FilterGraphTest, StateChangesReachRenderersFirstAndRunFromStoppedPausesFirst) {
  BuildPlayback();
  // Drops whatever building the graph logged, so the first match for each line below belongs to
  // this Run.
  FLog->Clear();
  ASSERT_EQ(FControl->Run(), S_OK);
  OAFilterState state;
  EXPECT_EQ(FControl->GetState(0, &state), S_OK);
  EXPECT_EQ(state, State_Running);

  // Both passes go from the renderers back to the source, so whatever receives data is ready
  // before anything upstream starts to send it.
  for (const char* change : {":Pause", ":Run"}) {
    SCOPED_TRACE(change);
    EXPECT_LT(IndexOf(std::string("VideoRenderer") + change), IndexOf(std::string("VideoDecoder") + change));
    EXPECT_LT(IndexOf(std::string("AudioRenderer") + change), IndexOf(std::string("AudioDecoder") + change));
    EXPECT_LT(IndexOf(std::string("VideoDecoder") + change), IndexOf(std::string("Parser") + change));
    EXPECT_LT(IndexOf(std::string("AudioDecoder") + change), IndexOf(std::string("Parser") + change));
    EXPECT_LT(IndexOf(std::string("Parser") + change), IndexOf(std::string("Source") + change));
  }
  // Source, parser, two decoders and two renderers: each is paused exactly once.
  EXPECT_EQ(FLog->Ending(":Pause").size(), 6u);
  // The source is the last to pause, so the whole pause pass is over before this renderer is told
  // to run.
  EXPECT_LT(IndexOf("Source:Pause"), IndexOf("VideoRenderer:Run"));

  FLog->Clear();
  ASSERT_EQ(FControl->Stop(), S_OK);
  EXPECT_LT(IndexOf("VideoRenderer:Stop"), IndexOf("VideoDecoder:Stop"));
  EXPECT_LT(IndexOf("Parser:Stop"), IndexOf("Source:Stop"));
  EXPECT_EQ(FControl->GetState(0, &state), S_OK);
  EXPECT_EQ(state, State_Stopped);
}

TEST_F(FilterGraphTest, PauseReportsEcPausedOnceEveryFilterHasPaused) {
  RegisterPlaybackChain();
  TFakeFilterDesc slow = RendererDesc("SlowRenderer", MEDIATYPE_Video);
  slow.SlowPause = true;
  // Added before Render, so the video branch ends in this renderer and not in the registered one
  // that pauses at once.
  auto window = Add(slow);
  auto source = Add(SourceDesc(), L"Test");
  ASSERT_EQ(FGraph->Render(PinOf(source, 0)), S_OK);
  DrainEvents();

  // S_FALSE means the pause was accepted but is not finished. GetState then names the target
  // state, State_Paused, and says through its result that it is still on the way.
  EXPECT_EQ(FControl->Pause(), S_FALSE);
  OAFilterState state;
  EXPECT_EQ(FControl->GetState(0, &state), VFW_S_STATE_INTERMEDIATE);
  EXPECT_EQ(state, State_Paused);
  EXPECT_EQ(DrainEvents(), std::vector<LONG>{EC_CLOCK_CHANGED});  // no EC_PAUSED before the renderer is ready

  LONG code;
  LONG_PTR p1, p2;
  // The pause is completed from another thread, as a streaming thread would do it, while this one
  // waits in GetEvent for up to ten seconds.
  std::thread streaming([&] { window->CompletePause(); });
  ASSERT_EQ(FEvents->GetEvent(&code, &p1, &p2, 10000), S_OK);
  EXPECT_EQ(code, EC_PAUSED);
  streaming.join();
  EXPECT_EQ(FControl->GetState(0, &state), S_OK);

  // A pause overtaken by Stop never reports.
  ASSERT_EQ(FControl->Run(), S_OK);
  // The renderer is pending again, and this time nothing calls CompletePause before Stop arrives.
  EXPECT_EQ(FControl->Pause(), S_FALSE);
  ASSERT_EQ(FControl->Stop(), S_OK);
  // An empty queue also shows that the second Run kept its clock, as a new one would have queued
  // EC_CLOCK_CHANGED.
  EXPECT_TRUE(DrainEvents().empty());
}

// ---------------------------------------------------------------------------
// Clock

TEST_F(FilterGraphTest, GraphPrefersTheAudioRenderersClockAndHandsItToEveryFilter) {
  BuildPlayback(/*audioClock=*/true);
  auto audio = Find(L"AudioRenderer");
  ASSERT_EQ(FControl->Run(), S_OK);
  // The clock is an interface of the renderer itself, so the graph's sync source can be compared
  // with it directly.
  auto clock = audio.As<IReferenceClock>();
  TComPtr<IReferenceClock> used;
  ASSERT_EQ(FGraph.As<IMediaFilter>()->GetSyncSource(used.Put()), S_OK);
  EXPECT_EQ(used, clock);
  for (const wchar_t* name : {L"Test", L"Parser", L"VideoDecoder", L"VideoRenderer", L"AudioRenderer"})
    EXPECT_EQ(Find(name)->ClockSeen(), clock.Get()) << name;
  EXPECT_EQ(DrainEvents(), std::vector<LONG>{EC_CLOCK_CHANGED});

  // The same clock again on the next run: no further change reported.
  ASSERT_EQ(FControl->Stop(), S_OK);
  ASSERT_EQ(FControl->Run(), S_OK);
  EXPECT_TRUE(DrainEvents().empty());
}

TEST_F(FilterGraphTest, GraphFallsBackToTheSystemClockOrRunsWithoutOne) {
  BuildPlayback();
  auto mediaFilter = FGraph.As<IMediaFilter>();
  // Pausing is enough to make the graph choose a clock; it does not wait for Run.
  ASSERT_EQ(FControl->Pause(), S_OK);
  TComPtr<IReferenceClock> used;
  ASSERT_EQ(mediaFilter->GetSyncSource(used.Put()), S_OK);
  ASSERT_TRUE(used);
  REFERENCE_TIME a = 0, b = 0;
  ASSERT_EQ(used->GetTime(&a), S_OK);
  ASSERT_EQ(used->GetTime(&b), S_OK);
  // Two quick readings may be equal, but the clock must not go backwards.
  EXPECT_LE(a, b);
  EXPECT_EQ(Find(L"VideoRenderer")->ClockSeen(), used.Get());
  // The clock can be replaced only while the graph is stopped.
  EXPECT_EQ(mediaFilter->SetSyncSource(nullptr), VFW_E_NOT_STOPPED);

  ASSERT_EQ(FControl->Stop(), S_OK);
  DrainEvents();
  // Setting null is a choice of its own: the next Run keeps to no clock and does not fall back to
  // the system's again.
  ASSERT_EQ(mediaFilter->SetSyncSource(nullptr), S_OK);
  ASSERT_EQ(FControl->Run(), S_OK);
  EXPECT_EQ(mediaFilter->GetSyncSource(used.Put()), S_FALSE);
  EXPECT_FALSE(used);
  EXPECT_EQ(Find(L"VideoRenderer")->ClockSeen(), nullptr);
  EXPECT_EQ(DrainEvents(), std::vector<LONG>{EC_CLOCK_CHANGED});
}

// ---------------------------------------------------------------------------
// Position and seeking

TEST_F(FilterGraphTest, PositionFollowsTheClockAndFreezesWhilePaused) {
  BuildPlayback(/*audioClock=*/true);
  auto audio = Find(L"AudioRenderer");
  // UNITS is one second in 100-nanosecond steps, so the fake clock starts at 100 seconds. It moves
  // only when the test sets it, which makes the positions exact.
  const REFERENCE_TIME t0 = 100 * UNITS, latency = TFilterGraphManager::RunLatency;
  audio->SetTime(t0);
  ASSERT_EQ(FControl->Run(), S_OK);
  EXPECT_EQ(audio->RunStart(), t0 + latency);
  // The clock still stands one latency before the start time, which would give a negative stream
  // time. The position is held at 0 until the start is reached.
  EXPECT_EQ(Position(), 0);

  audio->SetTime(t0 + latency + 2 * UNITS);
  EXPECT_EQ(Position(), 2 * UNITS);
  ASSERT_EQ(FControl->Pause(), S_OK);
  audio->SetTime(t0 + 60 * UNITS);
  EXPECT_EQ(Position(), 2 * UNITS);

  // Running again goes on from the paused stream time.
  ASSERT_EQ(FControl->Run(), S_OK);
  // The start is moved back by the two seconds already played. With the clock at 160 seconds it is
  // 158 plus the latency, so one second after the latency has passed the position reads 3 seconds.
  EXPECT_EQ(audio->RunStart(), t0 + 60 * UNITS + latency - 2 * UNITS);
  audio->SetTime(t0 + 60 * UNITS + latency + UNITS);
  EXPECT_EQ(Position(), 3 * UNITS);

  LONGLONG duration = 0;
  ASSERT_EQ(FSeeking->GetDuration(&duration), S_OK);
  EXPECT_EQ(duration, 10 * UNITS);
  // By now the stream time would be over 500 seconds, far beyond the ten seconds of media.
  audio->SetTime(t0 + 600 * UNITS);
  EXPECT_EQ(Position(), duration);  // never past the end
}

TEST_F(FilterGraphTest, SeekWhileRunningHoldsTheRenderersRepositionsTheParserAndRunsOn) {
  BuildPlayback(/*audioClock=*/true);
  auto audio = Find(L"AudioRenderer");
  audio->SetTime(50 * UNITS);
  ASSERT_EQ(FControl->Run(), S_OK);
  audio->SetTime(51 * UNITS);
  FLog->Clear();

  LONGLONG target = 5 * UNITS;
  ASSERT_EQ(FSeeking->SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
  const long seek = IndexOf("Parser:SetPositions 5000ms");
  ASSERT_NE(seek, -1);
  EXPECT_LT(IndexOf("VideoRenderer:Pause"), seek);
  EXPECT_LT(IndexOf("AudioRenderer:Pause"), seek);
  EXPECT_GT(IndexOf("VideoRenderer:Run"), seek);
  // A seek starts stream time afresh, so nothing already played is subtracted here. The position
  // is the seek target plus the new stream time: 5 seconds now, and 6 one second after the start.
  EXPECT_EQ(audio->RunStart(), 51 * UNITS + TFilterGraphManager::RunLatency);
  EXPECT_EQ(Position(), 5 * UNITS);
  audio->SetTime(51 * UNITS + TFilterGraphManager::RunLatency + UNITS);
  EXPECT_EQ(Position(), 6 * UNITS);

  // Relative to where it is now; then a seek while paused stays paused.
  LONGLONG back = -2 * UNITS;
  ASSERT_EQ(FSeeking->SetPositions(&back, AM_SEEKING_RelativePositioning | AM_SEEKING_ReturnTime, nullptr,
                                   AM_SEEKING_NoPositioning),
            S_OK);
  // AM_SEEKING_ReturnTime writes the absolute result over the offset: 6 seconds less 2 gives 4.
  EXPECT_EQ(back, 4 * UNITS);
  EXPECT_NE(IndexOf("Parser:SetPositions 4000ms"), -1);
  ASSERT_EQ(FControl->Pause(), S_OK);
  FLog->Clear();
  target = 7 * UNITS;
  ASSERT_EQ(FSeeking->SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
  EXPECT_EQ(Position(), 7 * UNITS);
  // The log was cleared after the pause, so a Run line here could only come from the seek.
  EXPECT_EQ(IndexOf("VideoRenderer:Run"), -1);

  // Stop leaves the parser where playback got to, for the next run.
  ASSERT_EQ(FControl->Stop(), S_OK);
  EXPECT_NE(IndexOf("Parser:SetPositions 7000ms"), -1);
  EXPECT_EQ(Position(), 7 * UNITS);
}

// A second source (a subtitle file beside the media) brings a parser of its
// own: every seek and every stop's repositioning goes to both, while the
// position and the duration stay the first one's.
TEST_F(FilterGraphTest, ASecondSourcesParserFollowsEverySeekOfTheFirst) {
  BuildPlayback(/*audioClock=*/true);
  // With no streams of its own it needs no renderer; it is in the graph purely as a second seeker.
  TFakeFilterDesc second = ParserDesc({});
  second.Name = "Subtitle parser";
  // Shorter than the first parser's ten seconds, so the duration below shows which of the two was
  // asked. The seek to 5 seconds still reaches this one as it is, although that lies past its end.
  second.Duration = 3 * UNITS;
  Add(second);
  auto audio = Find(L"AudioRenderer");
  audio->SetTime(50 * UNITS);
  ASSERT_EQ(FControl->Run(), S_OK);
  FLog->Clear();

  LONGLONG target = 5 * UNITS;
  ASSERT_EQ(FSeeking->SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
  const long first = IndexOf("Parser:SetPositions 5000ms"), other = IndexOf("Subtitle parser:SetPositions 5000ms");
  ASSERT_NE(first, -1);
  ASSERT_NE(other, -1);
  EXPECT_LT(IndexOf("VideoRenderer:Pause"), other);  // both while the renderers hold still
  EXPECT_GT(IndexOf("VideoRenderer:Run"), other);
  LONGLONG duration = 0;
  ASSERT_EQ(FSeeking->GetDuration(&duration), S_OK);
  EXPECT_EQ(duration, 10 * UNITS);

  // Two seconds after a seek to 5 put playback at 7 seconds, and that is where Stop sends both
  // parsers.
  audio->SetTime(audio->RunStart() + 2 * UNITS);
  ASSERT_EQ(FControl->Stop(), S_OK);
  EXPECT_NE(IndexOf("Parser:SetPositions 7000ms"), -1);
  EXPECT_NE(IndexOf("Subtitle parser:SetPositions 7000ms"), -1);
}

TEST_F(FilterGraphTest, ANewSeekerStartsAtItsBeginningWhereverTheOldOneStopped) {
  BuildPlayback(/*audioClock=*/true);
  auto audio = Find(L"AudioRenderer");
  audio->SetTime(0);
  ASSERT_EQ(FControl->Run(), S_OK);
  audio->SetTime(TFilterGraphManager::RunLatency + 7 * UNITS);
  ASSERT_EQ(FControl->Stop(), S_OK);
  ASSERT_EQ(Position(), 7 * UNITS);

  // The parser leaves (as clearing the graph for the next file does); the
  // next one's media is positioned at its start, stopped and running.
  ASSERT_EQ(FGraph->RemoveFilter(Find(L"Parser").Get()), S_OK);
  // With the seeker gone the 7 seconds mean nothing any more, so the position falls back to 0.
  EXPECT_EQ(Position(), 0);
  auto next = Add(ParserDesc({}), L"Next parser");
  EXPECT_EQ(Position(), 0);
  ASSERT_EQ(FControl->Run(), S_OK);
  audio->SetTime(audio->RunStart() + 2 * UNITS);
  // Had the old position been carried over, this would read 9 seconds instead of 2.
  EXPECT_EQ(Position(), 2 * UNITS);
  ASSERT_EQ(FControl->Stop(), S_OK);

  // Another filter leaving changes nothing.
  ASSERT_EQ(FGraph->RemoveFilter(Find(L"VideoRenderer").Get()), S_OK);
  EXPECT_EQ(Position(), 2 * UNITS);
}

TEST_F(FilterGraphTest, WithoutAClockThePositionIsTheLatestSamplePresented) {
  BuildPlayback();
  ASSERT_EQ(FGraph.As<IMediaFilter>()->SetSyncSource(nullptr), S_OK);
  ASSERT_EQ(FControl->Run(), S_OK);
  // Without a clock there is no time to start from, so the renderers are run with a start of 0.
  EXPECT_EQ(Find(L"VideoRenderer")->RunStart(), 0);
  Find(L"VideoRenderer")->SetPresented(3 * UNITS);
  Find(L"AudioRenderer")->SetPresented(2 * UNITS);
  // The furthest renderer counts: 3 seconds of video against 2 of audio.
  EXPECT_EQ(Position(), 3 * UNITS);

  LONGLONG target = 4 * UNITS;
  ASSERT_EQ(FSeeking->SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
  Find(L"VideoRenderer")->SetPresented(UNITS);
  Find(L"AudioRenderer")->SetPresented(UNITS / 2);
  // Presented times count from the last seek, so the position is 4 seconds plus the larger of 1
  // and one half.
  EXPECT_EQ(Position(), 5 * UNITS);
}

// SetRate: the range the graph plays, handed to the seeker; refused rates
// change nothing. A running graph's position runs at the rate, a change
// while running starts a new segment where playback stands (the renderers
// held meanwhile), and seeks and stops keep the rate.
TEST_F(FilterGraphTest, RateIsTakenInItsRangeScalesThePositionAndSurvivesSeeks) {
  BuildPlayback(/*audioClock=*/true);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Row {
    double Rate;
    HRESULT Expected;
    double After;  // GetRate then
  };
  // Both ends of the range, 0.25 and 4, are accepted. The rows depend on their order: each refused
  // rate must leave the 4.0 set before it, and the last row restores 1.0 for the steps that
  // follow. NaN has its own row because it compares false with either limit.
  for (const Row& row : {Row{0.25, S_OK, 0.25}, Row{4.0, S_OK, 4.0}, Row{0.2499, E_INVALIDARG, 4.0},
                         Row{4.001, E_INVALIDARG, 4.0}, Row{0.0, E_INVALIDARG, 4.0}, Row{-2.0, E_INVALIDARG, 4.0},
                         Row{nan, E_INVALIDARG, 4.0}, Row{inf, E_INVALIDARG, 4.0}, Row{1.0, S_OK, 1.0}}) {
    SCOPED_TRACE(row.Rate);
    FLog->Clear();
    EXPECT_EQ(FSeeking->SetRate(row.Rate), row.Expected);
    double rate = 0;
    ASSERT_EQ(FSeeking->GetRate(&rate), S_OK);
    EXPECT_EQ(rate, row.After);
    // Stopped: the parser takes it for the next run, nothing is sought.
    const std::vector<std::string> lines = FLog->Lines();
    const auto rates = std::count_if(lines.begin(), lines.end(),
                                     [](const std::string& l) { return l.find(":SetRate ") != std::string::npos; });
    EXPECT_EQ(rates, row.Expected == S_OK ? 1 : 0);
    // Seek lines end in "ms", so none of them here means the parser was not repositioned.
    EXPECT_TRUE(FLog->Ending("ms").empty());
  }
  EXPECT_EQ(FSeeking->GetRate(nullptr), E_POINTER);

  auto audio = Find(L"AudioRenderer");
  audio->SetTime(50 * UNITS);
  ASSERT_EQ(FSeeking->SetRate(2.0), S_OK);
  ASSERT_EQ(FControl->Run(), S_OK);
  // Read from the renderer instead of being worked out, so the steps below hold whatever the
  // latency is.
  const REFERENCE_TIME start = audio->RunStart();
  audio->SetTime(start + UNITS);
  EXPECT_EQ(Position(), 2 * UNITS) << "a second of stream time is two of media at 2x";

  // A change while running: the renderers hold still, the parser takes the
  // rate and is put where playback stands, and the graph runs on from there.
  audio->SetTime(start + 3 * UNITS / 2);
  FLog->Clear();
  ASSERT_EQ(FSeeking->SetRate(0.5), S_OK);
  // One and a half seconds of stream time at 2x is 3 seconds of media. The rate has to reach the
  // parser before the position, so that the new segment starts at the new speed.
  const long rate = IndexOf("Parser:SetRate 0.5"), seek = IndexOf("Parser:SetPositions 3000ms");
  ASSERT_NE(rate, -1);
  ASSERT_NE(seek, -1);
  EXPECT_LT(rate, seek);
  EXPECT_LT(IndexOf("VideoRenderer:Pause"), seek);
  EXPECT_GT(IndexOf("VideoRenderer:Run"), seek);
  EXPECT_EQ(Position(), 3 * UNITS);
  audio->SetTime(audio->RunStart() + 2 * UNITS);
  // At half speed two more seconds of stream time add one of media: 3 plus 1.
  EXPECT_EQ(Position(), 4 * UNITS);
  // The same rate again is no change at all.
  FLog->Clear();
  ASSERT_EQ(FSeeking->SetRate(0.5), S_OK);
  EXPECT_TRUE(FLog->Lines().empty());

  // A seek keeps the rate; so do a pause and a stop.
  LONGLONG target = 6 * UNITS;
  ASSERT_EQ(FSeeking->SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
  audio->SetTime(audio->RunStart() + 2 * UNITS);
  // The seek target is not scaled, only the time since: 6 plus half of 2 seconds.
  EXPECT_EQ(Position(), 7 * UNITS);
  ASSERT_EQ(FControl->Pause(), S_OK);
  EXPECT_EQ(Position(), 7 * UNITS);
  ASSERT_EQ(FControl->Stop(), S_OK);
  double now = 0;
  ASSERT_EQ(FSeeking->GetRate(&now), S_OK);
  EXPECT_EQ(now, 0.5);
  ASSERT_EQ(FControl->Run(), S_OK);
  audio->SetTime(audio->RunStart() + 2 * UNITS);
  // Stop kept 7 seconds and the rate of 0.5, so two seconds into the new run the position is 8.
  EXPECT_EQ(Position(), 8 * UNITS);

  // The seeker leaving (the next file) puts the rate back to 1, which is
  // what a new seeker plays at.
  ASSERT_EQ(FControl->Stop(), S_OK);
  ASSERT_EQ(FGraph->RemoveFilter(Find(L"Parser").Get()), S_OK);
  ASSERT_EQ(FSeeking->GetRate(&now), S_OK);
  EXPECT_EQ(now, 1.0);
}

TEST_F(FilterGraphTest, SeekingWithoutASeekerIsRefused) {
  auto source = Add(SourceDesc());
  LONGLONG t = UNITS, d = 0;
  // The source alone has no seeker, so there is nothing to pass a position on to.
  // GetCurrentPosition still succeeds and answers 0.
  EXPECT_EQ(FSeeking->SetPositions(&t, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), E_NOTIMPL);
  EXPECT_EQ(FSeeking->GetDuration(&d), E_NOTIMPL);
  EXPECT_EQ(Position(), 0);
  // A rate the graph plays, with nothing to deliver it: refused as the
  // positions are, and the rate stays.
  EXPECT_EQ(FSeeking->SetRate(2.0), E_NOTIMPL);
  double rate = 0;
  EXPECT_EQ(FSeeking->GetRate(&rate), S_OK);
  EXPECT_EQ(rate, 1.0);
  EXPECT_EQ(FSeeking->SetTimeFormat(&TIME_FORMAT_NONE), E_INVALIDARG);
}

// ---------------------------------------------------------------------------
// Completion

TEST_F(FilterGraphTest, EcCompleteComesOnceEveryRendererHasFinished) {
  BuildPlayback(/*audioClock=*/true);
  ASSERT_EQ(FControl->Run(), S_OK);
  // Removes the clock change that Run queued, so that the empty queue below speaks only of
  // completion.
  DrainEvents();
  auto video = Find(L"VideoRenderer"), audio = Find(L"AudioRenderer");

  std::thread videoThread([&] { video->PostComplete(); });
  // Joining first makes sure the video renderer has reported before the queue is looked at.
  videoThread.join();
  EXPECT_TRUE(DrainEvents().empty());
  LONG code = 0;
  // E_ABORT with a timeout of 0 means the run has not completed yet.
  EXPECT_EQ(FEvents->WaitForCompletion(0, &code), E_ABORT);

  std::thread audioThread([&] { audio->PostComplete(); });
  EXPECT_EQ(FEvents->WaitForCompletion(10000, &code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  audioThread.join();
  LONG_PTR p1, p2;
  // Waiting for completion does not take the event out of the queue, so it is still there to be
  // read, once for the graph and not once for each renderer.
  ASSERT_EQ(FEvents->GetEvent(&code, &p1, &p2, 0), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  EXPECT_EQ(p1, S_OK);
  EXPECT_TRUE(DrainEvents().empty());
  // Completion puts the position at the full duration even though the clock has not moved that
  // far.
  EXPECT_EQ(Position(), 10 * UNITS);

  // After a seek both renderers must finish again.
  LONGLONG target = 0;
  ASSERT_EQ(FSeeking->SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
  // This time audio finishes first, so the count does not depend on which renderer comes last.
  audio->PostComplete();
  EXPECT_TRUE(DrainEvents().empty());
  // The seek also has to clear the end position, or the graph would go on reporting ten seconds.
  EXPECT_LT(Position(), 10 * UNITS);
  video->PostComplete();
  EXPECT_EQ(DrainEvents(), std::vector<LONG>{EC_COMPLETE});

  ASSERT_EQ(FControl->Stop(), S_OK);
  EXPECT_EQ(FEvents->WaitForCompletion(0, &code), VFW_E_WRONG_STATE);
}

// A file whose only track was left unrendered: the parser's stream ends
// where nothing renders it, so only the graph can end the run.
TEST_F(FilterGraphTest, ARunWithoutAConnectedRendererCompletesAtOnceAndAgainAfterASeek) {
  auto source = Add(SourceDesc());
  auto parser = Add(ParserDesc({{PINDIR_OUTPUT, kPacketVideo}}));
  // This renderer would accept the parser's packets but is left unconnected. Merely being in the
  // graph must not make it count, or the run would wait for it for ever.
  Add(RendererDesc("Unconnected", kPacketVideo));
  ASSERT_EQ(FGraph->ConnectDirect(PinOf(source, 0), PinOf(parser, 0), nullptr), S_OK);
  // Counts only EC_COMPLETE, so a clock change in the same queue does not disturb the result.
  const auto completions = [&] {
    const std::vector<LONG> codes = DrainEvents();
    return std::count(codes.begin(), codes.end(), EC_COMPLETE);
  };
  LONG code = 0;

  ASSERT_EQ(FControl->Pause(), S_OK);
  EXPECT_EQ(completions(), 0);  // paused, nothing is played yet
  ASSERT_EQ(FControl->Run(), S_OK);
  // A timeout of 0 suffices, because Run has already completed the graph by the time it returns.
  EXPECT_EQ(FEvents->WaitForCompletion(0, &code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  EXPECT_EQ(completions(), 1);

  LONGLONG target = UNITS;
  ASSERT_EQ(FSeeking->SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
  // A seek while running opens a new round, which again has no renderer to wait for.
  EXPECT_EQ(completions(), 1);
  ASSERT_EQ(FControl->Pause(), S_OK);
  ASSERT_EQ(FControl->Run(), S_OK);
  EXPECT_EQ(completions(), 0);  // this round has ended already

  ASSERT_EQ(FControl->Stop(), S_OK);
  ASSERT_EQ(FControl->Run(), S_OK);
  // Stopping and running again opens a new round, unlike pausing and resuming above.
  EXPECT_EQ(completions(), 1);
  ASSERT_EQ(FControl->Stop(), S_OK);
}

TEST_F(FilterGraphTest, EventsFromFiltersReachTheHookAndTheQueue) {
  // The notification is raised from a streaming thread in this test, so the fields are atomic.
  struct THook final : IGraphEventNotify {
    void GraphEventQueued(LONG message, LONG_PTR instance) override {
      Calls.fetch_add(1);
      Message = message;
      Instance = instance;
    }
    std::atomic<int> Calls{0};
    std::atomic<LONG> Message{0};
    std::atomic<LONG_PTR> Instance{0};
  } hook;
  auto renderer = Add(RendererDesc("R", MEDIATYPE_Video));
  ASSERT_EQ(FEvents->SetNotifyWindow(&hook, 0x0400, 7), S_OK);
  // The size is packed into one value, width in the low 16 bits and height in the high ones: 160
  // by 120.
  std::thread streaming([&] { renderer->NotifyEvent(EC_VIDEO_SIZE_CHANGED, (120 << 16) | 160, 0); });
  streaming.join();
  EXPECT_EQ(hook.Calls, 1);
  EXPECT_EQ(hook.Message, 0x0400);
  EXPECT_EQ(hook.Instance, 7);
  LONG code;
  LONG_PTR p1, p2;
  // The hook only announces the event; the event itself stays in the queue with its parameters
  // until it is read.
  ASSERT_EQ(FEvents->GetEvent(&code, &p1, &p2, 0), S_OK);
  EXPECT_EQ(code, EC_VIDEO_SIZE_CHANGED);
  EXPECT_EQ(p1, (120 << 16) | 160);
  EXPECT_EQ(FEvents->FreeEventParams(code, p1, p2), S_OK);
  // The hook is a local object that ends before TearDown releases the graph, so the graph must
  // forget it here.
  ASSERT_EQ(FEvents->SetNotifyWindow(nullptr, 0, 0), S_OK);
}

// ---------------------------------------------------------------------------
// Volume

TEST_F(FilterGraphTest, VolumeGoesToTheAudioRendererAndFailsWithoutOne) {
  auto basic = FGraph.As<IBasicAudio>();
  ASSERT_TRUE(basic);
  LONG volume = 1;
  EXPECT_EQ(basic->get_Volume(&volume), E_NOTIMPL);
  EXPECT_EQ(basic->put_Volume(-100), E_NOTIMPL);

  BuildPlayback();
  // The same interface pointer works once the chain exists, so the renderer is looked up after the
  // pointer was obtained. Volume is in hundredths of a decibel, which makes this -25 dB.
  ASSERT_EQ(basic->put_Volume(-2500), S_OK);
  EXPECT_EQ(Find(L"AudioRenderer")->Volume(), -2500);
  ASSERT_EQ(basic->get_Volume(&volume), S_OK);
  EXPECT_EQ(volume, -2500);
  EXPECT_EQ(basic->put_Volume(100), E_INVALIDARG);  // the renderer's own answer
}

}  // namespace
