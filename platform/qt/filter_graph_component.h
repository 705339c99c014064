// TFilterGraph: the graph component. While Active it owns one filter graph
// manager (CLSID_FilterGraph) and offers the window the operations it needs
// on it: run, pause, stop, volume, clearing the graph and interface queries.
// It routes the graph's events to the main thread and raises OnDSEvent once
// per event, in the order the graph queued them. After the handler, an
// EC_ERRORABORT whose param1 is a failure code is raised as an
// EDirectShowException of that code: playback ended on an error, and the
// application's top-level handler shows it as it shows a failed call.
//
// Bound components (the video window, the seek bar) register as
// IFilterGraphClient: they hear when the graph manager comes and goes and
// before every state change, and clearing the graph keeps the filter each
// of them owns.
//
// GraphEdit: with no system-wide graph viewer on Linux, "registering the
// graph for a viewer" means this: while Active and GraphEdit is on,
// DumpGraph() describes the graph (filters, pins, connections, media types),
// and when the environment variable FLUVORA_GRAPHEDIT is "1" that text goes
// to stderr whenever it changed since the last print, checked after
// activation, binding, clearing and each run, pause and stop.
//
// Threads: every method runs on the main thread (the thread that owns the
// QObject). The graph calls the event relay on whichever thread queued an
// event; the relay only posts a queued call to the main thread, under its
// own mutex, which it holds for nothing else. No lock of ours is held while
// the graph or a client is called.
//
// Errors: run, pause, stop, clear and activation raise EDirectShowException
// for a failed call; deactivation never raises (it runs from destructors).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QObject>

#include "platform/com/com.h"
#include "platform/dshow/dshow.h"

class TFilterGraph;
class TGraphEventRelay;

// A component bound to a TFilterGraph. All calls come on the main thread.
class IFilterGraphClient {
 public:
  // The graph manager now exists (activation, or binding to an active graph).
  virtual void GraphActivated(TFilterGraph* graph) = 0;
  // The graph manager is about to be released; must not raise.
  virtual void GraphDeactivating(TFilterGraph* graph) = 0;
  // Run, pause or stop is about to be asked of the graph.
  virtual void GraphStateChanging(TFilterGraph* graph, FILTER_STATE state) = 0;
  // The component is being destroyed: forget it (no call back into it).
  virtual void GraphDestroyed(TFilterGraph* graph) = 0;
  // The filter this component keeps in the graph, which clearing leaves in
  // place; null when it has none.
  virtual IBaseFilter* OwnedFilter() const = 0;

 protected:
  ~IFilterGraphClient() = default;
};

// Only normal playback graphs exist here.
enum class TGraphMode { gmNormal };

class TFilterGraph : public QObject {
  Q_OBJECT

 public:
  explicit TFilterGraph(QObject* parent = nullptr);
  ~TFilterGraph() override;

  // Setting true creates the graph manager, hooks its events and tells the
  // clients; it raises when the manager cannot be created. Setting false
  // stops the graph, tells the clients and releases the manager.
  bool Active() const { return static_cast<bool>(FGraph); }
  void SetActive(bool active);

  TGraphMode Mode() const { return FMode; }
  void SetMode(TGraphMode mode) { FMode = mode; }
  // With AutoCreate on, Loaded() (called once the owner has set every
  // property) activates the graph.
  bool AutoCreate() const { return FAutoCreate; }
  void SetAutoCreate(bool on) { FAutoCreate = on; }
  void Loaded();
  bool GraphEdit() const { return FGraphEdit; }
  void SetGraphEdit(bool on);

  // The operations; each does nothing (false, 0) while not active. Run,
  // pause and stop tell the clients first, then ask IMediaControl, and raise
  // on a failure code; true when the graph was asked.
  bool Play();
  bool Pause();
  bool Stop();
  // volume 0..10000 -> IBasicAudio::put_Volume(volume - 10000); the result
  // is ignored, as is a graph without IBasicAudio.
  void SetVolume(int volume);
  // IBasicAudio::get_Volume + 10000; 0 without IBasicAudio or on failure.
  int Volume();
  // Stops the graph, disconnects every pin of every filter, and removes
  // every filter except those the clients own. Raises on the first failure.
  void ClearGraph();
  // Passed on to the graph manager; E_NOINTERFACE (with *ppv null) while
  // not active.
  HRESULT QueryInterface(REFIID riid, void** ppv);
  template <class I>
  TComPtr<I> Query() {
    TComPtr<I> result;
    QueryInterface(I::IID, result.PutVoid());
    return result;
  }

  // Text of the current graph (see GraphEdit above); empty while inactive.
  std::string DumpGraph();
  // Prints the dump if GraphEdit asks for it and it changed.
  void GraphChanged();

  // Binding, for the components' FilterGraph properties.
  void AddClient(IFilterGraphClient* client);
  void RemoveClient(IFilterGraphClient* client);

  // Raised on the main thread once per graph event, in queue order; the
  // event's parameters are freed after it returns (also when it raises, or
  // when the component raises a streaming error after it).
  std::function<void(QObject* Sender, LONG Event, LONG_PTR Param1, LONG_PTR Param2)> OnDSEvent;

 private:
  friend class TGraphEventRelay;
  bool ChangeState(FILTER_STATE state);
  void DrainEvents();
  void PostDrain();
  std::vector<IFilterGraphClient*> ClientsSnapshot() const { return FClients; }

  TGraphMode FMode = TGraphMode::gmNormal;
  bool FAutoCreate = false;
  bool FGraphEdit = false;
  bool FPrintDump = false;       // FLUVORA_GRAPHEDIT=1, read at activation
  std::string FLastDump;         // last text printed
  std::vector<IFilterGraphClient*> FClients;
  // Lifetime order: the relay outlives the graph manager that may call it.
  std::unique_ptr<TGraphEventRelay> FRelay;
  TComPtr<IFilterGraph2> FGraph;
  TComPtr<IMediaControl> FControl;
  TComPtr<IMediaEventEx> FEvents;
};
