#include "platform/qt/filter_graph_component.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include <QMetaObject>

#include "platform/com/class_registry.h"
#include "platform/com/mutex.h"
#include "platform/dshow/graph_walk.h"
#include "platform/qt/ds_error.h"
#include "platform/qt/graph_dump.h"
#include "platform/qt/pin_list.h"

// The graph's event hook. The graph may call it on any of its threads, at
// any time until the graph manager is gone; it only posts a queued drain to
// the component. Detach() waits for a call in flight (the mutex) and makes
// later calls do nothing, so the component may go while the graph lives on.
class TGraphEventRelay final : public IGraphEventNotify {
 public:
  explicit TGraphEventRelay(TFilterGraph* target) : FTarget(target) {}

  void GraphEventQueued(LONG, LONG_PTR) override {
    TMutexLock lock(FMutex);
    if (FTarget) FTarget->PostDrain();
  }
  void Detach() {
    TMutexLock lock(FMutex);
    FTarget = nullptr;
  }

 private:
  TMutex FMutex;
  TFilterGraph* FTarget GUARDED_BY(FMutex);  // null once detached
};

TFilterGraph::TFilterGraph(QObject* parent) : QObject(parent) {}

TFilterGraph::~TFilterGraph() {
  SetActive(false);
  for (IFilterGraphClient* client : ClientsSnapshot()) client->GraphDestroyed(this);
  FClients.clear();
}

void TFilterGraph::Loaded() {
  if (FAutoCreate) SetActive(true);
}

void TFilterGraph::SetGraphEdit(bool on) {
  FGraphEdit = on;
  GraphChanged();
}

void TFilterGraph::SetActive(bool active) {
  if (active == Active()) return;
  if (active) {
    TComPtr<IFilterGraph2> graph;
    CheckDSError(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IFilterGraph2::IID,
                                  graph.PutVoid()));
    if (!graph) throw EDirectShowException(E_POINTER);
    FGraph = graph;
    FControl = graph.As<IMediaControl>();
    FEvents = graph.As<IMediaEventEx>();
    FRelay = std::make_unique<TGraphEventRelay>(this);
    if (FEvents) FEvents->SetNotifyWindow(FRelay.get(), 0, 0);
    const char* print = std::getenv("FLUVORA_GRAPHEDIT");
    FPrintDump = print && std::strcmp(print, "1") == 0;
    FLastDump.clear();
    for (IFilterGraphClient* client : ClientsSnapshot()) client->GraphActivated(this);
    // Events queued before the hook was set would otherwise wait for the next.
    PostDrain();
    GraphChanged();
    return;
  }

  // Stop first so that no streaming thread still feeds a client's filter
  // while the clients let go of it; nothing here may raise.
  if (FControl) FControl->Stop();
  for (IFilterGraphClient* client : ClientsSnapshot()) client->GraphDeactivating(this);
  if (FEvents) FEvents->SetNotifyWindow(nullptr, 0, 0);
  if (FRelay) FRelay->Detach();
  FEvents.Reset();
  FControl.Reset();
  FGraph.Reset();
  // The graph manager is gone with its threads: nobody can reach the relay.
  FRelay.reset();
  FLastDump.clear();
}

bool TFilterGraph::ChangeState(FILTER_STATE state) {
  if (!Active()) return false;
  for (IFilterGraphClient* client : ClientsSnapshot()) client->GraphStateChanging(this, state);
  if (!FControl) throw EDirectShowException(E_NOINTERFACE);
  switch (state) {
    case State_Running:
      CheckDSError(FControl->Run());
      break;
    case State_Paused:
      CheckDSError(FControl->Pause());
      break;
    case State_Stopped:
      CheckDSError(FControl->Stop());
      break;
  }
  GraphChanged();
  return true;
}

bool TFilterGraph::Play() { return ChangeState(State_Running); }
bool TFilterGraph::Pause() { return ChangeState(State_Paused); }
bool TFilterGraph::Stop() { return ChangeState(State_Stopped); }

void TFilterGraph::SetVolume(int volume) {
  if (TComPtr<IBasicAudio> audio = Query<IBasicAudio>()) audio->put_Volume(volume - 10000);
}

int TFilterGraph::Volume() {
  TComPtr<IBasicAudio> audio = Query<IBasicAudio>();
  LONG volume = 0;
  if (!audio || FAILED(audio->get_Volume(&volume))) return 0;
  return static_cast<int>(volume) + 10000;
}

void TFilterGraph::ClearGraph() {
  if (!Active()) return;
  Stop();
  // Keep our own references: the graph may change under an enumerator.
  TComPtr<IFilterGraph2> graph = FGraph;
  std::vector<TComPtr<IBaseFilter>> filters;
  CheckDSError(CollectFilters(graph.Get(), filters));

  for (const TComPtr<IBaseFilter>& filter : filters) {
    TPinList pins(filter.Get());
    for (std::size_t i = 0; i < pins.Count(); ++i)
      if (PeerOf(pins.Items(i))) CheckDSError(graph->Disconnect(pins.Items(i)));
  }

  // Identity comparison: the clients may hand out a different interface
  // pointer of the same object.
  std::vector<TComPtr<IUnknown>> kept;
  for (IFilterGraphClient* client : ClientsSnapshot())
    if (IBaseFilter* owned = client->OwnedFilter()) kept.push_back(ComPtrFrom(owned).As<IUnknown>());
  for (const TComPtr<IBaseFilter>& filter : filters) {
    const TComPtr<IUnknown> identity = filter.As<IUnknown>();
    if (std::find(kept.begin(), kept.end(), identity) != kept.end()) continue;
    CheckDSError(graph->RemoveFilter(filter.Get()));
  }
  GraphChanged();
}

HRESULT TFilterGraph::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (!FGraph) return E_NOINTERFACE;
  return FGraph->QueryInterface(riid, ppv);
}

std::string TFilterGraph::DumpGraph() {
  if (!FGraph || !FGraphEdit) return {};
  return DumpFilterGraph(FGraph.Get());
}

void TFilterGraph::GraphChanged() {
  if (!FPrintDump || !FGraphEdit || !FGraph) return;
  std::string dump = DumpGraph();
  if (dump == FLastDump) return;
  FLastDump = std::move(dump);
  std::fputs(FLastDump.c_str(), stderr);
  std::fflush(stderr);
}

void TFilterGraph::AddClient(IFilterGraphClient* client) {
  if (client && std::find(FClients.begin(), FClients.end(), client) == FClients.end()) FClients.push_back(client);
}

void TFilterGraph::RemoveClient(IFilterGraphClient* client) {
  FClients.erase(std::remove(FClients.begin(), FClients.end(), client), FClients.end());
}

void TFilterGraph::PostDrain() {
  // A functor bound to this QObject: if the component is destroyed before
  // the call is delivered, Qt drops the call with it.
  QMetaObject::invokeMethod(this, [this] { DrainEvents(); }, Qt::QueuedConnection);
}

void TFilterGraph::DrainEvents() {
  // A handler may deactivate the graph; hold the interface for this call
  // and stop as soon as it is no longer the component's.
  const TComPtr<IMediaEventEx> events = FEvents;
  if (!events) return;
  LONG code = 0;
  LONG_PTR param1 = 0, param2 = 0;
  while (FEvents == events && events->GetEvent(&code, &param1, &param2, 0) == S_OK) {
    struct TFreeParams {
      TFilterGraph* Self;
      IMediaEventEx* Events;
      LONG Code;
      LONG_PTR P1, P2;
      int Uncaught = std::uncaught_exceptions();
      ~TFreeParams() {
        Events->FreeEventParams(Code, P1, P2);
        // The handler raised: the rest of the queue still needs a drain.
        if (std::uncaught_exceptions() > Uncaught) Self->PostDrain();
      }
    } freeParams{this, events.Get(), code, param1, param2};
    if (OnDSEvent) OnDSEvent(this, code, param1, param2);
    // Streaming ended on an error: it is raised like a failed call, so the
    // top-level handler shows it (the rest of the queue is drained later).
    if (code == EC_ERRORABORT && FAILED(static_cast<HRESULT>(param1)))
      throw EDirectShowException(static_cast<HRESULT>(param1));
  }
}
