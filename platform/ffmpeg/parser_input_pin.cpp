/*
 * Lets a connection stand only if the parser can open a demuxer on the peer's IAsyncReader, and
 * closes that demuxer before the base class breaks the connection.
 */
#include "platform/ffmpeg/parser_input_pin.h"

#include "platform/dshow/errors.h"
#include "platform/dshow/uuids.h"
#include "platform/ffmpeg/ffmpeg_parser.h"

TParserInputPin::TParserInputPin(TFFmpegParser* parser, TBCCritSec* lock)
    : TBCBasePin(L"Parser input pin", parser, lock, L"Input", PINDIR_INPUT), FParser(parser) {}

HRESULT TParserInputPin::CheckMediaType(const AM_MEDIA_TYPE* mt) {
  if (!mt) return E_POINTER;
  return IsEqualGUID(mt->majortype, MEDIATYPE_Stream) ? S_OK : S_FALSE;
}

HRESULT TParserInputPin::CompleteConnect(IPin* receivePin) {
  HRESULT hr = TBCBasePin::CompleteConnect(receivePin);
  if (FAILED(hr)) return hr;
  TComPtr<IAsyncReader> reader;
  if (FAILED(receivePin->QueryInterface(IID_IAsyncReader, reader.PutVoid())) || !reader)
    return VFW_E_NO_TRANSPORT;
  TComPtr<IUnknown> identity;
  reader->QueryInterface(IID_IUnknown, identity.PutVoid());
  // COM gives an object one IUnknown pointer, so equal pointers mean the same reader; the
  // reference held in FRefusedReader keeps that address from being reused by a new one.
  if (identity && identity == FRefusedReader) return FRefusal;
  hr = FParser->OpenDemuxer(reader.Get());
  FRefusedReader = FAILED(hr) ? identity : TComPtr<IUnknown>();
  FRefusal = hr;
  return hr;
}

HRESULT TParserInputPin::BreakConnect() {
  FParser->CloseDemuxer();
  return TBCBasePin::BreakConnect();
}
