// TBCBaseFilter: the base of every filter of the runtime. It implements
// IBaseFilter (with IMediaFilter and IPersist) from two hooks, GetPinCount
// and GetPin, keeps the filter state, the clock, the graph and the name the
// graph gives it, and counts references as TBCUnknown does (0 after
// construction; the Release that reaches 0 deletes the filter).
// IAMFilterMiscFlags is answered only when GetMiscFlags() is not 0, so a
// renderer overrides GetMiscFlags and nothing else.
//
// Threads: the graph thread calls the state, clock and graph methods;
// streaming threads call IsStopped/IsActive, StreamTime and NotifyEvent.
// Locks: FLock (shared with the filter's pins) guards the pin set, FGraph,
// FName and the transitions of FState (written only with FLock held). The
// state changes call the pins' Active/Inactive with FLock held: pins share
// the lock, and Active/Inactive must not wait for a streaming thread that
// could itself want FLock. FClockLock guards FClock; it is taken after FLock
// when both are held and nothing is called while holding it. FState, FStart
// and FSink are atomic so that streaming threads read them without FLock
// (a thread stopped with FLock held must never need FLock to finish).
// FName and FClock carry their locks' annotations; FGraph is written under
// FLock but read by the graph thread without it (GetFilterGraph), so it
// carries none. docs/lock_order.md places FLock and FClockLock among the
// program's locks.
//
// Lifetime: JoinFilterGraph stores the graph and its event sink uncounted
// (the graph holds the filter); the graph stops a filter before it leaves,
// so no streaming thread posts an event through a departed graph.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "platform/com/com.h"
#include "platform/dshow/filter_interfaces.h"
#include "platform/framework/base_unknown.h"
#include "platform/rtl/sync.h"

class TBCBasePin;
class TBCEnumPins;

class TBCBaseFilter : public TBCUnknown, public IBaseFilter, public IAMFilterMiscFlags {
 public:
  // lock: the lock shared by the filter and its pins. A null lock makes the
  // filter create its own; ownsLock hands a lock made with new to the
  // filter, which frees it when it is destroyed.
  TBCBaseFilter(const wchar_t* objectName, IUnknown* outer, TBCCritSec* lock, REFCLSID clsid,
                bool ownsLock = false);
  ~TBCBaseFilter() override;

  FLUVORA_DECLARE_IUNKNOWN
  // IBaseFilter, IMediaFilter, IPersist, IUnknown, and IAMFilterMiscFlags
  // when GetMiscFlags() is not 0.
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // IPersist
  HRESULT GetClassID(CLSID* clsid) override;

  // IMediaFilter. Leaving Stopped calls Active() on every connected pin
  // (a failure rolls the pins already activated back and leaves the filter
  // stopped); entering Stopped calls Inactive() on every connected pin
  // (the first failure is returned, the state is Stopped regardless). Run
  // from Stopped pauses first; Run stores start in FStart.
  HRESULT Stop() override;
  HRESULT Pause() override;
  HRESULT Run(REFERENCE_TIME start) override;
  HRESULT GetState(DWORD timeoutMs, FILTER_STATE* state) override;
  // The clock is counted; null removes it.
  HRESULT SetSyncSource(IReferenceClock* clock) override;
  HRESULT GetSyncSource(IReferenceClock** clock) override;

  // IBaseFilter
  HRESULT EnumPins(IEnumPins** pins) override;
  // Compares id with each pin's QueryId; VFW_E_NOT_FOUND when none matches.
  HRESULT FindPin(LPCWSTR id, IPin** pin) override;
  HRESULT QueryFilterInfo(FILTER_INFO* info) override;
  // graph null: the filter leaves its graph (name and sink are cleared).
  HRESULT JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override;
  // E_NOTIMPL.
  HRESULT QueryVendorInfo(LPWSTR* info) override;

  // IAMFilterMiscFlags: 0 (interface not answered) unless overridden.
  ULONG GetMiscFlags() override { return 0; }

  // The pins: n from 0 to GetPinCount() - 1; null outside. No reference is
  // added. Called with FLock held.
  virtual int GetPinCount() = 0;
  virtual TBCBasePin* GetPin(int n) = 0;

  bool IsStopped() const { return FState.load() == State_Stopped; }
  bool IsActive() const { return FState.load() != State_Stopped; }
  FILTER_STATE State() const { return FState.load(); }
  // The graph (uncounted; null when not in one). Graph thread only.
  IFilterGraph* GetFilterGraph() const { return FGraph; }
  TBCCritSec* GetFilterLock() const { return FLock; }
  // The filter's IUnknown identity (no reference added).
  IUnknown* Identity() { return static_cast<IBaseFilter*>(this); }

  // Posts an event to the graph's IMediaEventSink; VFW_E_NOT_IN_GRAPH when
  // the filter is in no graph (or the graph has no sink). Any thread.
  HRESULT NotifyEvent(LONG code, LONG_PTR param1, LONG_PTR param2);
  // Clock time minus FStart; VFW_E_NO_CLOCK without a clock. Any thread.
  HRESULT StreamTime(REFERENCE_TIME& t);

 protected:
  // The clock (counted), copied under FClockLock.
  TComPtr<IReferenceClock> GetClock() const EXCLUDES(FClockLock);

  std::atomic<FILTER_STATE> FState{State_Stopped};
  std::atomic<REFERENCE_TIME> FStart{0};  // clock time of stream time 0 (Run)
  TComPtr<IReferenceClock> FClock GUARDED_BY(FClockLock);
  IFilterGraph* FGraph = nullptr;         // uncounted; written under FLock
  std::atomic<IMediaEventSink*> FSink{nullptr};  // uncounted; the graph's
  std::wstring FName GUARDED_BY(FLock);  // the graph's name for us
  TBCCritSec* const FLock;
  const CLSID FClsid;
  mutable TMutex FClockLock ACQUIRED_AFTER(FLock);

 private:
  friend class TBCEnumPins;
  std::unique_ptr<TBCCritSec> FOwnedLock;
};
