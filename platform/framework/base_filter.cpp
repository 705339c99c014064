/*
 * Implements a filter's state changes, clock, graph membership and pin lookup on top of the
 * GetPinCount and GetPin hooks. Stop and Pause call the connected pins first and write FState
 * afterwards; Run goes through Pause when the filter is stopped. Run holds FLock while Pause takes
 * it again, so the lock has to be re-entrant. StreamTime and NotifyEvent avoid FLock and work from
 * atomics and a counted copy of the clock.
 */
#include "platform/framework/base_filter.h"

#include <cwchar>
#include <vector>

#include "platform/dshow/graph_interfaces.h"
#include "platform/framework/base_pin.h"
#include "platform/framework/enum_pins.h"

namespace {
// Copies src into a fixed array, cut to fit with its terminator.
template <std::size_t N>
void CopyName(WCHAR (&dst)[N], const std::wstring& src) {
  // One element is kept for the terminator: a 128-character array takes at most 127 characters of
  // the name.
  const std::size_t n = std::min(src.size(), N - 1);
  std::wmemcpy(dst, src.data(), n);
  dst[n] = L'\0';
}
}  // namespace

// FLock is declared before FOwnedLock, so it is already set when the last initializer reads it. A
// lock passed in without ownsLock leaves FOwnedLock null and is not freed here.
TBCBaseFilter::TBCBaseFilter(const wchar_t* objectName, IUnknown* outer, TBCCritSec* lock, REFCLSID clsid,
                             bool ownsLock)
    : TBCUnknown(objectName, outer),
      FLock(lock ? lock : new TBCCritSec),
      FClsid(clsid),
      FOwnedLock(!lock || ownsLock ? FLock : nullptr) {}

TBCBaseFilter::~TBCBaseFilter() = default;

HRESULT TBCBaseFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (IsEqualGUID(riid, IID_IBaseFilter)) return GetInterface(static_cast<IBaseFilter*>(this), ppv);
  if (IsEqualGUID(riid, IID_IMediaFilter)) return GetInterface(static_cast<IMediaFilter*>(this), ppv);
  if (IsEqualGUID(riid, IID_IPersist)) return GetInterface(static_cast<IPersist*>(this), ppv);
  // COM compares objects by their IUnknown pointer, so every such query must give the same base's
  // address, although the class inherits IUnknown along several paths.
  if (IsEqualGUID(riid, IID_IUnknown)) return GetInterface(Identity(), ppv);
  if (IsEqualGUID(riid, IID_IAMFilterMiscFlags) && GetMiscFlags() != 0)
    return GetInterface(static_cast<IAMFilterMiscFlags*>(this), ppv);
  return TBCUnknown::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT TBCBaseFilter::GetClassID(CLSID* clsid) {
  if (!clsid) return E_POINTER;
  *clsid = FClsid;
  return S_OK;
}

HRESULT TBCBaseFilter::Stop() {
  TBCAutoLock lock(*FLock);
  HRESULT result = S_OK;
  if (FState != State_Stopped) {
    for (int i = 0, n = GetPinCount(); i < n; ++i) {
      TBCBasePin* pin = GetPin(i);
      if (!pin || !pin->IsConnected()) continue;
      const HRESULT hr = pin->Inactive();
      // The loop goes on after a failure, so one failing pin does not leave the others active.
      if (FAILED(hr) && SUCCEEDED(result)) result = hr;
    }
  }
  // Written after the Inactive calls, so IsActive still answers true while they run.
  FState = State_Stopped;
  return result;
}

HRESULT TBCBaseFilter::Pause() {
  TBCAutoLock lock(*FLock);
  if (FState == State_Stopped) {
    std::vector<TBCBasePin*> activated;
    for (int i = 0, n = GetPinCount(); i < n; ++i) {
      TBCBasePin* pin = GetPin(i);
      if (!pin || !pin->IsConnected()) continue;
      const HRESULT hr = pin->Active();
      if (FAILED(hr)) {
        // The failing pin is not in the list: if the third of three pins fails, the first two get
        // Inactive and the third must clean up after itself.
        for (TBCBasePin* done : activated) done->Inactive();
        return hr;
      }
      activated.push_back(pin);
    }
  }
  // From Running no pin is called; only the state changes.
  FState = State_Paused;
  return S_OK;
}

HRESULT TBCBaseFilter::Run(REFERENCE_TIME start) {
  TBCAutoLock lock(*FLock);
  // Stored before FState becomes Running, so a thread that sees Running also finds the new start
  // time.
  FStart = start;
  if (FState == State_Stopped) {
    // Through the virtual Pause, so a subclass starts what pausing starts.
    const HRESULT hr = Pause();
    if (FAILED(hr)) return hr;
  }
  FState = State_Running;
  return S_OK;
}

// The timeout is ignored: the current state is returned at once, without waiting for FLock.
HRESULT TBCBaseFilter::GetState(DWORD, FILTER_STATE* state) {
  if (!state) return E_POINTER;
  *state = FState;
  return S_OK;
}

HRESULT TBCBaseFilter::SetSyncSource(IReferenceClock* clock) {
  TComPtr<IReferenceClock> old;  // released after the lock
  TBCAutoLock lock(*FLock);
  TMutexLock clockLock(FClockLock);
  old = std::exchange(FClock, TComPtr<IReferenceClock>(clock));
  return S_OK;
}

HRESULT TBCBaseFilter::GetSyncSource(IReferenceClock** clock) {
  if (!clock) return E_POINTER;
  GetClock().CopyTo(clock);
  return S_OK;
}

TComPtr<IReferenceClock> TBCBaseFilter::GetClock() const {
  // The copy takes its reference under the lock, so a SetSyncSource on another thread cannot
  // release the clock while the caller uses it.
  TMutexLock lock(FClockLock);
  return FClock;
}

HRESULT TBCBaseFilter::EnumPins(IEnumPins** pins) {
  if (!pins) return E_POINTER;
  auto* e = new (std::nothrow) TBCEnumPins(this);
  if (!e) {
    *pins = nullptr;
    return E_OUTOFMEMORY;
  }
  e->AddRef();
  *pins = e;
  return S_OK;
}

HRESULT TBCBaseFilter::FindPin(LPCWSTR id, IPin** pin) {
  if (!id || !pin) return E_POINTER;
  *pin = nullptr;
  TBCAutoLock lock(*FLock);
  for (int i = 0, n = GetPinCount(); i < n; ++i) {
    TBCBasePin* p = GetPin(i);
    if (!p) continue;
    LPWSTR pinId = nullptr;
    if (FAILED(p->QueryId(&pinId))) continue;
    const bool match = std::wcscmp(pinId, id) == 0;
    // Freed before the result is used, so the matching and the non-matching path both release the
    // string.
    CoTaskMemFree(pinId);
    if (match) {
      *pin = p;
      p->AddRef();
      return S_OK;
    }
  }
  return VFW_E_NOT_FOUND;
}

HRESULT TBCBaseFilter::QueryFilterInfo(FILTER_INFO* info) {
  if (!info) return E_POINTER;
  TBCAutoLock lock(*FLock);
  CopyName(info->achName, FName);
  info->pGraph = FGraph;
  // The caller receives a counted graph pointer and must release it, although the filter itself
  // holds the graph uncounted.
  if (FGraph) FGraph->AddRef();
  return S_OK;
}

HRESULT TBCBaseFilter::JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) {
  IMediaEventSink* sink = nullptr;
  if (graph) {
    // Kept uncounted, like the graph itself: the graph outlives our stay.
    TComPtr<IMediaEventSink> counted;
    if (SUCCEEDED(graph->QueryInterface(IID_IMediaEventSink, counted.PutVoid()))) sink = counted.Get();
  }
  // Taken only after the QueryInterface call, so the graph's code does not run under FLock.
  TBCAutoLock lock(*FLock);
  FGraph = graph;
  FName = graph && name ? name : L"";
  FSink = sink;
  return S_OK;
}

HRESULT TBCBaseFilter::QueryVendorInfo(LPWSTR* info) {
  if (info) *info = nullptr;
  return E_NOTIMPL;
}

HRESULT TBCBaseFilter::NotifyEvent(LONG code, LONG_PTR param1, LONG_PTR param2) {
  // Loaded once, so the null test and the call use the same pointer even if JoinFilterGraph
  // changes FSink in between.
  IMediaEventSink* sink = FSink.load();
  if (!sink) return VFW_E_NOT_IN_GRAPH;
  return sink->Notify(code, param1, param2);
}

HRESULT TBCBaseFilter::StreamTime(REFERENCE_TIME& t) {
  const TComPtr<IReferenceClock> clock = GetClock();
  if (!clock) return VFW_E_NO_CLOCK;
  REFERENCE_TIME now = 0;
  const HRESULT hr = clock->GetTime(&now);
  if (FAILED(hr)) return hr;
  // With the clock at 50000000 and FStart at 30000000 the stream time is 20000000, or 2 s; it is
  // negative before the start time. On failure t is left untouched.
  t = now - FStart.load();
  return S_OK;
}
