// Stand-ins for the graph runtime in the Qt components' tests: a graph
// manager whose answers a test scripts and whose calls it records, plain
// filters with pins that connect by simply pointing at each other, and a
// video renderer that hands frames to whatever IVideoFrameSink is attached.
//
// Threads: the graph's control methods are called on the test's (main)
// thread. PostEvent and TStubVideoRenderer::Present may be called from any
// thread: the event queue and the renderer's sink each have their own mutex.
// PostEvent calls the notification hook outside the queue's mutex, as the
// real graph does.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/com/class_registry.h"
#include "platform/dshow/dshow.h"
#include "platform/dshow/video_sink.h"
#include "platform/framework/media_time_seeking.h"

class TStubFilter;

// A pin that connects without negotiation. It counts neither its filter
// (the filter owns it) nor its peer; a filter disconnects its pins, on both
// sides, before it goes, so no pointer dangles.
class TStubPin final : public TInterfacedObject<IPin> {
 public:
  TStubPin(TStubFilter* owner, PIN_DIRECTION dir, std::wstring name) : FOwner(owner), FDir(dir), FName(std::move(name)) {}

  HRESULT Connect(IPin* receive, const AM_MEDIA_TYPE* mt) override;
  HRESULT ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE*) override;
  HRESULT Disconnect() override;
  HRESULT ConnectedTo(IPin** pin) override;
  HRESULT ConnectionMediaType(AM_MEDIA_TYPE* mt) override;
  HRESULT QueryPinInfo(PIN_INFO* info) override;
  HRESULT QueryDirection(PIN_DIRECTION* dir) override;
  HRESULT QueryId(LPWSTR*) override { return E_NOTIMPL; }
  HRESULT QueryAccept(const AM_MEDIA_TYPE*) override { return S_OK; }
  HRESULT EnumMediaTypes(IEnumMediaTypes**) override { return E_NOTIMPL; }
  HRESULT QueryInternalConnections(IPin**, ULONG*) override { return E_NOTIMPL; }
  HRESULT EndOfStream() override { return S_OK; }
  HRESULT BeginFlush() override { return S_OK; }
  HRESULT EndFlush() override { return S_OK; }
  HRESULT NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return S_OK; }

  IPin* Peer() const { return FPeer; }
  void Orphan() { FOwner = nullptr; }

 private:
  TStubFilter* FOwner;  // null once the filter is gone
  PIN_DIRECTION FDir;
  std::wstring FName;
  IPin* FPeer = nullptr;
};

class TStubFilter : public TInterfacedObject<IBaseFilter> {
 public:
  // Pins in enumeration order.
  explicit TStubFilter(std::vector<std::pair<PIN_DIRECTION, std::wstring>> pins = {});

  HRESULT GetClassID(CLSID* clsid) override;
  HRESULT Stop() override { return S_OK; }
  HRESULT Pause() override { return S_OK; }
  HRESULT Run(REFERENCE_TIME) override { return S_OK; }
  HRESULT GetState(DWORD, FILTER_STATE* state) override;
  HRESULT SetSyncSource(IReferenceClock*) override { return S_OK; }
  HRESULT GetSyncSource(IReferenceClock** clock) override;
  HRESULT EnumPins(IEnumPins** pins) override;
  HRESULT FindPin(LPCWSTR, IPin**) override { return E_NOTIMPL; }
  HRESULT QueryFilterInfo(FILTER_INFO* info) override;
  HRESULT JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override;
  HRESULT QueryVendorInfo(LPWSTR*) override { return E_NOTIMPL; }

  TStubPin* Pin(std::size_t index) const { return FPins.at(index).Get(); }
  IFilterGraph* Graph() const { return FGraph; }
  // EnumPins answers this code when it is a failure.
  HRESULT EnumPinsResult = S_OK;

 protected:
  ~TStubFilter() override;

 private:
  std::vector<TComPtr<TStubPin>> FPins;
  IFilterGraph* FGraph = nullptr;  // not counted, as the graph holds us
  std::wstring FName;
};

// One input pin "In"; IVideoRendererControl with a sink.
class TStubVideoRenderer final : public TStubFilter, public IVideoRendererControl {
 public:
  TStubVideoRenderer() : TStubFilter({{PINDIR_INPUT, L"In"}}) {}

  HRESULT QueryInterface(REFIID riid, void** ppv) override { return TStubFilter::QueryInterface(riid, ppv); }
  ULONG AddRef() override { return TStubFilter::AddRef(); }
  ULONG Release() override { return TStubFilter::Release(); }

  HRESULT SetFrameSink(IVideoFrameSink* sink) override;
  HRESULT GetStatistics(LONGLONG* shown, LONGLONG* dropped) override;
  HRESULT Repaint() override { return S_OK; }

  // Hands frame to the attached sink (under the sink lock, like the real
  // renderer); false when none is attached.
  bool Present(const TVideoFrame& frame);
  IVideoFrameSink* Sink();

 protected:
  HRESULT QueryInterfaceExtra(REFIID riid, void** ppv) override;

 private:
  std::mutex FSinkLock;
  IVideoFrameSink* FSink = nullptr;  // guarded by FSinkLock
};

// Registers a factory for CLSID_VideoRenderer that makes TStubVideoRenderer
// and remembers the last one made; unregisters on destruction.
class TStubVideoRendererClass {
 public:
  TStubVideoRendererClass();
  ~TStubVideoRendererClass();
  TStubVideoRendererClass(const TStubVideoRendererClass&) = delete;
  TStubVideoRendererClass& operator=(const TStubVideoRendererClass&) = delete;

  TStubVideoRenderer* Last() const { return FLast.Get(); }
  int Created() const { return FCreated; }

 private:
  TComPtr<TStubVideoRenderer> FLast;
  int FCreated = 0;
};

class TStubGraphManager final
    : public TInterfacedObject<IFilterGraph2, IMediaControl, IMediaEventEx, TMediaTimeSeeking, IBasicAudio> {
 public:
  TStubGraphManager() = default;

  // Answers IBasicAudio only while HasBasicAudio is set.
  HRESULT QueryInterface(REFIID riid, void** ppv) override;

  // Scripting.
  HRESULT RunResult = S_OK, PauseResult = S_OK, StopResult = S_OK;
  HRESULT RemoveResult = S_OK;  // when a failure, RemoveFilter answers it and keeps the filter
  std::function<HRESULT(IPin*)> RenderHandler;  // default: E_NOTIMPL
  bool HasBasicAudio = true;
  HRESULT GetVolumeResult = S_OK;
  LONG VolumeValue = 0;
  LONGLONG CurrentPosition = 0, StopPosition = 0;

  // Records, in call order: "Run", "Pause", "Stop", "AddFilter:<name>",
  // "RemoveFilter:<name>", "Disconnect", "put_Volume:<v>", "SetPositions:<t>" (" keyframe" after it
  // for a key-frame seek).
  std::vector<std::string> Calls;
  int FreedEvents = 0;

  // Queues an event and calls the hook (any thread).
  void PostEvent(LONG code, LONG_PTR param1 = 0, LONG_PTR param2 = 0);
  IGraphEventNotify* Hook();
  std::vector<IBaseFilter*> Filters() const;
  // A callback run as the last reference goes (checks release of the graph).
  std::function<void()> OnDestroy;

  // IFilterGraph2
  HRESULT AddFilter(IBaseFilter* filter, LPCWSTR name) override;
  HRESULT RemoveFilter(IBaseFilter* filter) override;
  HRESULT EnumFilters(IEnumFilters** filters) override;
  HRESULT FindFilterByName(LPCWSTR, IBaseFilter**) override { return E_NOTIMPL; }
  HRESULT ConnectDirect(IPin* out, IPin* in, const AM_MEDIA_TYPE* mt) override { return out->Connect(in, mt); }
  HRESULT Reconnect(IPin*) override { return E_NOTIMPL; }
  HRESULT Disconnect(IPin* pin) override;
  HRESULT SetDefaultSyncSource() override { return S_OK; }
  HRESULT Connect(IPin* out, IPin* in) override { return out->Connect(in, nullptr); }
  HRESULT Render(IPin* out) override { return RenderHandler ? RenderHandler(out) : E_NOTIMPL; }
  HRESULT RenderFile(LPCWSTR, LPCWSTR) override { return E_NOTIMPL; }
  HRESULT AddSourceFilter(LPCWSTR, LPCWSTR, IBaseFilter**) override { return E_NOTIMPL; }
  HRESULT SetLogFile(LONG_PTR) override { return E_NOTIMPL; }
  HRESULT Abort() override { return E_NOTIMPL; }
  HRESULT ShouldOperationContinue() override { return S_OK; }
  HRESULT ReconnectEx(IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  HRESULT RenderEx(IPin*, DWORD, DWORD*) override { return E_NOTIMPL; }

  // IMediaControl
  HRESULT Run() override;
  HRESULT Pause() override;
  HRESULT Stop() override;
  HRESULT GetState(LONG, OAFilterState* state) override;
  HRESULT StopWhenReady() override { return E_NOTIMPL; }

  // IMediaEventEx
  HRESULT GetEvent(LONG* code, LONG_PTR* param1, LONG_PTR* param2, LONG timeoutMs) override;
  HRESULT WaitForCompletion(LONG, LONG*) override { return E_NOTIMPL; }
  HRESULT CancelDefaultHandling(LONG) override { return S_OK; }
  HRESULT RestoreDefaultHandling(LONG) override { return S_OK; }
  HRESULT FreeEventParams(LONG, LONG_PTR, LONG_PTR) override;
  HRESULT SetNotifyWindow(IGraphEventNotify* hook, LONG, LONG_PTR) override;
  HRESULT SetNotifyFlags(LONG) override { return S_OK; }
  HRESULT GetNotifyFlags(LONG* flags) override;

  // IMediaSeeking: StopPosition is the duration too; the time formats and
  // the rate are the real graph's (TMediaTimeSeeking).
  HRESULT GetCapabilities(DWORD* caps) override;
  HRESULT GetDuration(LONGLONG* duration) override;
  HRESULT GetCurrentPosition(LONGLONG* current) override;
  HRESULT SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags) override;
  HRESULT GetPositions(LONGLONG* current, LONGLONG* stop) override;
  HRESULT GetAvailable(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }

  // IBasicAudio
  HRESULT put_Volume(LONG volume) override;
  HRESULT get_Volume(LONG* volume) override;
  HRESULT put_Balance(LONG) override { return S_OK; }
  HRESULT get_Balance(LONG* balance) override;

 protected:
  ~TStubGraphManager() override;

 private:
  struct TEntry {
    TComPtr<IBaseFilter> Filter;
    std::wstring Name;
  };
  std::vector<TEntry> FFilters;
  OAFilterState FState = State_Stopped;

  std::mutex FEventLock;
  struct TEvent {
    LONG Code;
    LONG_PTR P1, P2;
  };
  std::vector<TEvent> FEvents;    // guarded by FEventLock
  IGraphEventNotify* FHook = nullptr;  // guarded by FEventLock
};

// Registers a factory for CLSID_FilterGraph that hands out one prepared
// TStubGraphManager per creation (Next), or fails with FailWith.
class TStubGraphClass {
 public:
  TStubGraphClass();
  ~TStubGraphClass();
  TStubGraphClass(const TStubGraphClass&) = delete;
  TStubGraphClass& operator=(const TStubGraphClass&) = delete;

  // The graph the next creation returns (made afresh after each creation).
  TStubGraphManager* Next() const { return FNext.Get(); }
  // The graph handed out last (null before the first creation). Not
  // counted: it lives as long as the component that created it holds it.
  TStubGraphManager* Last() const { return FLast; }
  HRESULT FailWith = S_OK;

 private:
  TComPtr<TStubGraphManager> FNext;
  TStubGraphManager* FLast = nullptr;
};
