/*
 * Imitates just enough of a filter graph for a test to build, connect, drive and inspect one. The
 * graph keeps its filters in a list, tells each one when it joins or leaves, and logs the main
 * calls as text in Calls. Filters own their pins, and a pin merely remembers its peer, with no
 * negotiation of a media type. Events wait in a queue guarded by a lock until they are fetched.
 * Two registration objects install class factories for as long as they live, so code that creates
 * a renderer or a graph by class ID receives these doubles.
 */
#include "tests/support/qt_stub_graph.h"

#include <algorithm>
#include <cwchar>

namespace {

// Walks a list handed over at construction, so pins or filters added or removed later don't affect
// a walk in progress. The same template serves both enumerator interfaces, chosen by the item
// type.
template <class I>
class TStubEnum final : public TInterfacedObject<std::conditional_t<std::is_same_v<I, IPin>, IEnumPins, IEnumFilters>> {
 public:
  explicit TStubEnum(std::vector<TComPtr<I>> items) : FItems(std::move(items)) {}

  // Hands out up to count items from the current position. With three items, a first call for two
  // gives two and S_OK, and a second gives one and S_FALSE.
  HRESULT Next(ULONG count, I** out, ULONG* fetched) override {
    ULONG n = 0;
    while (n < count && FPos < FItems.size()) FItems[FPos++].CopyTo(&out[n++]);
    if (fetched) *fetched = n;
    return n == count ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG count) override {
    // Clamped to the end: at position 2 of 3, skipping 5 lands on 3, and the following Next finds
    // nothing.
    FPos = std::min(FItems.size(), FPos + count);
    return S_OK;
  }
  HRESULT Reset() override {
    FPos = 0;
    return S_OK;
  }
  HRESULT Clone(std::conditional_t<std::is_same_v<I, IPin>, IEnumPins, IEnumFilters>**) override { return E_NOTIMPL; }

 private:
  std::vector<TComPtr<I>> FItems;
  std::size_t FPos = 0;
};

void CopyName(WCHAR* dst, const std::wstring& src, std::size_t size) {
  std::wcsncpy(dst, src.c_str(), size - 1);
  // wcsncpy adds no terminator when the source fills the space, so the last element is set by
  // hand; size counts characters and must be at least 1.
  dst[size - 1] = L'\0';
}

std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

}  // namespace

// ---------------------------------------------------------------------------
// TStubPin

HRESULT TStubPin::Connect(IPin* receive, const AM_MEDIA_TYPE* mt) {
  if (!receive) return E_POINTER;
  if (FPeer) return VFW_E_ALREADY_CONNECTED;
  // The other pin answers first; if it refuses, this one stays unconnected and its error is passed
  // on.
  if (const HRESULT hr = receive->ReceiveConnection(this, mt); FAILED(hr)) return hr;
  FPeer = receive;
  return S_OK;
}

HRESULT TStubPin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE*) {
  if (FPeer) return VFW_E_ALREADY_CONNECTED;
  FPeer = connector;
  return S_OK;
}

HRESULT TStubPin::Disconnect() {
  if (!FPeer) return S_FALSE;
  FPeer = nullptr;
  return S_OK;
}

HRESULT TStubPin::ConnectedTo(IPin** pin) {
  if (!pin) return E_POINTER;
  *pin = FPeer;
  // The caller's pointer is already null when this error is returned.
  if (!FPeer) return VFW_E_NOT_CONNECTED;
  FPeer->AddRef();
  return S_OK;
}

HRESULT TStubPin::ConnectionMediaType(AM_MEDIA_TYPE* mt) {
  if (!FPeer) return VFW_E_NOT_CONNECTED;
  *mt = AM_MEDIA_TYPE{};
  // The reported type is fixed, whatever type was passed to Connect.
  mt->majortype = MEDIATYPE_Stream;
  return S_OK;
}

HRESULT TStubPin::QueryPinInfo(PIN_INFO* info) {
  info->pFilter = FOwner;
  // The caller receives a counted reference to release, or null when there is no owner.
  if (FOwner) FOwner->AddRef();
  info->dir = FDir;
  CopyName(info->achName, FName, MAX_PIN_NAME);
  return S_OK;
}

HRESULT TStubPin::QueryDirection(PIN_DIRECTION* dir) {
  *dir = FDir;
  return S_OK;
}

// ---------------------------------------------------------------------------
// TStubFilter

TStubFilter::TStubFilter(std::vector<std::pair<PIN_DIRECTION, std::wstring>> pins) {
  for (auto& [dir, name] : pins) FPins.push_back(ComPtrFrom(new TStubPin(this, dir, name)));
}

TStubFilter::~TStubFilter() {
  for (const TComPtr<TStubPin>& pin : FPins) {
    // The peer goes first, because the pin's own Disconnect forgets who it was. Each stub pin
    // clears only its own side, so both calls are needed.
    if (IPin* peer = pin->Peer()) peer->Disconnect();
    pin->Disconnect();
    pin->Orphan();
  }
}

HRESULT TStubFilter::GetClassID(CLSID* clsid) {
  *clsid = GUID_NULL;
  return S_OK;
}

HRESULT TStubFilter::GetState(DWORD, FILTER_STATE* state) {
  *state = State_Stopped;
  return S_OK;
}

HRESULT TStubFilter::GetSyncSource(IReferenceClock** clock) {
  *clock = nullptr;
  return S_OK;
}

HRESULT TStubFilter::EnumPins(IEnumPins** pins) {
  // A failure code set by the test is returned with a null enumerator.
  if (FAILED(EnumPinsResult)) {
    *pins = nullptr;
    return EnumPinsResult;
  }
  std::vector<TComPtr<IPin>> items(FPins.begin(), FPins.end());
  ComPtrFrom<IEnumPins>(new TStubEnum<IPin>(std::move(items))).CopyTo(pins);
  return S_OK;
}

HRESULT TStubFilter::QueryFilterInfo(FILTER_INFO* info) {
  CopyName(info->achName, FName, MAX_FILTER_NAME);
  info->pGraph = FGraph;
  if (FGraph) FGraph->AddRef();
  return S_OK;
}

HRESULT TStubFilter::JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) {
  FGraph = graph;
  // The graph passes null for both arguments when a filter leaves, and a wide string can't be
  // built from null.
  FName = name ? name : L"";
  return S_OK;
}

// ---------------------------------------------------------------------------
// TStubVideoRenderer

HRESULT TStubVideoRenderer::QueryInterfaceExtra(REFIID riid, void** ppv) {
  if (!IsEqualGUID(riid, IVideoRendererControl::IID)) return E_NOINTERFACE;
  *ppv = static_cast<IVideoRendererControl*>(this);
  AddRef();
  return S_OK;
}

HRESULT TStubVideoRenderer::SetFrameSink(IVideoFrameSink* sink) {
  std::lock_guard lock(FSinkLock);
  FSink = sink;
  return S_OK;
}

HRESULT TStubVideoRenderer::GetStatistics(LONGLONG* shown, LONGLONG* dropped) {
  *shown = 0;
  *dropped = 0;
  return S_OK;
}

bool TStubVideoRenderer::Present(const TVideoFrame& frame) {
  // Held during delivery, so once SetFrameSink returns, the previous sink is no longer being
  // handed a frame.
  std::lock_guard lock(FSinkLock);
  if (!FSink) return false;
  FSink->PresentFrame(frame);
  return true;
}

IVideoFrameSink* TStubVideoRenderer::Sink() {
  std::lock_guard lock(FSinkLock);
  return FSink;
}

TStubVideoRendererClass::TStubVideoRendererClass() {
  // The factory captures this object, which is why the destructor has to unregister it.
  CoRegisterClass(CLSID_VideoRenderer, [this](IUnknown* outer, REFIID riid, void** ppv) -> HRESULT {
    if (outer) return CLASS_E_NOAGGREGATION;
    FLast = ComPtrFrom(new TStubVideoRenderer());
    ++FCreated;
    return FLast->QueryInterface(riid, ppv);
  });
}

TStubVideoRendererClass::~TStubVideoRendererClass() { CoUnregisterClass(CLSID_VideoRenderer); }

// ---------------------------------------------------------------------------
// TStubGraphManager

TStubGraphManager::~TStubGraphManager() {
  // Filters may outlive the graph, so each is told to forget it before the test's own callback
  // runs.
  for (TEntry& entry : FFilters) entry.Filter->JoinFilterGraph(nullptr, nullptr);
  if (OnDestroy) OnDestroy();
}

HRESULT TStubGraphManager::QueryInterface(REFIID riid, void** ppv) {
  // Lets a test act out a graph without audio control by hiding an interface the class does
  // implement.
  if (IsEqualGUID(riid, IBasicAudio::IID) && !HasBasicAudio) {
    if (ppv) *ppv = nullptr;
    return E_NOINTERFACE;
  }
  return TInterfacedObject::QueryInterface(riid, ppv);
}

void TStubGraphManager::PostEvent(LONG code, LONG_PTR param1, LONG_PTR param2) {
  IGraphEventNotify* hook = nullptr;
  {
    std::lock_guard lock(FEventLock);
    FEvents.push_back({code, param1, param2});
    hook = FHook;
  }
  // Called after the lock is released, since a hook may fetch the event at once through GetEvent,
  // which takes the same lock. The event is already queued by then.
  if (hook) hook->GraphEventQueued(0, 0);
}

IGraphEventNotify* TStubGraphManager::Hook() {
  std::lock_guard lock(FEventLock);
  return FHook;
}

std::vector<IBaseFilter*> TStubGraphManager::Filters() const {
  std::vector<IBaseFilter*> result;
  for (const TEntry& entry : FFilters) result.push_back(entry.Filter.Get());
  return result;
}

HRESULT TStubGraphManager::AddFilter(IBaseFilter* filter, LPCWSTR name) {
  if (!filter) return E_POINTER;
  FFilters.push_back({ComPtrFrom(filter), name ? name : L""});
  filter->JoinFilterGraph(this, name);
  Calls.push_back("AddFilter:" + Narrow(FFilters.back().Name));
  return S_OK;
}

HRESULT TStubGraphManager::RemoveFilter(IBaseFilter* filter) {
  auto it = std::find_if(FFilters.begin(), FFilters.end(), [filter](const TEntry& e) { return e.Filter.Get() == filter; });
  if (it == FFilters.end()) return VFW_E_NOT_FOUND;
  Calls.push_back("RemoveFilter:" + Narrow(it->Name));
  // The attempt is logged even when the scripted result is a failure, and the filter then stays in
  // the list.
  if (FAILED(RemoveResult)) return RemoveResult;
  // Erasing the entry could drop the last reference, so this one keeps the filter alive for the
  // call that follows.
  const TComPtr<IBaseFilter> keep = it->Filter;
  FFilters.erase(it);
  keep->JoinFilterGraph(nullptr, nullptr);
  return S_OK;
}

HRESULT TStubGraphManager::EnumFilters(IEnumFilters** filters) {
  std::vector<TComPtr<IBaseFilter>> items;
  for (const TEntry& entry : FFilters) items.push_back(entry.Filter);
  ComPtrFrom<IEnumFilters>(new TStubEnum<IBaseFilter>(std::move(items))).CopyTo(filters);
  return S_OK;
}

HRESULT TStubGraphManager::Disconnect(IPin* pin) {
  Calls.push_back("Disconnect");
  return pin->Disconnect();
}

HRESULT TStubGraphManager::Run() {
  Calls.push_back("Run");
  // The state moves only on success, while the attempt is logged either way. A scripted S_FALSE
  // counts as success, so the graph is then running. Pause and Stop follow the same pattern.
  if (SUCCEEDED(RunResult)) FState = State_Running;
  return RunResult;
}

HRESULT TStubGraphManager::Pause() {
  Calls.push_back("Pause");
  if (SUCCEEDED(PauseResult)) FState = State_Paused;
  return PauseResult;
}

HRESULT TStubGraphManager::Stop() {
  Calls.push_back("Stop");
  if (SUCCEEDED(StopResult)) FState = State_Stopped;
  return StopResult;
}

HRESULT TStubGraphManager::GetState(LONG, OAFilterState* state) {
  *state = FState;
  return S_OK;
}

HRESULT TStubGraphManager::GetEvent(LONG* code, LONG_PTR* param1, LONG_PTR* param2, LONG) {
  std::lock_guard lock(FEventLock);
  // The timeout is ignored: an empty queue answers at once instead of waiting. Otherwise the
  // oldest event is taken first.
  if (FEvents.empty()) return E_ABORT;
  *code = FEvents.front().Code;
  *param1 = FEvents.front().P1;
  *param2 = FEvents.front().P2;
  FEvents.erase(FEvents.begin());
  return S_OK;
}

HRESULT TStubGraphManager::FreeEventParams(LONG, LONG_PTR, LONG_PTR) {
  // Only counted, so a test can compare events fetched with events freed.
  ++FreedEvents;
  return S_OK;
}

HRESULT TStubGraphManager::SetNotifyWindow(IGraphEventNotify* hook, LONG, LONG_PTR) {
  std::lock_guard lock(FEventLock);
  FHook = hook;
  return S_OK;
}

HRESULT TStubGraphManager::GetNotifyFlags(LONG* flags) {
  *flags = 0;
  return S_OK;
}

HRESULT TStubGraphManager::GetCapabilities(DWORD* caps) {
  *caps = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanGetCurrentPos | AM_SEEKING_CanGetDuration;
  return S_OK;
}

HRESULT TStubGraphManager::GetDuration(LONGLONG* duration) {
  *duration = StopPosition;
  return S_OK;
}

HRESULT TStubGraphManager::GetCurrentPosition(LONGLONG* current) {
  *current = CurrentPosition;
  return S_OK;
}

HRESULT TStubGraphManager::SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG*, DWORD) {
  // The mask strips modifiers before the comparison: absolute (1) with the keyframe flag (4) is 5,
  // and 5 & 3 leaves 1, which is accepted. Relative seeks and a null position are refused without
  // being logged. The stop arguments are ignored.
  if (!current || (currentFlags & AM_SEEKING_PositioningBitsMask) != AM_SEEKING_AbsolutePositioning) return E_INVALIDARG;
  Calls.push_back("SetPositions:" + std::to_string(*current) +
                  ((currentFlags & AM_SEEKING_SeekToKeyFrame) ? " keyframe" : ""));
  CurrentPosition = *current;
  return S_OK;
}

HRESULT TStubGraphManager::GetPositions(LONGLONG* current, LONGLONG* stop) {
  if (current) *current = CurrentPosition;
  if (stop) *stop = StopPosition;
  return S_OK;
}

HRESULT TStubGraphManager::put_Volume(LONG volume) {
  Calls.push_back("put_Volume:" + std::to_string(volume));
  VolumeValue = volume;
  return S_OK;
}

HRESULT TStubGraphManager::get_Volume(LONG* volume) {
  if (FAILED(GetVolumeResult)) return GetVolumeResult;
  *volume = VolumeValue;
  return S_OK;
}

HRESULT TStubGraphManager::get_Balance(LONG* balance) {
  *balance = 0;
  return S_OK;
}

// ---------------------------------------------------------------------------
// TStubGraphClass

TStubGraphClass::TStubGraphClass() : FNext(ComPtrFrom(new TStubGraphManager())) {
  CoRegisterClass(CLSID_FilterGraph, [this](IUnknown* outer, REFIID riid, void** ppv) -> HRESULT {
    if (outer) return CLASS_E_NOAGGREGATION;
    // Leaves the prepared graph in place, so whatever the test set on it is kept for a later,
    // successful creation.
    if (FAILED(FailWith)) return FailWith;
    // The graph handed out was made beforehand, which lets a test script it before the code under
    // test creates it. A fresh one takes its place for the next creation, and this local reference
    // holds the graph until QueryInterface has given the caller its own.
    const TComPtr<TStubGraphManager> graph = FNext;
    FNext = ComPtrFrom(new TStubGraphManager());
    FLast = graph.Get();
    return graph->QueryInterface(riid, ppv);
  });
}

TStubGraphClass::~TStubGraphClass() { CoUnregisterClass(CLSID_FilterGraph); }
