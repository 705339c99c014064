/*
 * Ends a stream by counting its samples and dropping them. The one input pin decides which formats
 * connect and receives the data, then reports each accepted sample's size to the filter, which
 * keeps the totals for GetStatistics. RegisterNullRenderer makes the filter available to the graph
 * under a given subtype.
 */
#include "player/null_renderer.h"

#include "platform/com/class_registry.h"
#include "platform/dshow/event_codes.h"
#include "platform/framework/filter_registry.h"

TNullRendererPin::TNullRendererPin(TNullRenderer* renderer, TBCCritSec* lock)
    : TBCBaseInputPin(L"null renderer input", renderer, lock, L"In"), FRenderer(renderer) {}

// I420 is taken for video only; audio must match the renderer's own subtype. S_FALSE is the
// refusal. The types listed in RegisterNullRenderer are the same three, so change both together.
HRESULT TNullRendererPin::CheckMediaType(const AM_MEDIA_TYPE* mt) {
  const bool video = IsEqualGUID(mt->majortype, MEDIATYPE_Video);
  const bool major = video || IsEqualGUID(mt->majortype, MEDIATYPE_Audio);
  if (video && IsEqualGUID(mt->subtype, MEDIASUBTYPE_I420)) return S_OK;
  return major && IsEqualGUID(mt->subtype, FRenderer->Subtype()) ? S_OK : S_FALSE;
}

// The base class judges the sample first, and a result other than S_OK goes back upstream
// uncounted. No reference to the sample is kept.
HRESULT TNullRendererPin::Receive(IMediaSample* sample) {
  const HRESULT hr = TBCBaseInputPin::Receive(sample);
  if (hr != S_OK) return hr;
  FRenderer->Count(sample->GetActualDataLength());
  return S_OK;
}

HRESULT TNullRendererPin::EndOfStream() {
  const HRESULT hr = TBCBaseInputPin::EndOfStream();
  if (hr != S_OK) return hr;
  // The cast to IBaseFilter comes first because the filter has several bases, and the event must
  // carry that interface's own address.
  return FRenderer->NotifyEvent(EC_COMPLETE, S_OK, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(FRenderer)));
}

TNullRenderer::TNullRenderer(REFGUID subtype)
    : TBCBaseFilter(L"null renderer", nullptr, nullptr, CLSID_NullRenderer), FSubtype(subtype) {
  FPin = new TNullRendererPin(this, FLock);
}

TNullRenderer::~TNullRenderer() { delete FPin; }

TBCBasePin* TNullRenderer::GetPin(int n) { return n == 0 ? FPin : nullptr; }

HRESULT TNullRenderer::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (IsEqualGUID(riid, IID_INullRendererStatistics))
    return GetInterface(static_cast<INullRendererStatistics*>(this), ppv);
  return TBCBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

// Either pointer may be null. The counters are loaded one after the other, so during streaming the
// two may be a sample apart.
HRESULT TNullRenderer::GetStatistics(LONGLONG* samples, LONGLONG* bytes) {
  if (samples) *samples = FSamples.load();
  if (bytes) *bytes = FBytes.load();
  return S_OK;
}

// Relaxed order is enough, as no other data is published through these counters.
void TNullRenderer::Count(LONG bytes) {
  FSamples.fetch_add(1, std::memory_order_relaxed);
  FBytes.fetch_add(bytes, std::memory_order_relaxed);
}

void RegisterNullRenderer(REFGUID subtype, REFCLSID clsid) {
  RegisterFilter({clsid, L"Null Renderer", MERIT_PREFERRED + 0x100000,
                  {{MEDIATYPE_Video, subtype}, {MEDIATYPE_Audio, subtype}, {MEDIATYPE_Video, MEDIASUBTYPE_I420}}},
                 MakeClassFactory<TNullRenderer>(GUID{subtype}));
}
