/*
 * Negotiates and holds one connection between two pins, and answers queries about it. Connect
 * picks candidate types and sends each through AttemptConnection, which calls the peer's
 * ReceiveConnection; both sides share CheckPeerAndType at the start and AbandonConnection for
 * cleanup, with the virtual hooks called in between. FConnected is the sole mark of being
 * connected, so it is set before the later steps and cleared whenever one fails. Segment values
 * sit apart under their own lock.
 */
#include "platform/framework/base_pin.h"

#include <algorithm>
#include <cwchar>

#include "platform/framework/base_filter.h"
#include "platform/framework/enum_media_types.h"

TBCBasePin::TBCBasePin(const wchar_t* objectName, TBCBaseFilter* filter, TBCCritSec* lock, const wchar_t* pinName,
                       PIN_DIRECTION dir)
    : TBCUnknown(objectName, nullptr), FFilter(filter), FLock(lock), FName(pinName ? pinName : L""), FDir(dir) {}

TBCBasePin::~TBCBasePin() = default;

HRESULT TBCBasePin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  // IUnknown is reachable through both interface bases; answering it through IPin every time gives
  // the one stable pointer that COM identity comparisons rely on.
  if (IsEqualGUID(riid, IID_IPin) || IsEqualGUID(riid, IID_IUnknown))
    return GetInterface(static_cast<IPin*>(this), ppv);
  if (IsEqualGUID(riid, IID_IQualityControl)) return GetInterface(static_cast<IQualityControl*>(this), ppv);
  return TBCUnknown::NonDelegatingQueryInterface(riid, ppv);
}

ULONG TBCBasePin::NonDelegatingAddRef() { return FFilter->AddRef(); }

ULONG TBCBasePin::NonDelegatingRelease() { return FFilter->Release(); }

bool TBCBasePin::IsStopped() const { return FFilter->IsStopped(); }

// ---------------------------------------------------------------------------
// Connection

HRESULT TBCBasePin::Connect(IPin* receive, const AM_MEDIA_TYPE* mt) {
  if (!receive) return E_POINTER;
  TBCAutoLock lock(*FLock);
  if (IsConnected()) return VFW_E_ALREADY_CONNECTED;
  if (!IsStopped()) return VFW_E_NOT_STOPPED;
  return AgreeMediaType(receive, mt);
}

HRESULT TBCBasePin::AgreeMediaType(IPin* receive, const AM_MEDIA_TYPE* mt) {
  // No enumeration takes place here, so the attempt's own error reaches the caller, including
  // VFW_E_TYPE_NOT_ACCEPTED, which the search below would turn into VFW_E_NO_ACCEPTABLE_TYPES.
  if (mt && IsMediaTypeFullySpecified(*mt)) return AttemptConnection(receive, mt);

  HRESULT result = VFW_E_NO_ACCEPTABLE_TYPES;
  for (IPin* source : {receive, static_cast<IPin*>(this)}) {
    TComPtr<IEnumMediaTypes> types;
    // A pin that cannot enumerate is passed over without affecting the result; the other pin's
    // list may still hold a usable type.
    if (FAILED(source->EnumMediaTypes(types.Put())) || !types) continue;
    const HRESULT hr = TryMediaTypes(receive, mt, types.Get());
    if (SUCCEEDED(hr)) return S_OK;
    if (hr != VFW_E_NO_ACCEPTABLE_TYPES) result = hr;
  }
  return result;
}

HRESULT TBCBasePin::TryMediaTypes(IPin* receive, const AM_MEDIA_TYPE* mt, IEnumMediaTypes* types) {
  // Example: if the first candidate is refused for its type, the second fails with
  // VFW_E_NO_TRANSPORT and the third is refused again, the result is VFW_E_NO_TRANSPORT, since
  // later refusals do not overwrite it.
  HRESULT result = VFW_E_NO_ACCEPTABLE_TYPES;
  types->Reset();
  for (;;) {
    AM_MEDIA_TYPE* candidate = nullptr;
    ULONG fetched = 0;
    if (types->Next(1, &candidate, &fetched) != S_OK || fetched != 1 || !candidate) {
      DeleteMediaType(candidate);
      return result;
    }
    // A candidate that does not match mt keeps this value and so counts as an ordinary type
    // refusal.
    HRESULT hr = VFW_E_TYPE_NOT_ACCEPTED;
    if (!mt || MediaTypeMatchesPartial(*candidate, *mt)) hr = AttemptConnection(receive, candidate);
    DeleteMediaType(candidate);
    if (SUCCEEDED(hr)) return S_OK;
    // A refused type says nothing about the connection; anything else does.
    if (hr != VFW_E_TYPE_NOT_ACCEPTED && hr != VFW_E_NO_ACCEPTABLE_TYPES) result = hr;
  }
}

HRESULT TBCBasePin::CheckPeerAndType(IPin* peer, const AM_MEDIA_TYPE* mt) {
  HRESULT hr = CheckConnect(peer);
  if (FAILED(hr)) {
    // CheckConnect may fail in an override after part of its setup is done, so the undo runs on
    // this path too. BreakConnect must therefore cope with a half-made connection.
    BreakConnect();
    return hr;
  }
  hr = CheckMediaType(mt);
  // Compared with S_OK rather than tested with FAILED because S_FALSE means refusal yet is a
  // success code. It is turned into VFW_E_TYPE_NOT_ACCEPTED so that callers testing FAILED see it.
  if (hr != S_OK) {
    BreakConnect();
    return SUCCEEDED(hr) ? VFW_E_TYPE_NOT_ACCEPTED : hr;
  }
  return S_OK;
}

void TBCBasePin::AbandonConnection() {
  BreakConnect();
  FConnected.Reset();
  FMediaType.Clear();
}

HRESULT TBCBasePin::AttemptConnection(IPin* receive, const AM_MEDIA_TYPE* mt) {
  HRESULT hr = CheckPeerAndType(receive, mt);
  if (FAILED(hr)) return hr;
  // Recorded before the peer is called, so this pin already counts as connected if the peer calls
  // back during ReceiveConnection.
  FConnected = TComPtr<IPin>(receive);
  hr = SetMediaType(mt);
  if (SUCCEEDED(hr)) {
    hr = receive->ReceiveConnection(this, mt);
    if (SUCCEEDED(hr)) {
      hr = CompleteConnect(receive);
      if (SUCCEEDED(hr)) return S_OK;
      // The peer has completed its side by now and would stay connected to a pin that has
      // forgotten it. If ReceiveConnection itself failed, there is nothing to disconnect.
      receive->Disconnect();
    }
  }
  // The cleanup result is not looked at; hr still holds the error of the step that failed.
  AbandonConnection();
  return hr;
}

HRESULT TBCBasePin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* mt) {
  if (!connector || !mt) return E_POINTER;
  TBCAutoLock lock(*FLock);
  // Tested in the opposite order to Connect: a connected pin on a running filter answers
  // VFW_E_NOT_STOPPED here but VFW_E_ALREADY_CONNECTED there.
  if (!IsStopped()) return VFW_E_NOT_STOPPED;
  if (IsConnected()) return VFW_E_ALREADY_CONNECTED;
  HRESULT hr = CheckPeerAndType(connector, mt);
  if (FAILED(hr)) return hr;
  FConnected = TComPtr<IPin>(connector);
  hr = SetMediaType(mt);
  if (SUCCEEDED(hr)) hr = CompleteConnect(connector);
  if (SUCCEEDED(hr)) return S_OK;
  AbandonConnection();
  return hr;
}

HRESULT TBCBasePin::Disconnect() {
  TBCAutoLock lock(*FLock);
  if (!IsStopped()) return VFW_E_NOT_STOPPED;
  if (!IsConnected()) return S_FALSE;
  const HRESULT hr = BreakConnect();
  // A subclass can veto the disconnection: peer and type are kept, and the pin still reports
  // itself connected.
  if (FAILED(hr)) return hr;
  FConnected.Reset();
  FMediaType.Clear();
  return S_OK;
}

HRESULT TBCBasePin::ConnectedTo(IPin** pin) {
  if (!pin) return E_POINTER;
  TBCAutoLock lock(*FLock);
  FConnected.CopyTo(pin);
  return FConnected ? S_OK : VFW_E_NOT_CONNECTED;
}

HRESULT TBCBasePin::ConnectionMediaType(AM_MEDIA_TYPE* mt) {
  if (!mt) return E_POINTER;
  TBCAutoLock lock(*FLock);
  if (!IsConnected()) {
    *mt = AM_MEDIA_TYPE{};
    return VFW_E_NOT_CONNECTED;
  }
  return CopyMediaType(mt, &FMediaType);
}

HRESULT TBCBasePin::QueryPinInfo(PIN_INFO* info) {
  if (!info) return E_POINTER;
  info->pFilter = FFilter;
  // The caller owns this reference and must release info->pFilter.
  FFilter->AddRef();
  info->dir = FDir;
  // Longer names are cut to fit the fixed array: with MAX_PIN_NAME at 128, a 200-character name
  // yields 127 characters plus the terminator.
  const std::size_t n = std::min<std::size_t>(FName.size(), MAX_PIN_NAME - 1);
  std::wmemcpy(info->achName, FName.data(), n);
  info->achName[n] = L'\0';
  return S_OK;
}

HRESULT TBCBasePin::QueryDirection(PIN_DIRECTION* dir) {
  if (!dir) return E_POINTER;
  *dir = FDir;
  return S_OK;
}

HRESULT TBCBasePin::QueryId(LPWSTR* id) {
  if (!id) return E_POINTER;
  // Unlike QueryPinInfo, the full name is returned. The extra element is the terminator, and the
  // caller frees the block with CoTaskMemFree.
  const std::size_t bytes = (FName.size() + 1) * sizeof(WCHAR);
  *id = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (!*id) return E_OUTOFMEMORY;
  std::wmemcpy(*id, FName.c_str(), FName.size() + 1);
  return S_OK;
}

HRESULT TBCBasePin::QueryAccept(const AM_MEDIA_TYPE* mt) {
  if (!mt) return E_POINTER;
  return CheckMediaType(mt) == S_OK ? S_OK : S_FALSE;
}

HRESULT TBCBasePin::EnumMediaTypes(IEnumMediaTypes** types) {
  if (!types) return E_POINTER;
  auto* e = new (std::nothrow) TBCEnumMediaTypes(this);
  if (!e) {
    *types = nullptr;
    return E_OUTOFMEMORY;
  }
  e->AddRef();
  *types = e;
  return S_OK;
}

HRESULT TBCBasePin::QueryInternalConnections(IPin**, ULONG*) { return E_NOTIMPL; }

HRESULT TBCBasePin::EndOfStream() { return S_OK; }

HRESULT TBCBasePin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  TMutexLock lock(FSegmentLock);
  FStart = start;
  FStop = stop;
  FRate = rate;
  return S_OK;
}

REFERENCE_TIME TBCBasePin::CurrentStartTime() const {
  TMutexLock lock(FSegmentLock);
  return FStart;
}

REFERENCE_TIME TBCBasePin::CurrentStopTime() const {
  TMutexLock lock(FSegmentLock);
  return FStop;
}

double TBCBasePin::CurrentRate() const {
  TMutexLock lock(FSegmentLock);
  return FRate;
}

HRESULT TBCBasePin::Notify(IBaseFilter* self, Quality q) {
  IQualityControl* sink = nullptr;
  {
    // The lock covers only the read of the pointer. The sink is called after it is released, so
    // its code does not run under the filter's lock on behalf of this call.
    TBCAutoLock lock(*FLock);
    sink = FQualitySink;
  }
  return sink ? sink->Notify(self, q) : E_NOTIMPL;
}

HRESULT TBCBasePin::SetSink(IQualityControl* sink) {
  TBCAutoLock lock(*FLock);
  FQualitySink = sink;
  return S_OK;
}

// ---------------------------------------------------------------------------
// Overridables

HRESULT TBCBasePin::GetMediaType(int, AM_MEDIA_TYPE*) { return VFW_S_NO_MORE_ITEMS; }

HRESULT TBCBasePin::SetMediaType(const AM_MEDIA_TYPE* mt) {
  if (!mt) return E_POINTER;
  // Copying first means a failed copy leaves the previous type intact, and mt may even refer to
  // FMediaType itself. The plain struct has no destructor, so the shallow assignment below hands
  // over its format block without a double free.
  AM_MEDIA_TYPE copy{};
  if (HRESULT hr = CopyMediaType(&copy, mt); FAILED(hr)) return hr;
  FMediaType.Clear();
  static_cast<AM_MEDIA_TYPE&>(FMediaType) = copy;  // FMediaType owns the copy now
  return S_OK;
}

HRESULT TBCBasePin::CheckConnect(IPin* pin) {
  PIN_DIRECTION peer = PINDIR_INPUT;
  const HRESULT hr = pin->QueryDirection(&peer);
  if (FAILED(hr)) return hr;
  return peer == FDir ? VFW_E_INVALID_DIRECTION : S_OK;
}

HRESULT TBCBasePin::BreakConnect() { return S_OK; }
HRESULT TBCBasePin::CompleteConnect(IPin*) { return S_OK; }
HRESULT TBCBasePin::Active() { return S_OK; }
HRESULT TBCBasePin::Inactive() { return S_OK; }
