/*
 * Builds filters whose pins and behaviour come from a TFakeFilterDesc. The constructor makes the
 * described pins, and a successful input connection calls back into the filter, which may then add
 * more output pins. State changes, clock changes and accepted seeks are written to the shared log
 * before the base class or the caller gets its result. FPauseDone links Pause, GetState and
 * CompletePause, so a test can keep a filter in an unfinished pause. The optional interfaces are
 * exposed according to the flags in the description.
 */
#include "tests/platform/graph/fake_graph_filter.h"

#include <sstream>
#include <string>

#include "platform/com/class_registry.h"
#include "platform/dshow/event_codes.h"
#include "platform/framework/mem_allocator.h"

namespace {

// Widens char by char without decoding, so it suits ASCII names only.
std::wstring Widen(const std::string& s) { return std::wstring(s.begin(), s.end()); }

}  // namespace

void TFakeLog::Add(const std::string& line) {
  std::lock_guard lock(FMutex);
  FLines.push_back(line);
}

std::vector<std::string> TFakeLog::Lines() {
  std::lock_guard lock(FMutex);
  return FLines;
}

std::vector<std::string> TFakeLog::Ending(const std::string& suffix) {
  std::vector<std::string> out;
  // Lines returns a copy and has released the mutex by the time the loop runs; locking FMutex here
  // as well would deadlock. The size test keeps the subtraction from wrapping on lines shorter
  // than suffix.
  for (auto& line : Lines())
    if (line.size() >= suffix.size() && line.compare(line.size() - suffix.size(), suffix.size(), suffix) == 0)
      out.push_back(line);
  return out;
}

void TFakeLog::Clear() {
  std::lock_guard lock(FMutex);
  FLines.clear();
}

// ---------------------------------------------------------------------------

TFakeInputPin::TFakeInputPin(TFakeFilter* filter, TBCCritSec* lock, const wchar_t* name, GUID major)
    : TBCBaseInputPin(L"fake input", filter, lock, name), FOwner(filter), FMajor(major) {}

HRESULT TFakeInputPin::CheckMediaType(const AM_MEDIA_TYPE* mt) {
  if (FOwner->RefusesConnections()) return S_FALSE;
  return IsEqualGUID(FMajor, GUID_NULL) || IsEqualGUID(mt->majortype, FMajor) ? S_OK : S_FALSE;
}

HRESULT TFakeInputPin::CompleteConnect(IPin* pin) {
  // A scripted failure returns before the base class completes anything, and no extra pins appear.
  if (FAILED(FOwner->ConnectFailure())) return FOwner->ConnectFailure();
  const HRESULT hr = TBCBaseInputPin::CompleteConnect(pin);
  if (SUCCEEDED(hr)) FOwner->InputConnected();
  return hr;
}

TFakeOutputPin::TFakeOutputPin(TFakeFilter* filter, TBCCritSec* lock, const wchar_t* name, GUID major)
    : TBCBaseOutputPin(L"fake output", filter, lock, name), FMajor(major) {}

HRESULT TFakeOutputPin::CheckMediaType(const AM_MEDIA_TYPE* mt) {
  return IsEqualGUID(mt->majortype, FMajor) ? S_OK : S_FALSE;
}

HRESULT TFakeOutputPin::GetMediaType(int position, AM_MEDIA_TYPE* mt) {
  // Offers exactly one type, at position 0; later positions end the enumeration.
  if (position != 0) return VFW_S_NO_MORE_ITEMS;
  mt->majortype = FMajor;
  mt->subtype = GUID_NULL;
  mt->formattype = GUID_NULL;
  mt->bFixedSizeSamples = TRUE;
  mt->lSampleSize = 1;
  return S_OK;
}

HRESULT TFakeOutputPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) {
  // Asks for one 16-byte buffer with alignment 1 and no prefix. Only a larger buffer count is
  // taken from props: a wish for 4 buffers of 4096 bytes gives 4 of 16.
  ALLOCATOR_PROPERTIES want{1, 16, 1, 0};
  if (props && props->cBuffers > want.cBuffers) want.cBuffers = props->cBuffers;
  ALLOCATOR_PROPERTIES actual{};
  return allocator->SetProperties(&want, &actual);
}

// ---------------------------------------------------------------------------

TFakeFilter::TFakeFilter(const TFakeFilterDesc& desc, std::shared_ptr<TFakeLog> log, REFCLSID clsid)
    : TBCBaseFilter(L"fake filter", nullptr, nullptr, clsid), FDesc(desc), FLog(std::move(log)) {
  // Numbers run across inputs and outputs together, so a filter named Parser gets "Parser pin 0",
  // "Parser pin 1" and so on.
  int n = 0;
  for (const auto& p : FDesc.Pins) {
    const std::wstring name = Widen(FDesc.Name) + L" pin " + std::to_wstring(n++);
    if (p.Dir == PINDIR_INPUT)
      FPins.push_back(std::make_unique<TFakeInputPin>(this, FLock, name.c_str(), p.Major));
    else
      FPins.push_back(std::make_unique<TFakeOutputPin>(this, FLock, name.c_str(), p.Major));
  }
  FLog->Add(FDesc.Name + ":Create");
}

TFakeFilter::~TFakeFilter() { FLog->Add(FDesc.Name + ":Destroy"); }

HRESULT TFakeFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (FDesc.Clock && IsEqualGUID(riid, IID_IReferenceClock))
    return GetInterface(static_cast<IReferenceClock*>(this), ppv);
  // A renderer exposes IMediaSeeking too, so that its presented position can be asked for; unless
  // it is also a seeker, its duration and capabilities still answer E_NOTIMPL.
  if ((FDesc.Seeker || FDesc.Renderer) && IsEqualGUID(riid, IID_IMediaSeeking))
    return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
  if (FDesc.Audio && IsEqualGUID(riid, IID_IBasicAudio)) return GetInterface(static_cast<IBasicAudio*>(this), ppv);
  return TBCBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

int TFakeFilter::GetPinCount() {
  TBCAutoLock lock(*FLock);
  return static_cast<int>(FPins.size());
}

TBCBasePin* TFakeFilter::GetPin(int n) {
  TBCAutoLock lock(*FLock);
  return n >= 0 && n < static_cast<int>(FPins.size()) ? FPins[n].get() : nullptr;
}

void TFakeFilter::InputConnected() {
  TBCAutoLock lock(*FLock);
  // More pins than described means the extra ones were already added, so a reconnection does not
  // add them twice. With one described pin and two extra, the count is 3 after the first
  // connection and later calls return here. Numbering carries on from the existing pins.
  if (FDesc.PinsAfterConnect.empty() || FPins.size() > FDesc.Pins.size()) return;
  int n = static_cast<int>(FPins.size());
  for (const auto& p : FDesc.PinsAfterConnect) {
    const std::wstring name = Widen(FDesc.Name) + L" pin " + std::to_wstring(n++);
    FPins.push_back(std::make_unique<TFakeOutputPin>(this, FLock, name.c_str(), p.Major));
  }
}

HRESULT TFakeFilter::Stop() {
  FLog->Add(FDesc.Name + ":Stop");
  // Ends an unfinished pause, so a GetState call waiting on the event is released.
  FPauseDone.Set();
  return TBCBaseFilter::Stop();
}

HRESULT TFakeFilter::Pause() {
  FLog->Add(FDesc.Name + ":Pause");
  // Reset before the base class handles the pause, so a signal left from an earlier Run or Stop
  // cannot make this pause look complete.
  if (FDesc.SlowPause) FPauseDone.Reset();
  return TBCBaseFilter::Pause();
}

HRESULT TFakeFilter::Run(REFERENCE_TIME start) {
  FLog->Add(FDesc.Name + ":Run");
  FPauseDone.Set();
  return TBCBaseFilter::Run(start);
}

HRESULT TFakeFilter::GetState(DWORD timeoutMs, FILTER_STATE* state) {
  if (!state) return E_POINTER;
  *state = State();
  // The state is filled in even when the answer is intermediate. Only a paused filter waits, for
  // at most timeoutMs; other states answer at once.
  if (*state == State_Paused && !FPauseDone.Wait(timeoutMs)) return VFW_S_STATE_INTERMEDIATE;
  return S_OK;
}

HRESULT TFakeFilter::SetSyncSource(IReferenceClock* clock) {
  FLog->Add(FDesc.Name + (clock ? ":SetSyncSource" : ":SetSyncSource(null)"));
  return TBCBaseFilter::SetSyncSource(clock);
}

IReferenceClock* TFakeFilter::ClockSeen() const { return GetClock().Get(); }

// The cast to IBaseFilter comes first because the class has several bases: the event has to carry
// the address of that interface, which a direct reinterpret_cast of this would not guarantee.
void TFakeFilter::PostComplete() { NotifyEvent(EC_COMPLETE, S_OK, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this))); }

void TFakeFilter::CompletePause() { FPauseDone.Set(); }

HRESULT TFakeFilter::GetTime(REFERENCE_TIME* time) {
  if (!time) return E_POINTER;
  *time = FTime.load();
  return S_OK;
}

HRESULT TFakeFilter::GetCapabilities(DWORD* capabilities) {
  if (!capabilities) return E_POINTER;
  if (!FDesc.Seeker) return E_NOTIMPL;
  *capabilities = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards | AM_SEEKING_CanSeekBackwards |
                  AM_SEEKING_CanGetDuration | AM_SEEKING_CanGetStopPos;
  return S_OK;
}

HRESULT TFakeFilter::GetDuration(LONGLONG* duration) {
  if (!FDesc.Seeker) return E_NOTIMPL;
  *duration = FDesc.Duration;
  return S_OK;
}

HRESULT TFakeFilter::GetCurrentPosition(LONGLONG* current) {
  if (!current) return E_POINTER;
  // Depends on Renderer, not Seeker: a filter that is only a seeker reports no position. The value
  // is whatever SetPresented stored last, 0 at first.
  if (!FDesc.Renderer) return E_NOTIMPL;
  *current = FPresented.load();
  return S_OK;
}


HRESULT TFakeFilter::SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG*, DWORD) {
  if (!FDesc.Seeker) return E_NOTIMPL;
  // A call that leaves the current position alone is still logged, as "none". Absolute moves are
  // logged but not stored, relative ones are refused, and the stop arguments are ignored.
  if ((currentFlags & AM_SEEKING_PositioningBitsMask) == AM_SEEKING_NoPositioning) {
    FLog->Add(FDesc.Name + ":SetPositions none");
    return S_OK;
  }
  if ((currentFlags & AM_SEEKING_PositioningBitsMask) != AM_SEEKING_AbsolutePositioning) return E_INVALIDARG;
  FLog->Add(FDesc.Name + ":SetPositions " + std::to_string(*current / MILLISECONDS) + "ms");
  return S_OK;
}

HRESULT TFakeFilter::SetRate(double rate) {
  if (!FDesc.Seeker) return TMediaTimeSeeking::SetRate(rate);
  if (!media_time_seeking::IsPlayableRate(rate)) return E_INVALIDARG;
  // A stream prints 2.0 as "2", where std::to_string would give "2.000000"; tests compare these
  // log lines as text.
  std::ostringstream line;
  line << FDesc.Name << ":SetRate " << rate;
  FLog->Add(line.str());
  FRate = rate;
  return S_OK;
}

HRESULT TFakeFilter::GetRate(double* rate) {
  if (!FDesc.Seeker) return TMediaTimeSeeking::GetRate(rate);
  if (!rate) return E_POINTER;
  *rate = FRate;
  return S_OK;
}

HRESULT TFakeFilter::GetPositions(LONGLONG*, LONGLONG*) { return E_NOTIMPL; }
HRESULT TFakeFilter::GetAvailable(LONGLONG*, LONGLONG*) { return E_NOTIMPL; }

HRESULT TFakeFilter::put_Volume(LONG volume) {
  // Volume is in hundredths of a decibel, from -10000 (silence) to 0 (full). A value such as 1 is
  // refused and the stored volume stays as it was.
  if (volume < -10000 || volume > 0) return E_INVALIDARG;
  FVolume = volume;
  return S_OK;
}

HRESULT TFakeFilter::get_Volume(LONG* volume) {
  *volume = FVolume.load();
  return S_OK;
}

HRESULT TFakeFilter::put_Balance(LONG balance) {
  FBalance = balance;
  return S_OK;
}

HRESULT TFakeFilter::get_Balance(LONG* balance) {
  *balance = FBalance.load();
  return S_OK;
}

// ---------------------------------------------------------------------------

void RegisterFakeFilter(REFCLSID clsid, DWORD merit, std::vector<TRegFilterType> inputs, TFakeFilterDesc desc,
                        std::shared_ptr<TFakeLog> log) {
  const std::wstring name = Widen(desc.Name);
  // Every filter made under this clsid gets the same description and log, so lines from two
  // instances differ only by their order.
  RegisterFilter({clsid, name, merit, std::move(inputs)}, MakeClassFactory<TFakeFilter>(desc, log, CLSID{clsid}));
}

// Only the first field varies: 1 gives 0x5EED0001. Different numbers give different identifiers
// and the same number gives the same one again, so each registration in a test needs its own.
CLSID FakeClsid(std::uint32_t n) { return {0x5EED0000u + n, 0x4A11, 0x4B22, {0x93, 0x3C, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99}}; }
