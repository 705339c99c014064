#include "platform/graph/filter_graph_manager.h"

#include <algorithm>
#include <cstdint>
#include <cwchar>
#include <set>

#include "platform/com/class_registry.h"
#include "platform/dshow/graph_walk.h"
#include "platform/dshow/renderer_readiness.h"
#include "platform/graph/graph_builder.h"
#include "platform/graph/system_clock.h"
#include "platform/rtl/thread.h"

inline constexpr LONG AM_MEDIAEVENT_NONOTIFY = 0x01;

// Waits for the filters of one pause to finish their transition (a renderer
// waiting for its first sample) and then queues EC_PAUSED, unless the graph
// changed state meanwhile. It never takes the graph lock; the graph joins it
// after its filters have stopped, which ends any transition.
class TPauseCompletion final : public TThread {
 public:
  TPauseCompletion(std::vector<TComPtr<IBaseFilter>> filters, unsigned generation,
                   const std::atomic<unsigned>& current, TGraphEventQueue& events)
      : FFilters(std::move(filters)), FGeneration(generation), FCurrent(current), FEvents(events) {}
  // Joined here and not in the base class, because Execute uses members that are gone once this
  // destructor has finished.
  ~TPauseCompletion() override { WaitFor(); }

  bool Done() const { return FDone.load(std::memory_order_acquire); }

 protected:
  void Execute() override {
    for (auto& f : FFilters) {
      FILTER_STATE state;
      // The result is ignored: a wait cut short by a stop looks the same here, and the generation
      // check below tells the cases apart.
      f->GetState(INFINITE, &state);
    }
    if (FCurrent.load(std::memory_order_acquire) == FGeneration) FEvents.Post(EC_PAUSED, S_OK, 0);
    // Set last, so that joining a waiter that reports Done has practically nothing to wait for.
    FDone.store(true, std::memory_order_release);
  }

 private:
  const std::vector<TComPtr<IBaseFilter>> FFilters;
  const unsigned FGeneration;
  // This and FEvents refer to members of the graph manager, so the waiter has to be joined before
  // they are destroyed.
  const std::atomic<unsigned>& FCurrent;
  TGraphEventQueue& FEvents;
  std::atomic<bool> FDone{false};
};

namespace {

// A snapshot of the graph's filters; the graph may change behind it.
class TFilterEnum final : public TInterfacedObject<IEnumFilters> {
 public:
  explicit TFilterEnum(std::vector<TComPtr<IBaseFilter>> filters, size_t position = 0)
      : FFilters(std::move(filters)), FPosition(position) {}

  HRESULT Next(ULONG count, IBaseFilter** filters, ULONG* fetched) override {
    if (!filters) return E_POINTER;
    // Without fetched, a caller asking for several could not tell how many pointers were filled
    // in.
    if (count > 1 && !fetched) return E_POINTER;
    ULONG n = 0;
    while (n < count && FPosition < FFilters.size()) FFilters[FPosition++].CopyTo(&filters[n++]);
    if (fetched) *fetched = n;
    // With 2 filters left, a request for 3 hands out 2 and returns S_FALSE.
    return n == count ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG count) override {
    // Clamped to what is left, so a huge count cannot wrap FPosition: with 2 left, Skip(5) stops
    // at the end and returns S_FALSE.
    const size_t left = FFilters.size() - FPosition;
    FPosition += std::min<size_t>(count, left);
    return count <= left ? S_OK : S_FALSE;
  }
  HRESULT Reset() override {
    FPosition = 0;
    return S_OK;
  }
  HRESULT Clone(IEnumFilters** clone) override {
    if (!clone) return E_POINTER;
    // The clone takes its own copy of the list and the position, so the two enumerators move
    // independently.
    ComPtrFrom<IEnumFilters>(new TFilterEnum(FFilters, FPosition)).CopyTo(clone);
    return S_OK;
  }

 private:
  const std::vector<TComPtr<IBaseFilter>> FFilters;
  size_t FPosition;
};

bool HasConnectedInput(IBaseFilter* filter) {
  for (auto& pin : PinsOf(filter, PINDIR_INPUT))
    if (PeerOf(pin.Get())) return true;
  return false;
}

// A renderer says so through IAMFilterMiscFlags; a filter without the
// interface counts as one when it has input pins and no output pins.
bool IsRenderer(IBaseFilter* filter) {
  if (auto flags = ComPtrFrom(filter).As<IAMFilterMiscFlags>())
    return (flags->GetMiscFlags() & AM_FILTER_MISC_FLAGS_IS_RENDERER) != 0;
  return PinsOf(filter, PINDIR_OUTPUT).empty() && !PinsOf(filter, PINDIR_INPUT).empty();
}

// Keeps the earliest failure: S_OK, E_FAIL, E_POINTER in turn give E_FAIL. A later success code
// such as S_FALSE does not replace an earlier S_OK.
HRESULT FirstFailure(HRESULT sofar, HRESULT hr) { return FAILED(sofar) ? sofar : (FAILED(hr) ? hr : sofar); }

}  // namespace

TFilterGraphManager::TFilterGraphManager() = default;

TFilterGraphManager::~TFilterGraphManager() {
  TBCAutoLock lock(FLock);
  StopLocked();
  // StopLocked returns early for a stopped graph, so the waiters are joined here in any case
  // before the members they refer to go away.
  ReapPauseWaiters(true);
  // Dropping the clock from every filter breaks the cycle of a renderer
  // that was handed its own clock.
  for (auto& e : FFilters) {
    e.Filter->SetSyncSource(nullptr);
    for (auto& pin : PinsOf(e.Filter.Get()))
      if (PeerOf(pin.Get())) pin->Disconnect();
  }
  // A second pass, so that no filter leaves the graph before the connections of all of them have
  // been undone.
  for (auto& e : FFilters) e.Filter->JoinFilterGraph(nullptr, nullptr);
  FFilters.clear();
}

// Callers run this after releasing FLock, so whatever the event queue does on a post does not
// happen under the graph lock.
void TFilterGraphManager::PostPending(const TPending& pending) {
  for (const auto& e : pending) FEvents.Post(e.Code, e.Param1, 0);
}

// ---------------------------------------------------------------------------
// Filters

std::vector<TComPtr<IBaseFilter>> TFilterGraphManager::Filters() const {
  // The copy holds a reference on each filter, so it can be used after FLock is released, as
  // GetState does.
  std::vector<TComPtr<IBaseFilter>> filters;
  for (auto& e : FFilters) filters.push_back(e.Filter);
  return filters;
}

TFilterGraphManager::TEntry* TFilterGraphManager::FindEntry(IUnknown* filter) {
  // Pointers to different interfaces of one object may differ; its IUnknown does not, so entries
  // are compared by that.
  IUnknown* id = IdentityOf(filter);
  for (auto& e : FFilters)
    if (e.Identity == id) return &e;
  return nullptr;
}

// Returns the name itself when free, else the first free numbered form: a second "Decoder" becomes
// "Decoder 0001". A null or empty name starts from "Filter". An empty result means that each
// suffix up to 9999 is taken.
std::wstring TFilterGraphManager::UniqueName(LPCWSTR name) const {
  auto taken = [&](const std::wstring& n) REQUIRES(FLock) {
    return std::any_of(FFilters.begin(), FFilters.end(), [&](const TEntry& e) { return e.Name == n; });
  };
  constexpr size_t suffixLength = 5;  // " 0001"
  std::wstring base = name && *name ? name : L"Filter";
  // MAX_FILTER_NAME counts the terminating null, so one character less is available.
  if (base.size() > MAX_FILTER_NAME - 1) base.resize(MAX_FILTER_NAME - 1);
  if (!taken(base)) return base;
  // Shortened again only if the suffix would not fit: with a limit of 128, a base of 127
  // characters is cut to 122, and the 5 of the suffix bring it back to 127.
  if (base.size() > MAX_FILTER_NAME - 1 - suffixLength) base.resize(MAX_FILTER_NAME - 1 - suffixLength);
  for (int i = 1; i <= 9999; ++i) {
    wchar_t suffix[8];
    std::swprintf(suffix, 8, L" %04d", i);
    std::wstring candidate = base + suffix;
    if (!taken(candidate)) return candidate;
  }
  return {};
}

HRESULT TFilterGraphManager::AddFilter(IBaseFilter* filter, LPCWSTR name) {
  if (!filter) return E_POINTER;
  TBCAutoLock lock(FLock);
  if (FindEntry(filter)) return E_INVALIDARG;  // already in this graph
  std::wstring unique = UniqueName(name);
  if (unique.empty()) return VFW_E_DUPLICATE_NAME;
  // Worked out before unique is moved away. A shortened name counts as renamed too, but a caller
  // that gave no name is not told about the one chosen.
  const bool renamed = name && *name && unique != name;
  // The filter is listed only after it has accepted the graph, so a refusal leaves FFilters
  // unchanged.
  const HRESULT hr = filter->JoinFilterGraph(static_cast<IFilterGraph2*>(this), unique.c_str());
  if (FAILED(hr)) return hr;
  FFilters.push_back({ComPtrFrom(filter), IdentityOf(filter), std::move(unique)});
  // DistributeClock runs only when the clock changes, so a filter that arrives later is given the
  // current one here.
  if (FClock) filter->SetSyncSource(FClock.Get());
  return renamed ? VFW_S_DUPLICATE_NAME : S_OK;
}

HRESULT TFilterGraphManager::RemoveFilter(IBaseFilter* filter) {
  if (!filter) return E_POINTER;
  TBCAutoLock lock(FLock);
  TEntry* entry = FindEntry(filter);
  if (!entry) return VFW_E_NOT_FOUND;
  TComPtr<IBaseFilter> held = entry->Filter;  // keeps it alive until we are done with it
  const TComPtr<IMediaSeeking> seeker = Seeker();
  const bool wasSeeker = seeker && IdentityOf(seeker.Get()) == IdentityOf(held.Get());
  std::erase_if(FFilters, [&](const TEntry& e) { return e.Filter == held; });
  // The segment start is a position in the seeker's media: with the seeker
  // gone, the media that comes next starts at its beginning, at the
  // normal rate, which is what a new seeker plays at.
  if (wasSeeker) {
    FTimeline.SetRate(1.0);
    FTimeline.NewSegment(0);
  }
  // Pins disconnect only while stopped, and no streaming thread may post
  // through a graph the filter has left.
  if (FState != State_Stopped) held->Stop();
  for (auto& pin : PinsOf(held.Get())) {
    if (auto peer = PeerOf(pin.Get())) {
      pin->Disconnect();
      peer->Disconnect();
    }
  }
  // The clock may be the filter's own (an audio renderer's): then no filter
  // may go on using it.
  if (FClock && IdentityOf(FClock.Get()) == IdentityOf(held.Get())) {
    FClock.Reset();
    FClockFixed = false;
    DistributeClock();
  }
  held->SetSyncSource(nullptr);
  held->JoinFilterGraph(nullptr, nullptr);
  return S_OK;
}

HRESULT TFilterGraphManager::EnumFilters(IEnumFilters** filters) {
  if (!filters) return E_POINTER;
  TBCAutoLock lock(FLock);
  ComPtrFrom<IEnumFilters>(new TFilterEnum(Filters())).CopyTo(filters);
  return S_OK;
}

HRESULT TFilterGraphManager::FindFilterByName(LPCWSTR name, IBaseFilter** filter) {
  if (!name || !filter) return E_POINTER;
  *filter = nullptr;
  TBCAutoLock lock(FLock);
  for (auto& e : FFilters) {
    if (e.Name == name) {
      e.Filter.CopyTo(filter);
      return S_OK;
    }
  }
  return VFW_E_NOT_FOUND;
}

HRESULT TFilterGraphManager::ConnectDirect(IPin* out, IPin* in, const AM_MEDIA_TYPE* mt) {
  if (!out || !in) return E_POINTER;
  TBCAutoLock lock(FLock);
  return out->Connect(in, mt);
}

HRESULT TFilterGraphManager::Disconnect(IPin* pin) {
  if (!pin) return E_POINTER;
  TBCAutoLock lock(FLock);
  // Acts on the given pin only; the peer needs a call of its own, as RemoveFilter makes.
  return pin->Disconnect();
}

HRESULT TFilterGraphManager::Reconnect(IPin*) { return E_NOTIMPL; }
HRESULT TFilterGraphManager::ReconnectEx(IPin*, const AM_MEDIA_TYPE*) { return E_NOTIMPL; }
HRESULT TFilterGraphManager::RenderFile(LPCWSTR, LPCWSTR) { return E_NOTIMPL; }
HRESULT TFilterGraphManager::AddSourceFilter(LPCWSTR, LPCWSTR, IBaseFilter**) { return E_NOTIMPL; }
HRESULT TFilterGraphManager::SetLogFile(LONG_PTR) { return E_NOTIMPL; }
HRESULT TFilterGraphManager::Abort() { return E_NOTIMPL; }
HRESULT TFilterGraphManager::ShouldOperationContinue() { return S_OK; }

// Filters in an order where every filter comes after all the filters its
// output pins feed (renderers first, the source last).
std::vector<TComPtr<IBaseFilter>> TFilterGraphManager::DownstreamFirst() {
  std::vector<TComPtr<IBaseFilter>> order;
  std::set<IUnknown*> visited;
  // The lambda receives itself as an argument, since it has no name to recurse by.
  auto visit = [&](auto& self, TEntry& entry) REQUIRES(FLock) -> void {
    // Marked before descending, so a filter reached along two paths is listed once and a loop of
    // connections ends.
    if (!visited.insert(entry.Identity).second) return;
    for (auto& pin : PinsOf(entry.Filter.Get(), PINDIR_OUTPUT)) {
      auto peer = PeerOf(pin.Get());
      if (!peer) continue;
      // A peer whose filter is not in this graph is passed over.
      if (auto owner = OwnerOf(peer.Get()))
        if (TEntry* next = FindEntry(owner.Get())) self(self, *next);
    }
    // Added after everything downstream of it: a source feeding a parser that feeds a renderer
    // comes out as renderer, parser, source.
    order.push_back(entry.Filter);
  };
  for (auto& e : FFilters) visit(visit, e);
  return order;
}

// Unconnected renderers are left out, because no stream can reach them and so none can end there.
// The raw pointers carry no reference of their own.
std::vector<IBaseFilter*> TFilterGraphManager::ConnectedRenderers() {
  std::vector<IBaseFilter*> renderers;
  for (auto& e : FFilters)
    if (IsRenderer(e.Filter.Get()) && HasConnectedInput(e.Filter.Get())) renderers.push_back(e.Filter.Get());
  return renderers;
}

// ---------------------------------------------------------------------------
// Building

HRESULT TFilterGraphManager::Render(IPin* out) {
  if (!out) return E_POINTER;
  TBCAutoLock lock(FLock);
  return TGraphBuilder(this).Render(out);
}

HRESULT TFilterGraphManager::RenderEx(IPin* out, DWORD flags, DWORD* context) {
  if (flags != 0 || context) return E_NOTIMPL;
  return Render(out);
}

HRESULT TFilterGraphManager::Connect(IPin* out, IPin* in) {
  if (!out || !in) return E_POINTER;
  TBCAutoLock lock(FLock);
  return TGraphBuilder(this).Connect(out, in);
}

// ---------------------------------------------------------------------------
// Clock

HRESULT TFilterGraphManager::SetDefaultSyncSource() {
  TPending pending;
  HRESULT hr;
  {
    TBCAutoLock lock(FLock);
    if (FState != State_Stopped) return VFW_E_NOT_STOPPED;
    // Cleared first, since ChooseClock returns without choosing while the clock is fixed.
    FClockFixed = false;
    hr = ChooseClock(pending);
  }
  PostPending(pending);
  return hr;
}

// A renderer's clock if one offers it (it follows the sound actually
// played), else the system clock. A clock fixed by SetSyncSource stays.
HRESULT TFilterGraphManager::ChooseClock(TPending& pending) {
  if (FClockFixed) return S_OK;
  TComPtr<IReferenceClock> chosen;
  for (auto& f : DownstreamFirst()) {
    if (!IsRenderer(f.Get())) continue;
    if ((chosen = f.As<IReferenceClock>())) break;
  }
  if (!chosen) {
    // Created once and kept, so that choosing the system clock again gives the same object and the
    // comparison below sees no change.
    if (!FSystemClock) FSystemClock = ComPtrFrom<IReferenceClock>(new TSystemClock());
    chosen = FSystemClock;
  }
  // An unchanged clock is neither distributed again nor reported, so repeated starts do not raise
  // EC_CLOCK_CHANGED each time.
  if (chosen == FClock) return S_OK;
  FClock = chosen;
  DistributeClock();
  pending.push_back({EC_CLOCK_CHANGED, 0});
  return S_OK;
}

void TFilterGraphManager::DistributeClock() {
  // FClock may be null here, which tells the filters to work without a clock.
  for (auto& e : FFilters) e.Filter->SetSyncSource(FClock.Get());
}

HRESULT TFilterGraphManager::SetSyncSource(IReferenceClock* clock) {
  TPending pending;
  {
    TBCAutoLock lock(FLock);
    if (FState != State_Stopped) return VFW_E_NOT_STOPPED;
    // Set even for a null clock: that is a choice to run without one, which ChooseClock leaves
    // alone and CurrentPosition looks for.
    FClockFixed = true;
    if (FClock.Get() == clock) return S_OK;
    FClock = ComPtrFrom(clock);
    DistributeClock();
    pending.push_back({EC_CLOCK_CHANGED, 0});
  }
  PostPending(pending);
  return S_OK;
}

HRESULT TFilterGraphManager::GetSyncSource(IReferenceClock** clock) {
  if (!clock) return E_POINTER;
  TBCAutoLock lock(FLock);
  FClock.CopyTo(clock);
  return FClock ? S_OK : S_FALSE;
}

// ---------------------------------------------------------------------------
// State

HRESULT TFilterGraphManager::PauseFilters() {
  HRESULT result = S_OK;
  // Renderers go first, so they are ready before the filters upstream begin to deliver.
  for (auto& f : DownstreamFirst()) {
    const HRESULT hr = f->Pause();
    // Returns with the remaining filters untouched, so the caller has to stop the graph; both
    // callers do.
    if (FAILED(hr)) return hr;
    if (hr != S_OK && result == S_OK) result = hr;
  }
  return result;
}

HRESULT TFilterGraphManager::RunFilters(REFERENCE_TIME start) {
  for (auto& f : DownstreamFirst()) {
    // Each filter gets the same start, so they agree on the clock time of stream time 0.
    const HRESULT hr = f->Run(start);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

// Waits (FLock held: a renderer waits for its streaming thread, which never
// takes FLock) for each connected renderer to hold its first sample, for no
// more than ReadyWaitLimit in all, and answers the largest lead they name
// plus the margin. A renderer still not ready when the time is up adds
// nothing (its first sample is late whenever the run starts). A renderer
// that cannot say gets the full RunLatency, at once.
REFERENCE_TIME TFilterGraphManager::ReadyRunLatency() {
  std::vector<TComPtr<IRendererReadiness>> renderers;
  for (IBaseFilter* r : ConnectedRenderers()) {
    auto readiness = ComPtrFrom(r).As<IRendererReadiness>();
    if (!readiness) return TGraphTimeline::RunLatency;
    renderers.push_back(std::move(readiness));
  }
  if (renderers.empty()) return TGraphTimeline::RunLatency;
  const REFERENCE_TIME began = TSystemClock::Now();
  REFERENCE_TIME latency = 0;
  for (auto& r : renderers) {
    const REFERENCE_TIME left =
        std::max<REFERENCE_TIME>(0, TGraphTimeline::ReadyWaitLimit - (TSystemClock::Now() - began));
    REFERENCE_TIME lead = 0;
    if (r->WaitUntilReady(left, &lead) == S_OK) latency = std::max(latency, lead);
  }
  return latency + TGraphTimeline::ReadyRunMargin;
}

// announce: an explicit Pause, which EC_PAUSED reports once complete.
HRESULT TFilterGraphManager::PauseLocked(TPending& pending, bool announce) {
  if (FState == State_Paused) return S_OK;
  // Takes only waiters that are done, so a new pause does not block on an older one.
  ReapPauseWaiters(false);
  if (FState == State_Stopped) {
    // Chosen only when leaving the stopped state; a graph paused while running keeps its clock.
    ChooseClock(pending);
    FEvents.ResetCompletion(ConnectedRenderers());
  }
  // Called before any filter moves and with FState still at its old value, so the timeline sees
  // the state being left.
  FTimeline.Freeze(FState, FClock.Get());
  // Bumped before the filters move, so that a waiter woken by their change
  // already sees that its pause is over.
  const unsigned generation = ++FStateGeneration;
  const HRESULT hr = PauseFilters();
  if (FAILED(hr)) {
    // Leave no filter half way: the graph is stopped as a whole.
    FState = State_Paused;
    // StopLocked does nothing in State_Stopped, so FState is set to paused first; otherwise a
    // failed start would leave the filters that had already paused as they are.
    StopLocked();
    return hr;
  }
  FState = State_Paused;
  // RunFrom passes through here on the way to running and wants neither the event nor a waiter.
  if (!announce) return S_OK;

  std::vector<TComPtr<IBaseFilter>> unfinished;
  for (auto& e : FFilters) {
    FILTER_STATE state;
    // A zero timeout only polls, so no waiting is done under the graph lock.
    if (e.Filter->GetState(0, &state) == VFW_S_STATE_INTERMEDIATE) unfinished.push_back(e.Filter);
  }
  if (unfinished.empty()) {
    pending.push_back({EC_PAUSED, S_OK});
    return S_OK;
  }
  // The waiter gets its own generation by value and the live counter by reference; once they
  // differ, it posts nothing.
  auto waiter = std::make_unique<TPauseCompletion>(std::move(unfinished), generation, FStateGeneration, FEvents);
  waiter->Start();
  FPauseWaiters.push_back(std::move(waiter));
  // Tells the caller that the pause is still under way and that EC_PAUSED will follow unless the
  // state changes first.
  return S_FALSE;
}

HRESULT TFilterGraphManager::RunLocked(REFERENCE_TIME start) {
  // Raised before the filters run, so a waiter left from the pause does not report it any more.
  ++FStateGeneration;
  const HRESULT hr = RunFilters(start);
  if (FAILED(hr)) {
    // FState is paused or, during a seek, running, so StopLocked does its work and also stops the
    // filters that had already started.
    StopLocked();
    return hr;
  }
  FTimeline.Started(start);
  FState = State_Running;
  return S_OK;
}

HRESULT TFilterGraphManager::StopLocked() {
  if (FState == State_Stopped) return S_OK;
  const LONGLONG reached = CurrentPosition();
  ++FStateGeneration;
  HRESULT result = S_OK;
  for (auto& f : DownstreamFirst()) result = FirstFailure(result, f->Stop());
  FState = State_Stopped;
  ReapPauseWaiters(true);
  FTimeline.Stopped();
  // The next run goes on from where this one stopped.
  if (auto seeker = Seeker()) {
    LONGLONG target = reached;
    if (SUCCEEDED(seeker->SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning))) {
      FTimeline.NewSegment(reached);
      RepositionOtherSeekers(reached);
    }
  }
  return result;
}

void TFilterGraphManager::ReapPauseWaiters(bool all) {
  // Erasing a waiter joins its thread, so with all set this blocks until each has finished.
  // StopLocked therefore stops the filters first.
  std::erase_if(FPauseWaiters, [&](const std::unique_ptr<TPauseCompletion>& w) { return all || w->Done(); });
}

HRESULT TFilterGraphManager::Run() { return RunFrom(std::nullopt); }

HRESULT TFilterGraphManager::Run(REFERENCE_TIME start) { return RunFrom(start); }

// start: the clock time of stream time 0; none: as soon as the filters can,
// going on from the stream time reached.
HRESULT TFilterGraphManager::RunFrom(std::optional<REFERENCE_TIME> start) {
  TPending pending;
  HRESULT hr = S_OK;
  {
    TBCAutoLock lock(FLock);
    if (FState == State_Running) return S_OK;
    const bool fromStopped = FState == State_Stopped;
    if (fromStopped) hr = PauseLocked(pending, false);
    if (SUCCEEDED(hr) && !start)
      start = FTimeline.RunStart(FClock.Get(), fromStopped || !FClock ? TGraphTimeline::RunLatency : ReadyRunLatency());
    if (SUCCEEDED(hr)) hr = RunLocked(*start);
  }
  PostPending(pending);
  if (SUCCEEDED(hr)) FEvents.CompleteWithoutRenderers();
  return FAILED(hr) ? hr : S_OK;
}

HRESULT TFilterGraphManager::Pause() {
  TPending pending;
  HRESULT hr;
  {
    TBCAutoLock lock(FLock);
    hr = PauseLocked(pending, true);
  }
  // Waits until FLock is free, unlike the EC_PAUSED of an unfinished pause, which the waiter posts
  // by itself.
  PostPending(pending);
  return hr;
}

HRESULT TFilterGraphManager::Stop() {
  TBCAutoLock lock(FLock);
  return StopLocked();
}

HRESULT TFilterGraphManager::StopWhenReady() {
  HRESULT hr = Pause();
  if (FAILED(hr)) return hr;
  OAFilterState state;
  // Waits without limit, and without the graph lock, until the filters have finished pausing, so a
  // renderer gets its first sample before the stop.
  GetState(static_cast<LONG>(INFINITE), &state);
  return Stop();
}

HRESULT TFilterGraphManager::GetState(DWORD timeoutMs, FILTER_STATE* state) {
  if (!state) return E_POINTER;
  std::vector<TComPtr<IBaseFilter>> filters;
  {
    TBCAutoLock lock(FLock);
    *state = FState;
    filters = Filters();
  }
  // Waited for without the graph lock: a renderer completes its pause on a
  // streaming thread.
  HRESULT result = S_OK;
  // The timeout applies to each filter in turn: three filters that each use up 100 ms take 300 ms.
  for (auto& f : filters) {
    FILTER_STATE s;
    if (f->GetState(timeoutMs, &s) == VFW_S_STATE_INTERMEDIATE) result = VFW_S_STATE_INTERMEDIATE;
  }
  return result;
}

HRESULT TFilterGraphManager::GetState(LONG timeoutMs, OAFilterState* state) {
  if (!state) return E_POINTER;
  FILTER_STATE s;
  // A negative timeout means no limit; INFINITE from StopWhenReady arrives as -1 and is turned
  // back here.
  const HRESULT hr = GetState(timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs), &s);
  *state = s;
  return hr;
}

HRESULT TFilterGraphManager::GetClassID(CLSID* clsid) {
  if (!clsid) return E_POINTER;
  *clsid = CLSID_FilterGraph;
  return S_OK;
}

// ---------------------------------------------------------------------------
// Seeking

// The filters, in the order added, that can seek absolutely: one parser
// per source.
std::vector<TComPtr<IMediaSeeking>> TFilterGraphManager::Seekers() {
  std::vector<TComPtr<IMediaSeeking>> seekers;
  for (auto& e : FFilters) {
    auto seeking = e.Filter.As<IMediaSeeking>();
    DWORD caps = 0;
    if (seeking && SUCCEEDED(seeking->GetCapabilities(&caps)) && (caps & AM_SEEKING_CanSeekAbsolute))
      seekers.push_back(std::move(seeking));
  }
  return seekers;
}

// The first of them, whose media the position and the duration are of.
TComPtr<IMediaSeeking> TFilterGraphManager::Seeker() {
  auto seekers = Seekers();
  return seekers.empty() ? nullptr : std::move(seekers.front());
}

// A second source (a subtitle file played beside the media) has a parser
// of its own, whose stream times start again at each seek as the first
// one's do: it goes to the same target, or it would run on in a segment of
// its own. Its failure is its own stream's and does not fail the seek:
// that source plays on from where it was.
void TFilterGraphManager::RepositionOtherSeekers(LONGLONG target) {
  const auto seekers = Seekers();
  for (std::size_t i = 1; i < seekers.size(); ++i) {
    LONGLONG t = target;
    (void)seekers[i]->SetPositions(&t, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
  }
}

REFERENCE_TIME TFilterGraphManager::CurrentPosition() {
  LONGLONG duration = -1;
  auto seeker = Seeker();
  if (seeker && FAILED(seeker->GetDuration(&duration))) duration = -1;
  if (duration >= 0 && FEvents.Completed()) return duration;

  if (FState == State_Stopped || !FClockFixed || FClock)
    return TGraphTimeline::Clamp(FTimeline.MediaTime(FState, FClock.Get()), duration);
  // Without a clock the renderers set the pace: the latest sample any of
  // them presented marks the position.
  REFERENCE_TIME latest = 0;
  for (auto& e : FFilters) {
    if (!IsRenderer(e.Filter.Get())) continue;
    auto seeking = e.Filter.As<IMediaSeeking>();
    LONGLONG t = 0;
    if (seeking && SUCCEEDED(seeking->GetCurrentPosition(&t))) latest = std::max<REFERENCE_TIME>(latest, t);
  }
  return TGraphTimeline::Clamp(FTimeline.MediaTimeOfSample(latest), duration);
}

HRESULT TFilterGraphManager::GetCapabilities(DWORD* capabilities) {
  if (!capabilities) return E_POINTER;
  TBCAutoLock lock(FLock);
  *capabilities = AM_SEEKING_CanGetCurrentPos;
  // The seeker's bits are added to the current position, which the graph works out itself even
  // when no filter can seek.
  if (auto seeker = Seeker()) {
    DWORD caps = 0;
    if (SUCCEEDED(seeker->GetCapabilities(&caps))) *capabilities |= caps;
  }
  return S_OK;
}

HRESULT TFilterGraphManager::GetDuration(LONGLONG* duration) {
  if (!duration) return E_POINTER;
  TBCAutoLock lock(FLock);
  auto seeker = Seeker();
  if (!seeker) return E_NOTIMPL;
  return seeker->GetDuration(duration);
}

HRESULT TFilterGraphManager::GetStopPosition(LONGLONG* stop) {
  if (!stop) return E_POINTER;
  TBCAutoLock lock(FLock);
  auto seeker = Seeker();
  if (!seeker) return E_NOTIMPL;
  return seeker->GetStopPosition(stop);
}

HRESULT TFilterGraphManager::GetCurrentPosition(LONGLONG* current) {
  if (!current) return E_POINTER;
  TBCAutoLock lock(FLock);
  *current = CurrentPosition();
  return S_OK;
}

HRESULT TFilterGraphManager::GetPositions(LONGLONG* current, LONGLONG* stop) {
  TBCAutoLock lock(FLock);
  if (current) *current = CurrentPosition();
  // Only the stop position needs a seeker, so current has already been filled in when this part
  // fails.
  if (stop) {
    auto seeker = Seeker();
    if (!seeker) return E_NOTIMPL;
    return seeker->GetStopPosition(stop);
  }
  return S_OK;
}

HRESULT TFilterGraphManager::SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags) {
  bool running = false;
  HRESULT hr;
  {
    TBCAutoLock lock(FLock);
    hr = SetPositionsLocked(current, currentFlags, stop, stopFlags);
    running = FState == State_Running;
  }
  // A seek starts a new round of completion; running on without a renderer,
  // it ends at once as the run did.
  if (SUCCEEDED(hr) && running) FEvents.CompleteWithoutRenderers();
  return hr;
}

HRESULT TFilterGraphManager::SetPositionsLocked(LONGLONG* current, DWORD currentFlags, LONGLONG* stop,
                                                DWORD stopFlags) {
  auto seeker = Seeker();
  if (!seeker) return E_NOTIMPL;
  const DWORD positioning = currentFlags & AM_SEEKING_PositioningBitsMask;
  if (positioning == AM_SEEKING_NoPositioning)
    return seeker->SetPositions(nullptr, AM_SEEKING_NoPositioning, stop, stopFlags);
  if (!current) return E_POINTER;
  if (positioning != AM_SEEKING_AbsolutePositioning && positioning != AM_SEEKING_RelativePositioning)
    return E_INVALIDARG;

  LONGLONG target = positioning == AM_SEEKING_RelativePositioning ? CurrentPosition() + *current : *current;
  target = std::max<LONGLONG>(target, 0);
  const bool running = FState == State_Running;
  // Renderers hold still while the seeker flushes and repositions the
  // streams; running, they start again on a fresh stream time 0, or go on
  // from where they were when the seek failed.
  if (running) {
    FTimeline.Freeze(FState, FClock.Get());
    if (HRESULT hr = PauseFilters(); FAILED(hr)) {
      StopLocked();
      return hr;
    }
  }
  // The seeker says where it landed: a key-frame seek starts the segment
  // before the target.
  const DWORD flags = (currentFlags & ~AM_SEEKING_PositioningBitsMask) | AM_SEEKING_AbsolutePositioning |
                      AM_SEEKING_ReturnTime;
  LONGLONG sought = target;
  const HRESULT hr = seeker->SetPositions(&sought, flags, stop, stopFlags);
  if (SUCCEEDED(hr)) {
    target = (currentFlags & AM_SEEKING_SeekToKeyFrame) ? sought : target;
    RepositionOtherSeekers(target);
    FTimeline.NewSegment(target);
    FEvents.ResetCompletion(ConnectedRenderers());
    ++FStateGeneration;
    if (currentFlags & AM_SEEKING_ReturnTime) *current = target;
  }
  if (running) {
    const REFERENCE_TIME latency = FClock ? ReadyRunLatency() : TGraphTimeline::RunLatency;
    if (HRESULT runHr = RunLocked(FTimeline.RunStart(FClock.Get(), latency)); FAILED(runHr)) return runHr;
  }
  return hr;
}

HRESULT TFilterGraphManager::SetRate(double rate) {
  if (!media_time_seeking::IsPlayableRate(rate)) return E_INVALIDARG;
  bool running = false;
  HRESULT hr;
  {
    TBCAutoLock lock(FLock);
    if (rate == FTimeline.Rate()) return S_OK;
    hr = SetRateLocked(rate);
    running = FState == State_Running;
  }
  // A new segment while running starts a new round of completion, as a
  // seek does.
  if (SUCCEEDED(hr) && running) FEvents.CompleteWithoutRenderers();
  return hr;
}

HRESULT TFilterGraphManager::SetRateLocked(double rate) {
  const auto seekers = Seekers();
  if (seekers.empty()) return E_NOTIMPL;
  // Where the graph is at the old rate: the new segment starts there.
  LONGLONG here = CurrentPosition();
  if (HRESULT hr = seekers.front()->SetRate(rate); FAILED(hr)) return hr;
  // A second source's failure is its own, as with its positions.
  for (std::size_t i = 1; i < seekers.size(); ++i) (void)seekers[i]->SetRate(rate);
  FTimeline.SetRate(rate);
  // Stopped, the next run delivers at the new rate from where the stop put
  // the seeker. Otherwise what is on its way downstream carries the old
  // rate: the streams start again at the position reached, at the new one.
  if (FState == State_Stopped) return S_OK;
  return SetPositionsLocked(&here, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
}

HRESULT TFilterGraphManager::GetRate(double* rate) {
  if (!rate) return E_POINTER;
  TBCAutoLock lock(FLock);
  *rate = FTimeline.Rate();
  return S_OK;
}

HRESULT TFilterGraphManager::GetAvailable(LONGLONG* earliest, LONGLONG* latest) {
  TBCAutoLock lock(FLock);
  auto seeker = Seeker();
  if (!seeker) return E_NOTIMPL;
  LONGLONG duration = 0;
  if (HRESULT hr = seeker->GetDuration(&duration); FAILED(hr)) return hr;
  if (earliest) *earliest = 0;
  if (latest) *latest = duration;
  return S_OK;
}

// ---------------------------------------------------------------------------
// Audio

namespace {

template <class Call>
HRESULT ForEachAudio(const std::vector<TComPtr<IBaseFilter>>& filters, Call call) {
  HRESULT result = E_NOTIMPL;  // no filter with IBasicAudio
  for (auto& f : filters) {
    auto audio = f.As<IBasicAudio>();
    if (!audio) continue;
    const HRESULT hr = call(audio.Get());
    // E_NOTIMPL marks that no result is in yet, so the first answer replaces it. Later filters are
    // still called after a failure, and the earliest failure is kept.
    result = result == E_NOTIMPL ? hr : FirstFailure(result, hr);
  }
  return result;
}

}  // namespace

HRESULT TFilterGraphManager::put_Volume(LONG volume) {
  TBCAutoLock lock(FLock);
  return ForEachAudio(Filters(), [&](IBasicAudio* a) { return a->put_Volume(volume); });
}

HRESULT TFilterGraphManager::put_Balance(LONG balance) {
  TBCAutoLock lock(FLock);
  return ForEachAudio(Filters(), [&](IBasicAudio* a) { return a->put_Balance(balance); });
}

HRESULT TFilterGraphManager::get_Volume(LONG* volume) {
  if (!volume) return E_POINTER;
  TBCAutoLock lock(FLock);
  // put_Volume sets each audio filter alike, so the first one found answers for them.
  for (auto& e : FFilters)
    if (auto audio = e.Filter.As<IBasicAudio>()) return audio->get_Volume(volume);
  return E_NOTIMPL;
}

HRESULT TFilterGraphManager::get_Balance(LONG* balance) {
  if (!balance) return E_POINTER;
  TBCAutoLock lock(FLock);
  for (auto& e : FFilters)
    if (auto audio = e.Filter.As<IBasicAudio>()) return audio->get_Balance(balance);
  return E_NOTIMPL;
}

// ---------------------------------------------------------------------------
// Events

HRESULT TFilterGraphManager::GetEvent(LONG* code, LONG_PTR* param1, LONG_PTR* param2, LONG timeoutMs) {
  // Takes no FLock, so a thread waiting here for an event does not keep others from controlling
  // the graph.
  return FEvents.Get(code, param1, param2, timeoutMs);
}

HRESULT TFilterGraphManager::WaitForCompletion(LONG timeoutMs, LONG* code) {
  if (!code) return E_POINTER;
  {
    // Held only for the state check: a stopped graph has nothing to complete, and the wait itself
    // must leave Stop and seeking possible.
    TBCAutoLock lock(FLock);
    if (FState == State_Stopped) {
      *code = 0;
      return VFW_E_WRONG_STATE;
    }
  }
  return FEvents.WaitForCompletion(timeoutMs, code);
}

HRESULT TFilterGraphManager::CancelDefaultHandling(LONG code) { return FEvents.SetDefaultHandling(code, false); }
HRESULT TFilterGraphManager::RestoreDefaultHandling(LONG code) { return FEvents.SetDefaultHandling(code, true); }
HRESULT TFilterGraphManager::FreeEventParams(LONG, LONG_PTR, LONG_PTR) { return S_OK; }  // parameters are plain values

HRESULT TFilterGraphManager::SetNotifyWindow(IGraphEventNotify* hook, LONG message, LONG_PTR instance) {
  FEvents.SetHook(hook, message, instance);
  return S_OK;
}

HRESULT TFilterGraphManager::SetNotifyFlags(LONG flags) {
  if (flags & ~AM_MEDIAEVENT_NONOTIFY) return E_INVALIDARG;
  FEvents.SetHookEnabled((flags & AM_MEDIAEVENT_NONOTIFY) == 0);
  return S_OK;
}

HRESULT TFilterGraphManager::GetNotifyFlags(LONG* flags) {
  if (!flags) return E_POINTER;
  *flags = FEvents.HookEnabled() ? 0 : AM_MEDIAEVENT_NONOTIFY;
  return S_OK;
}

HRESULT TFilterGraphManager::Notify(LONG code, LONG_PTR param1, LONG_PTR param2) {
  // Takes no FLock: a filter may report from a streaming thread while StopLocked holds the lock
  // and waits for that filter to stop.
  FEvents.Notify(code, param1, param2);
  return S_OK;
}

// Until this has run, neither class can be created through the class registry by its id.
void RegisterFilterGraph() {
  CoRegisterClass(CLSID_FilterGraph, MakeClassFactory<TFilterGraphManager>());
  CoRegisterClass(CLSID_SystemClock, MakeClassFactory<TSystemClock>());
}
