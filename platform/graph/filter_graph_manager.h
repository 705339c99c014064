// TFilterGraphManager: the filter graph manager (CLSID_FilterGraph). It holds
// the graph's filters, drives their state, picks and distributes the
// reference clock, answers position and seeking requests through the
// graph's seeker (the first filter that can seek absolutely, in practice the
// parser) and queues events for IMediaEventEx. Two pieces of its work live
// in units of their own: TGraphBuilder (graph_builder.h) searches the chains
// that Render and Connect build, over the graph's public face, and
// TGraphTimeline (graph_timeline.h) keeps the position arithmetic.
//
// Design. The graph holds one counted reference on each filter it holds;
// filters do not count the graph (JoinFilterGraph), so there is no cycle.
// State changes go downstream first (renderers, then decoders, then the
// parser and source), found from the pin connections, so that a renderer
// never waits on a sample the graph is about to stop. Run from stopped
// pauses first. The position is the timeline's media time: the segment
// start (the last seek target) plus the stream time. With no clock at all
// (SetSyncSource(nullptr) on the graph), renderers present samples as they
// come and the position is the segment start plus the latest sample time a
// renderer reports through its own IMediaSeeking::GetCurrentPosition. At a
// rate other than 1 (SetRate) stream time runs at 1/rate of media time. A
// seek while running pauses the filters, repositions the seeker (which
// flushes the streams) and runs them again with a fresh start time; Stop
// repositions the seeker at the position reached, so that the next Run
// goes on from there. A run from paused (Run after Pause, and the run
// again after a seek while running) first asks every connected renderer
// (IRendererReadiness) to be ready, that is to hold its first sample (the
// picture of the seek target is then on screen), waiting no longer than
// ReadyWaitLimit (graph_timeline.h) in all, and starts once the largest
// lead they name has passed; a renderer that does not answer gets the full RunLatency, and
// so does every run from stopped (the first after an open): what a
// renderer would need there is not known yet. A graph with a second source (a subtitle file beside
// the media) has a seeker for each; the others follow the first to every
// position it is given. IBasicAudio is passed to every filter in the graph
// that has it; with none, the volume calls answer E_NOTIMPL (the window's
// volume read then shows 0). A run (or a seek while running) with no
// renderer connected queues EC_COMPLETE at once: its streams end where
// nothing renders them (a file whose only track was left unrendered), and
// without it the graph would never end.
//
// Threads: any thread may call any method. Filters' streaming threads call
// only IMediaEventSink::Notify, which takes the event queue's lock and never
// the graph lock. That is what makes it safe to hold the graph lock while a
// filter's Stop, Pause or a seek joins its streaming threads.
//
// Locks: FLock (re-entrant) guards the filter list, state, clock and
// timeline, and is held across the calls into filters that change them and
// across a build, whose calls back into the graph take it again.
// The event queue's own locks (graph_events.h) come after it. Events of the
// graph's own making are posted after FLock is released, since the
// notification hook must never run under it. A pause that does not complete
// at once is awaited on a TPauseCompletion thread, which touches only the
// event queue and the atomic state generation, never FLock.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dshow/dshow.h"
#include "platform/framework/media_time_seeking.h"
#include "platform/graph/graph_builder.h"
#include "platform/graph/graph_events.h"
#include "platform/graph/graph_timeline.h"
#include "platform/rtl/sync.h"

class TPauseCompletion;

class TFilterGraphManager final
    : public TInterfacedObject<IFilterGraph2, IMediaControl, IMediaFilter, TMediaTimeSeeking, IBasicAudio,
                               IMediaEventEx, IMediaEventSink> {
 public:
  // Delay between a Run and stream time 0 (see TGraphTimeline).
  static constexpr REFERENCE_TIME RunLatency = TGraphTimeline::RunLatency;
  // Deepest chain Render and Connect build behind one pin.
  static constexpr int MaxChainDepth = TGraphBuilder::MaxChainDepth;

  TFilterGraphManager();

  // IFilterGraph
  HRESULT AddFilter(IBaseFilter* filter, LPCWSTR name) override;
  HRESULT RemoveFilter(IBaseFilter* filter) override;
  HRESULT EnumFilters(IEnumFilters** filters) override;
  HRESULT FindFilterByName(LPCWSTR name, IBaseFilter** filter) override;
  HRESULT ConnectDirect(IPin* out, IPin* in, const AM_MEDIA_TYPE* mt) override;
  HRESULT Reconnect(IPin* pin) override;
  HRESULT Disconnect(IPin* pin) override;
  HRESULT SetDefaultSyncSource() override;
  // IGraphBuilder
  HRESULT Connect(IPin* out, IPin* in) override;
  HRESULT Render(IPin* out) override;
  HRESULT RenderFile(LPCWSTR file, LPCWSTR playList) override;
  HRESULT AddSourceFilter(LPCWSTR file, LPCWSTR name, IBaseFilter** filter) override;
  HRESULT SetLogFile(LONG_PTR file) override;
  HRESULT Abort() override;
  HRESULT ShouldOperationContinue() override;
  // IFilterGraph2
  HRESULT ReconnectEx(IPin* pin, const AM_MEDIA_TYPE* mt) override;
  HRESULT RenderEx(IPin* out, DWORD flags, DWORD* context) override;

  // IMediaControl (Stop and Pause serve IMediaFilter too)
  HRESULT Run() override;
  HRESULT Pause() override;
  HRESULT Stop() override;
  HRESULT GetState(LONG timeoutMs, OAFilterState* state) override;
  HRESULT StopWhenReady() override;

  // IMediaFilter: the graph as one filter. SetSyncSource(nullptr) runs the
  // graph without a clock; a clock set here is kept until the next
  // SetDefaultSyncSource. Allowed only while stopped.
  HRESULT GetClassID(CLSID* clsid) override;
  HRESULT Run(REFERENCE_TIME start) override;
  HRESULT GetState(DWORD timeoutMs, FILTER_STATE* state) override;
  HRESULT SetSyncSource(IReferenceClock* clock) override;
  HRESULT GetSyncSource(IReferenceClock** clock) override;

  // IMediaSeeking, the positions of the graph's seeker; the time formats
  // and preroll from TMediaTimeSeeking.
  HRESULT GetCapabilities(DWORD* capabilities) override;
  HRESULT GetDuration(LONGLONG* duration) override;
  HRESULT GetStopPosition(LONGLONG* stop) override;
  HRESULT GetCurrentPosition(LONGLONG* current) override;
  HRESULT SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags) override;
  HRESULT GetPositions(LONGLONG* current, LONGLONG* stop) override;
  HRESULT GetAvailable(LONGLONG* earliest, LONGLONG* latest) override;
  // The playback rate, 0.25 to 4 (IsPlayableRate; E_INVALIDARG otherwise,
  // nothing changed). Every seeker delivers its segments at it (NewSegment's
  // rate), the renderers present a segment's media time at 1/rate and the
  // position counts stream time times the rate. Paused or running, the
  // change starts a new segment at the position reached (as an exact seek
  // there), since samples already downstream carry the old rate; stopped,
  // the next run plays at it. E_NOTIMPL without a seeker; a seeker that
  // refuses the rate leaves it as it was. Seeks keep the rate; the seeker
  // leaving the graph puts it back to 1.
  HRESULT SetRate(double rate) override;
  HRESULT GetRate(double* rate) override;

  // IBasicAudio
  HRESULT put_Volume(LONG volume) override;
  HRESULT get_Volume(LONG* volume) override;
  HRESULT put_Balance(LONG balance) override;
  HRESULT get_Balance(LONG* balance) override;

  // IMediaEventEx
  HRESULT GetEvent(LONG* code, LONG_PTR* param1, LONG_PTR* param2, LONG timeoutMs) override;
  // VFW_E_WRONG_STATE while stopped (nothing would ever complete).
  HRESULT WaitForCompletion(LONG timeoutMs, LONG* code) override;
  HRESULT CancelDefaultHandling(LONG code) override;
  HRESULT RestoreDefaultHandling(LONG code) override;
  HRESULT FreeEventParams(LONG code, LONG_PTR param1, LONG_PTR param2) override;
  HRESULT SetNotifyWindow(IGraphEventNotify* hook, LONG message, LONG_PTR instance) override;
  HRESULT SetNotifyFlags(LONG flags) override;
  HRESULT GetNotifyFlags(LONG* flags) override;

  // IMediaEventSink: the filters' way in (any thread, never takes FLock).
  HRESULT Notify(LONG code, LONG_PTR param1, LONG_PTR param2) override;

 private:
  ~TFilterGraphManager() override;

  struct TEntry {
    TComPtr<IBaseFilter> Filter;
    IUnknown* Identity;  // the filter's IUnknown, to recognise it behind any of its interfaces
    std::wstring Name;
  };
  struct TPendingEvent {
    LONG Code;
    LONG_PTR Param1;
  };
  using TPending = std::vector<TPendingEvent>;

  void PostPending(const TPending& pending);

  // All below but RunFrom require FLock.
  std::vector<TComPtr<IBaseFilter>> Filters() const REQUIRES(FLock);  // a snapshot of the list
  TEntry* FindEntry(IUnknown* filter) REQUIRES(FLock);
  std::wstring UniqueName(LPCWSTR name) const REQUIRES(FLock);
  std::vector<TComPtr<IBaseFilter>> DownstreamFirst() REQUIRES(FLock);
  std::vector<IBaseFilter*> ConnectedRenderers() REQUIRES(FLock);
  std::vector<TComPtr<IMediaSeeking>> Seekers() REQUIRES(FLock);
  TComPtr<IMediaSeeking> Seeker() REQUIRES(FLock);
  void RepositionOtherSeekers(LONGLONG target) REQUIRES(FLock);
  HRESULT ChooseClock(TPending& pending) REQUIRES(FLock);
  void DistributeClock() REQUIRES(FLock);
  HRESULT RunFrom(std::optional<REFERENCE_TIME> start) EXCLUDES(FLock);  // takes FLock
  HRESULT PauseLocked(TPending& pending, bool announce) REQUIRES(FLock);
  HRESULT RunLocked(REFERENCE_TIME start) REQUIRES(FLock);
  HRESULT StopLocked() REQUIRES(FLock);
  HRESULT SetPositionsLocked(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags)
      REQUIRES(FLock);
  HRESULT SetRateLocked(double rate) REQUIRES(FLock);
  HRESULT PauseFilters() REQUIRES(FLock);
  HRESULT RunFilters(REFERENCE_TIME start) REQUIRES(FLock);
  // The latency of a run from paused, from the renderers' readiness.
  REFERENCE_TIME ReadyRunLatency() REQUIRES(FLock);
  REFERENCE_TIME CurrentPosition() REQUIRES(FLock);
  void ReapPauseWaiters(bool all) REQUIRES(FLock);

  TBCCritSec FLock;  // first of docs/lock_order.md
  std::vector<TEntry> FFilters GUARDED_BY(FLock);             // in the order added
  FILTER_STATE FState GUARDED_BY(FLock) = State_Stopped;
  TComPtr<IReferenceClock> FClock GUARDED_BY(FLock);          // null: none (yet)
  bool FClockFixed GUARDED_BY(FLock) = false;                 // SetSyncSource chose FClock (maybe none)
  TComPtr<IReferenceClock> FSystemClock GUARDED_BY(FLock);    // made on first need
  TGraphTimeline FTimeline GUARDED_BY(FLock);
  std::vector<std::unique_ptr<TPauseCompletion>> FPauseWaiters GUARDED_BY(FLock);

  // Bumped by every state change and seek; a pause waiter announces
  // EC_PAUSED only if nothing changed while it waited.
  std::atomic<unsigned> FStateGeneration{0};
  TGraphEventQueue FEvents;
};

// Registers CLSID_FilterGraph and CLSID_SystemClock with the class registry.
void RegisterFilterGraph();
