// What the video and the audio renderer share: a filter with one input pin
// that keeps the renderers' timing state (TRenderTiming) in step with the
// filter state, clock and flushes; end of stream (wait for the end, then
// EC_COMPLETE); IAMFilterMiscFlags; and the one IMediaSeeking method a
// renderer answers, GetCurrentPosition (the latest stream time it
// presented, which is how a graph without a clock knows where it is); and
// IRendererReadiness: ready to run once the subclass holds its first
// sample since the last stop or flush (ReadyToRun) or the stream ended,
// with the lead the subclass needs (StartLead).
//
// Threads: the graph thread calls the state and clock methods and connects
// the pin (filter lock FLock held by the base classes); the upstream
// streaming thread calls Receive, EndOfStream and the flushes; any thread
// may ask for the position.
// Locks: FLock (base filter) -> the subclass's output locks -> FTiming's
// lock. The hooks are called with FLock held when the base filter holds it
// (OnActivating, OnPaused, OnRunning, OnStopped and SetInputType always
// are; none of them may wait for the streaming thread while it could need
// FLock). Stop and BeginFlush abort the timing waits before anything else,
// so a Receive blocked in the renderer returns at once. The base never
// calls the graph (NotifyEvent) with a lock of ours held.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/framework/base_filter.h"
#include "platform/framework/base_input_pin.h"
#include "platform/dshow/renderer_readiness.h"
#include "platform/framework/media_time_seeking.h"
#include "platform/render/render_timing.h"

class TRendererBase;

class TRendererInputPin final : public TBCBaseInputPin {
 public:
  TRendererInputPin(TRendererBase* renderer, TBCCritSec* lock, const wchar_t* pinName);

  HRESULT CheckMediaType(const AM_MEDIA_TYPE* mt) override;
  // Connection and in-band type changes; FLock held.
  HRESULT SetMediaType(const AM_MEDIA_TYPE* mt) override;
  HRESULT BreakConnect() override;
  // The base checks, then the renderer; blocks until the sample is done.
  HRESULT Receive(IMediaSample* sample) override;
  HRESULT EndOfStream() override;
  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;
  // Records the segment and hands its rate to the renderer's timing.
  HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

 private:
  TRendererBase* const FRenderer;
};

class TRendererBase : public TBCBaseFilter, public TMediaTimeSeeking, public IRendererReadiness {
 public:
  TRendererBase(const wchar_t* objectName, REFCLSID clsid, const wchar_t* pinName);
  ~TRendererBase() override;

  FLUVORA_DECLARE_IUNKNOWN
  // Adds IMediaSeeking and IRendererReadiness.
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // IMediaFilter
  HRESULT Stop() override;
  HRESULT Pause() override;
  HRESULT Run(REFERENCE_TIME start) override;
  HRESULT SetSyncSource(IReferenceClock* clock) override;

  // TBCBaseFilter
  int GetPinCount() override { return 1; }
  TBCBasePin* GetPin(int n) override;
  ULONG GetMiscFlags() override { return AM_FILTER_MISC_FLAGS_IS_RENDERER; }

  // IMediaSeeking: a renderer cannot seek; it reports where it is. The
  // time formats, rate and preroll come from TMediaTimeSeeking (media time
  // only, rate 1.0 only), and the stop position is its (unknown) duration.
  HRESULT GetCapabilities(DWORD* capabilities) override;
  // The start time of the latest sample presented since the last Stop or
  // flush (0 before any), segment-relative media time at any rate.
  HRESULT GetCurrentPosition(LONGLONG* current) override;
  // The rest: E_NOTIMPL.
  HRESULT GetDuration(LONGLONG* duration) override;
  HRESULT SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags) override;
  HRESULT GetPositions(LONGLONG* current, LONGLONG* stop) override;
  HRESULT GetAvailable(LONGLONG* earliest, LONGLONG* latest) override;

  // IRendererReadiness
  HRESULT WaitUntilReady(REFERENCE_TIME timeout, REFERENCE_TIME* lead) override;

  TRendererInputPin* InputPin() const { return FPin.get(); }

 protected:
  friend class TRendererInputPin;

  // S_OK when the renderer takes mt.
  virtual HRESULT CheckInputType(const AM_MEDIA_TYPE& mt) = 0;
  // The agreed type (connection or in-band change); FLock held.
  virtual HRESULT SetInputType(const AM_MEDIA_TYPE& mt) = 0;
  // The pin is being disconnected; FLock held.
  virtual void ClearInputType() {}
  // One sample that passed the pin's checks; streaming thread, no lock.
  virtual HRESULT RenderSample(IMediaSample* sample) = 0;
  // End of stream: waits (timing lock held, through FTiming's waits) until
  // what was received has been presented. True when done, false when
  // aborted (no EC_COMPLETE then).
  virtual bool WaitForEnd(TRenderTiming::TLock& lock, std::uint64_t gen) REQUIRES(FTiming.Mutex()) = 0;
  // Ready to run: the first sample since the last stop or flush is in hand
  // (the default: a picture was shown, the preroll). End of stream counts
  // as ready without asking. Timing lock held; a subclass that changes
  // what this answers calls FTiming.NotifyAll.
  virtual bool ReadyToRun(const TRenderTiming::TLock& lock) const REQUIRES(FTiming.Mutex()) {
    return !FTiming.NeedsPreroll(lock);
  }
  // How long after Run the first sample's time must be for it to be
  // presented on time (0: it is as good as shown). Timing lock held.
  virtual REFERENCE_TIME StartLead(const TRenderTiming::TLock& lock) const REQUIRES(FTiming.Mutex()) {
    (void)lock;
    return 0;
  }
  // Flush hooks on the upstream thread, after FTiming's.
  virtual void OnBeginFlush() {}
  virtual void OnEndFlush() {}
  // State hooks on the graph thread, FLock held. OnActivating runs before
  // the filter leaves Stopped (a failure keeps it stopped); the others
  // after FTiming has the new state.
  virtual HRESULT OnActivating() { return S_OK; }
  virtual void OnPaused(FILTER_STATE previous) { (void)previous; }
  virtual void OnRunning() {}
  virtual void OnStopped() {}
  virtual void OnClockChanged(IReferenceClock* clock) { (void)clock; }

  // For subclasses: the position GetCurrentPosition reports.
  void SetPresentedTime(REFERENCE_TIME t) { FPresentedTime.store(t); }

  TRenderTiming FTiming;

 private:
  HRESULT HandleEndOfStream();

  std::unique_ptr<TRendererInputPin> FPin;
  std::atomic<REFERENCE_TIME> FPresentedTime{0};
};
