/*
 * Gives tests a filter, pins, a graph and a clock whose answers the test sets and whose traffic it
 * can read back. Test media types carry one letter in their subtype; the logs, the scripted pin
 * and the input pin read it back through TestTypeTag. Where a pin hook both logs and answers, it
 * logs first, then uses its script or the base class, so the log shows the order in which the
 * hooks ran. Negotiated sizes and received samples go into plain vectors, while the event list
 * sits behind a mutex with a condition variable for waiters.
 */
#include "dshow_test_pins.h"

#include <algorithm>
#include <chrono>

// The letter lands in the low byte of Data1: 'V' (0x56) gives 0x7E570056. It must be plain ASCII,
// since a negative char would be sign-extended and change the upper bytes that TestTypeTag
// matches.
TMediaType MakeTestType(const GUID& major, char letter) {
  TMediaType mt;
  mt.majortype = major;
  mt.subtype = GUID{0x7E570000u + static_cast<std::uint32_t>(letter), 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};
  mt.bFixedSizeSamples = TRUE;
  mt.lSampleSize = 1;
  return mt;
}

// Compares just the upper three bytes of Data1 and ignores the major type. "null" is longer than
// one character, which lets callers reject a null type by testing the tag's size.
std::string TestTypeTag(const AM_MEDIA_TYPE* mt) {
  if (!mt) return "null";
  const std::uint32_t d1 = mt->subtype.Data1;
  if ((d1 & 0xFFFFFF00u) != 0x7E570000u) return "?";
  return std::string(1, static_cast<char>(d1 & 0xFF));
}

// ---------------------------------------------------------------------------

TTestFilter::TTestFilter(bool* destroyed, ULONG miscFlags, TBCCritSec* ownedLock)
    : TBCBaseFilter(L"test filter", nullptr, ownedLock, GUID{0x7E57F117, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}},
                    ownedLock != nullptr),
      FDestroyed(destroyed),
      FMiscFlags(miscFlags) {}

TTestFilter::~TTestFilter() {
  // The pins were built with this filter and its lock, so they go while both still exist. Clearing
  // them here also means that the flag, once true, covers the pins too.
  FPins.clear();
  if (FDestroyed) *FDestroyed = true;
}

void TTestFilter::DisconnectPins() {
  // DirectShow pins may be disconnected only while their filter is stopped, so Stop has to come
  // first.
  Stop();
  for (auto& pin : FPins) pin->Disconnect();
}

// The pointer is borrowed: the filter keeps ownership. An index outside 0 to count - 1 yields
// null.
TBCBasePin* TTestFilter::GetPin(int n) {
  return n >= 0 && n < GetPinCount() ? FPins[static_cast<std::size_t>(n)].get() : nullptr;
}

// ---------------------------------------------------------------------------

TScriptedPin::TScriptedPin(TTestFilter* filter, const wchar_t* name, PIN_DIRECTION dir, TCallLog* log,
                           TPinScript script)
    : TBCBasePin(L"scripted pin", filter, filter->Lock(), name, dir),
      Script(std::move(script)),
      FLog(log),
      FTag(dir == PINDIR_OUTPUT ? "out" : "in") {}

// Produces lines such as "in.CheckMediaType V". A null type adds no tag, and a null log turns
// recording off.
void TScriptedPin::Log(const std::string& what, const AM_MEDIA_TYPE* mt) {
  if (FLog) FLog->push_back(FTag + "." + what + (mt ? " " + TestTypeTag(mt) : ""));
}

HRESULT TScriptedPin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* mt) {
  // Logged before the base runs, so lines from hooks it calls come after this one.
  Log("ReceiveConnection", mt);
  return TBCBasePin::ReceiveConnection(connector, mt);
}

HRESULT TScriptedPin::Disconnect() {
  Log("Disconnect");
  return TBCBasePin::Disconnect();
}

HRESULT TScriptedPin::CheckMediaType(const AM_MEDIA_TYPE* mt) {
  Log("CheckMediaType", mt);
  const std::string tag = TestTypeTag(mt);
  // An empty Accepts refuses every type here, whereas TTestInputPin takes an empty list as all
  // video.
  const bool ok = tag.size() == 1 && std::find(Script.Accepts.begin(), Script.Accepts.end(), tag[0]) != Script.Accepts.end();
  return ok ? S_OK : S_FALSE;
}

// With two offers and OfferStopsAt = 1, position 0 gets the first offer, 1 gets S_FALSE although
// an offer exists, and 2 gets VFW_S_NO_MORE_ITEMS.
HRESULT TScriptedPin::GetMediaType(int position, AM_MEDIA_TYPE* mt) {
  // A shallow copy taken before anything is changed; its pointers are not owned and may be stale
  // later.
  Records.push_back(*mt);
  if (position == Script.OfferStopsAt) return S_FALSE;
  if (position < 0 || position >= static_cast<int>(Script.Offers.size())) return VFW_S_NO_MORE_ITEMS;
  // CopyMediaType overwrites the target without freeing it, so a format block already there would
  // leak.
  FreeMediaType(*mt);
  return CopyMediaType(mt, &Script.Offers[static_cast<std::size_t>(position)]);
}

HRESULT TScriptedPin::SetMediaType(const AM_MEDIA_TYPE* mt) {
  Log("SetMediaType", mt);
  return TBCBasePin::SetMediaType(mt);
}

HRESULT TScriptedPin::CheckConnect(IPin* pin) {
  Log("CheckConnect");
  return TBCBasePin::CheckConnect(pin);
}

HRESULT TScriptedPin::BreakConnect() {
  Log("BreakConnect");
  return TBCBasePin::BreakConnect();
}

HRESULT TScriptedPin::CompleteConnect(IPin* pin) {
  Log("CompleteConnect");
  // The count runs on across reconnections. With one scripted result, the first call returns it
  // without reaching the base, and later calls go to the base.
  const std::size_t call = FCompleteCalls++;
  if (call < Script.CompleteConnectResults.size()) return Script.CompleteConnectResults[call];
  return TBCBasePin::CompleteConnect(pin);
}

HRESULT TScriptedPin::Active() {
  Log("Active");
  return Script.ActiveResult;
}

HRESULT TScriptedPin::Inactive() {
  Log("Inactive");
  return S_OK;
}

// ---------------------------------------------------------------------------

TTestOutputPin::TTestOutputPin(TTestFilter* filter, ALLOCATOR_PROPERTIES want)
    : TBCBaseOutputPin(L"test output", filter, filter->Lock(), L"Out"), Want(want) {}

HRESULT TTestOutputPin::CheckMediaType(const AM_MEDIA_TYPE* mt) {
  return IsEqualGUID(mt->majortype, MEDIATYPE_Video) ? S_OK : S_FALSE;
}

HRESULT TTestOutputPin::GetMediaType(int position, AM_MEDIA_TYPE* mt) {
  if (position != 0) return VFW_S_NO_MORE_ITEMS;
  const TMediaType offer = MakeTestType(MEDIATYPE_Video, 'V');
  return CopyMediaType(mt, &offer);
}

// The request takes the larger of both sides for alignment, prefix and buffer count: Want 2
// buffers against 4 asked gives 4. The buffer size comes from Want alone.
HRESULT TTestOutputPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) {
  // Recorded before merging, so the test sees the figures exactly as they were handed in.
  SizeRequests.push_back(*props);
  SizedAllocators.push_back(allocator);
  ALLOCATOR_PROPERTIES request = Want;
  request.cbAlign = std::max(Want.cbAlign, props->cbAlign);
  request.cbPrefix = std::max(Want.cbPrefix, props->cbPrefix);
  request.cBuffers = std::max(Want.cBuffers, props->cBuffers);
  ALLOCATOR_PROPERTIES actual{};
  return allocator->SetProperties(&request, &actual);
}

// ---------------------------------------------------------------------------

TTestInputPin::TTestInputPin(TTestFilter* filter) : TBCBaseInputPin(L"test input", filter, filter->Lock(), L"In") {}

HRESULT TTestInputPin::CheckMediaType(const AM_MEDIA_TYPE* mt) {
  if (!IsEqualGUID(mt->majortype, MEDIATYPE_Video)) return S_FALSE;
  if (Accepts.empty()) return S_OK;
  const std::string tag = TestTypeTag(mt);
  return tag.size() == 1 && std::find(Accepts.begin(), Accepts.end(), tag[0]) != Accepts.end() ? S_OK : S_FALSE;
}

HRESULT TTestInputPin::GetAllocator(IMemAllocator** allocator) {
  if (RefuseAllocator) {
    *allocator = nullptr;
    return E_NOTIMPL;
  }
  return TBCBaseInputPin::GetAllocator(allocator);
}

HRESULT TTestInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) {
  if (!HasRequirements) return TBCBaseInputPin::GetAllocatorRequirements(props);
  *props = Requirements;
  return S_OK;
}

HRESULT TTestInputPin::Receive(IMediaSample* sample) {
  const HRESULT hr = TBCBaseInputPin::Receive(sample);
  // S_FALSE is a success code but means the sample was not taken, so anything other than S_OK goes
  // back unrecorded.
  if (hr != S_OK) return hr;
  TReceivedSample got;
  BYTE* p = nullptr;
  sample->GetPointer(&p);
  // The bytes are copied because the sample's buffer can be reused once the caller releases it.
  got.Data.assign(p, p + sample->GetActualDataLength());
  // The result is kept because GetTime can also report that there is no time, or no stop time.
  got.TimeResult = sample->GetTime(&got.Start, &got.Stop);
  got.Discontinuity = sample->IsDiscontinuity() == S_OK;
  Received.push_back(std::move(got));
  return S_OK;
}

HRESULT TTestInputPin::EndOfStream() {
  const HRESULT hr = TBCBaseInputPin::EndOfStream();
  EndOfStreamResults.push_back(hr);
  return hr;
}

HRESULT TEventGraph::Notify(LONG code, LONG_PTR param1, LONG_PTR param2) {
  {
    std::lock_guard lock(FMutex);
    FEvents.push_back({code, param1, param2});
  }
  // Notifying after the mutex is released lets a woken waiter take it at once. All are woken,
  // since they may wait for different codes.
  FPosted.notify_all();
  return S_OK;
}

// Counts the whole history, so events posted before the call matter: with two already there, count
// 2 returns at once and count 3 waits. A timeout gives false.
bool TEventGraph::WaitFor(LONG code, int timeoutMs, int count) {
  std::unique_lock lock(FMutex);
  return FPosted.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
    int n = 0;
    for (const auto& e : FEvents) n += e.Code == code;
    return n >= count;
  });
}

int TEventGraph::Count(LONG code) {
  std::lock_guard lock(FMutex);
  int n = 0;
  for (const auto& e : FEvents) n += e.Code == code;
  return n;
}

std::vector<TEventGraph::TEvent> TEventGraph::Events() {
  std::lock_guard lock(FMutex);
  return FEvents;
}

HRESULT TStepClock::GetTime(REFERENCE_TIME* time) {
  if (!time) return E_POINTER;
  *time = FNow.load();
  return S_OK;
}
