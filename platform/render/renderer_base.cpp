/*
 * Ties the filter's state changes and the pin's stream calls to one TRenderTiming. Samples go from
 * the pin's Receive through the base checks to the subclass's RenderSample on the streaming
 * thread, while Stop, Pause, Run and SetSyncSource update FTiming and call the subclass hooks. End
 * of stream is marked in FTiming, waits for the subclass to finish and is then reported to the
 * graph. The order of these steps matters, because a streaming thread may be asleep in FTiming
 * while the graph thread changes state.
 */
#include "platform/render/renderer_base.h"

#include <chrono>

#include "platform/dshow/media_type.h"

// ---------------------------------------------------------------------------
// TRendererInputPin

TRendererInputPin::TRendererInputPin(TRendererBase* renderer, TBCCritSec* lock, const wchar_t* pinName)
    : TBCBaseInputPin(L"renderer input pin", renderer, lock, pinName), FRenderer(renderer) {}

HRESULT TRendererInputPin::CheckMediaType(const AM_MEDIA_TYPE* mt) {
  if (!mt) return E_POINTER;
  return FRenderer->CheckInputType(*mt);
}

HRESULT TRendererInputPin::SetMediaType(const AM_MEDIA_TYPE* mt) {
  if (!mt) return E_POINTER;
  // The renderer is asked first; if it refuses, the base pin is never given the type.
  if (HRESULT hr = FRenderer->SetInputType(*mt); FAILED(hr)) return hr;
  return TBCBaseInputPin::SetMediaType(mt);
}

HRESULT TRendererInputPin::BreakConnect() {
  FRenderer->ClearInputType();
  return TBCBaseInputPin::BreakConnect();
}

HRESULT TRendererInputPin::Receive(IMediaSample* sample) {
  const HRESULT hr = TBCBaseInputPin::Receive(sample);
  // Tested against S_OK rather than with FAILED, so a success code such as S_FALSE also ends the
  // call and the sample is not rendered.
  if (hr != S_OK) return hr;
  return FRenderer->RenderSample(sample);
}

HRESULT TRendererInputPin::EndOfStream() {
  const HRESULT hr = TBCBaseInputPin::EndOfStream();
  if (hr != S_OK) return hr;
  return FRenderer->HandleEndOfStream();
}

HRESULT TRendererInputPin::BeginFlush() {
  TBCBaseInputPin::BeginFlush();
  // Comes before the hook so that a RenderSample or WaitForEnd asleep in FTiming is already being
  // released when OnBeginFlush runs.
  FRenderer->FTiming.BeginFlush();
  FRenderer->FPresentedTime.store(0);
  FRenderer->OnBeginFlush();
  return S_OK;
}

HRESULT TRendererInputPin::EndFlush() {
  // Runs while FTiming is still flushing, so its generation-checked waits keep failing until the
  // hook has finished.
  FRenderer->OnEndFlush();
  FRenderer->FTiming.EndFlush();
  return TBCBaseInputPin::EndFlush();
}

HRESULT TRendererInputPin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  TBCBaseInputPin::NewSegment(start, stop, rate);
  FRenderer->FTiming.SetRate(rate);
  return S_OK;
}

// ---------------------------------------------------------------------------
// TRendererBase

TRendererBase::TRendererBase(const wchar_t* objectName, REFCLSID clsid, const wchar_t* pinName)
    : TBCBaseFilter(objectName, nullptr, nullptr, clsid),
      FPin(std::make_unique<TRendererInputPin>(this, GetFilterLock(), pinName)) {}

TRendererBase::~TRendererBase() = default;

HRESULT TRendererBase::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  // The cast picks the base subobject that carries this interface's own vtable; with several bases
  // a plain this could point at another one.
  if (IsEqualGUID(riid, IID_IMediaSeeking)) return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
  if (IsEqualGUID(riid, IID_IRendererReadiness)) return GetInterface(static_cast<IRendererReadiness*>(this), ppv);
  return TBCBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

TBCBasePin* TRendererBase::GetPin(int n) { return n == 0 ? FPin.get() : nullptr; }

HRESULT TRendererBase::Stop() {
  // Waits end first: a Receive blocked in the renderer must not hold up
  // the pins' Inactive.
  FTiming.Stop();
  FPresentedTime.store(0);
  // FTiming.Stop has released its own mutex by now, which keeps the order of filter lock before
  // timing lock.
  TBCAutoLock lock(*GetFilterLock());
  OnStopped();
  return TBCBaseFilter::Stop();
}

HRESULT TRendererBase::Pause() {
  TBCAutoLock lock(*GetFilterLock());
  const FILTER_STATE previous = State();
  // Only leaving Stopped activates the renderer; a pause from Running, or a repeated one, skips
  // this.
  if (previous == State_Stopped) {
    if (HRESULT hr = OnActivating(); FAILED(hr)) return hr;
  }
  // The timing state moves first: the moment the base filter is paused the
  // pin lets samples through, and they must find the renderer paused, not
  // stopped.
  FTiming.Pause();
  const HRESULT hr = TBCBaseFilter::Pause();
  if (FAILED(hr)) {
    // Rolls back only an activation made by this call: waits are aborted again and OnStopped
    // answers the earlier OnActivating.
    if (previous == State_Stopped) {
      FTiming.Stop();
      OnStopped();
    }
    return hr;
  }
  OnPaused(previous);
  return hr;
}

HRESULT TRendererBase::Run(REFERENCE_TIME start) {
  TBCAutoLock lock(*GetFilterLock());
  const HRESULT hr = TBCBaseFilter::Run(start);  // pauses first through Pause() when stopped
  if (FAILED(hr)) return hr;
  // Until this call, samples received while paused keep holding in WaitForStreamTime; it supplies
  // the start time and wakes them.
  FTiming.Run(start);
  OnRunning();
  return hr;
}

HRESULT TRendererBase::SetSyncSource(IReferenceClock* clock) {
  const HRESULT hr = TBCBaseFilter::SetSyncSource(clock);
  if (FAILED(hr)) return hr;
  // Wakes sleeping waits so that they measure against the new clock; with a null clock, a running
  // WaitForStreamTime returns at once.
  FTiming.SetClock(clock);
  OnClockChanged(clock);
  return hr;
}

HRESULT TRendererBase::HandleEndOfStream() {
  {
    TRenderTiming::TLock lock(FTiming.Mutex());
    const std::uint64_t gen = FTiming.Generation(lock);
    // A repeated end of stream stops here, so EC_COMPLETE is not sent twice before a Stop or flush
    // clears the mark.
    if (FTiming.Aborted(lock, gen) || FTiming.EndOfStream(lock)) return S_OK;
    // Marked before the wait because WaitUntilReady counts the mark as ready: a stream that ends
    // without a sample does not hold up the graph.
    FTiming.SetEndOfStream(lock);
    if (!WaitForEnd(lock, gen)) return S_OK;
  }
  NotifyEvent(EC_COMPLETE, S_OK, 0);
  return S_OK;
}

HRESULT TRendererBase::WaitUntilReady(REFERENCE_TIME timeout, REFERENCE_TIME* lead) {
  if (!lead) return E_POINTER;
  // Fixed once, so repeated wake-ups do not stretch the timeout. Units of 100 ns become
  // microseconds: 5,000,000 gives 500,000, half a second. A negative timeout counts as 0.
  const auto until =
      std::chrono::steady_clock::now() + std::chrono::microseconds(std::max<REFERENCE_TIME>(timeout, 0) / 10);
  TRenderTiming::TLock lock(FTiming.Mutex());
  // Unconnected, a renderer waits for nothing.
  while (FPin->IsConnected() && !FTiming.EndOfStream(lock) && !ReadyToRun(lock))
    if (!FTiming.WaitForChangeUntil(lock, until)) {
      // Checks once more after the time is up; on S_FALSE the lead is left unwritten.
      if (!FTiming.EndOfStream(lock) && !ReadyToRun(lock)) return S_FALSE;
      break;
    }
  *lead = StartLead(lock);
  return S_OK;
}

// IMediaSeeking -------------------------------------------------------------

HRESULT TRendererBase::GetCapabilities(DWORD* capabilities) {
  if (!capabilities) return E_POINTER;
  *capabilities = AM_SEEKING_CanGetCurrentPos;
  return S_OK;
}

// Takes no lock: the atomic lets another thread ask while the streaming thread is blocked in a
// sample.
HRESULT TRendererBase::GetCurrentPosition(LONGLONG* current) {
  if (!current) return E_POINTER;
  *current = FPresentedTime.load();
  return S_OK;
}

HRESULT TRendererBase::GetDuration(LONGLONG*) { return E_NOTIMPL; }
HRESULT TRendererBase::SetPositions(LONGLONG*, DWORD, LONGLONG*, DWORD) { return E_NOTIMPL; }
HRESULT TRendererBase::GetPositions(LONGLONG*, LONGLONG*) { return E_NOTIMPL; }
HRESULT TRendererBase::GetAvailable(LONGLONG*, LONGLONG*) { return E_NOTIMPL; }
