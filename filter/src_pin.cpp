/*
 * Offers a byte stream to parsers through an output pin whose engine does the reading and
 * flushing. CheckConnect clears a flag, the peer's query for IAsyncReader sets it, and
 * CompleteConnect refuses a peer that never asked. BreakConnect clears it again.
 */
#include "filter/src_pin.h"

#include <array>

namespace {

const std::array<GUID, 8> kOfferedSubtypes = {
    MEDIASUBTYPE_NULL, MEDIASUBTYPE_MPEG1Audio, MEDIASUBTYPE_WAVE, MEDIATYPE_Midi,
    MEDIASUBTYPE_Avi,  MEDIASUBTYPE_AU,         MEDIASUBTYPE_AIFF, MEDIASUBTYPE_MPEG2_AUDIO,
};

}  // namespace

TCustomSrcPin::TCustomSrcPin(const wchar_t* objectName, TBCBaseFilter* filter, TBCCritSec* lock,
                             const wchar_t* pinName, IStream* stream, bool forwardOnly, LONGLONG length)
    : TBCBasePin(objectName, filter, lock, pinName, PINDIR_OUTPUT),
      FIO(new TAsyncIO(stream, forwardOnly, length)) {}

TCustomSrcPin::~TCustomSrcPin() = default;

HRESULT TCustomSrcPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (IsEqualGUID(riid, IID_IAsyncReader)) {
    // Recorded before the null check, so a query with null ppv counts too.
    FQueriedForReader = true;
    if (!ppv) return E_POINTER;
    // The view counts on the engine, so a reader can outlive this pin.
    return GetInterface(FIO->ReaderView(), ppv);
  }
  return TBCBasePin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT TCustomSrcPin::BeginFlush() { return FIO->BeginFlush(); }

HRESULT TCustomSrcPin::EndFlush() { return FIO->EndFlush(); }

HRESULT TCustomSrcPin::CheckMediaType(const AM_MEDIA_TYPE* mt) {
  // S_FALSE passes SUCCEEDED too, so a caller must compare with S_OK.
  return mt && IsEqualGUID(mt->majortype, MEDIATYPE_Stream) ? S_OK : S_FALSE;
}

HRESULT TCustomSrcPin::CheckConnect(IPin* pin) {
  FQueriedForReader = false;
  return TBCBasePin::CheckConnect(pin);
}

HRESULT TCustomSrcPin::BreakConnect() {
  FQueriedForReader = false;
  return TBCBasePin::BreakConnect();
}

HRESULT TCustomSrcPin::CompleteConnect(IPin* receivePin) {
  if (!FQueriedForReader) return VFW_E_NO_TRANSPORT;
  return TBCBasePin::CompleteConnect(receivePin);
}

HRESULT TCustomSrcPin::GetMediaType(int position, AM_MEDIA_TYPE* mt) {
  if (!mt) return E_POINTER;
  // Position 8 still gets this major type, with VFW_S_NO_MORE_ITEMS, a success code.
  mt->majortype = MEDIATYPE_Stream;
  if (position < 0 || position >= static_cast<int>(kOfferedSubtypes.size())) return VFW_S_NO_MORE_ITEMS;
  mt->subtype = kOfferedSubtypes[static_cast<std::size_t>(position)];
  return S_OK;
}
