/*
 * The pin takes the reader before the base class judges the connection, and lets go of it when
 * that fails or the connection is broken.
 */
#include "tests/filter/fake_pull_sink.h"

TPullSinkPin::TPullSinkPin(TTestFilter* filter, bool asksForReader)
    : TBCBasePin(L"Pull sink pin", filter, filter->Lock(), L"In", PINDIR_INPUT), AsksForReader(asksForReader) {}

HRESULT TPullSinkPin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* mt) {
  if (AsksForReader && connector) (void)connector->QueryInterface(IID_IAsyncReader, FReader.PutVoid());
  const HRESULT hr = TBCBasePin::ReceiveConnection(connector, mt);
  if (FAILED(hr)) FReader.Reset();
  return hr;
}

HRESULT TPullSinkPin::CheckMediaType(const AM_MEDIA_TYPE* mt) {
  // A null or non-stream type is refused with S_FALSE, which is not a failure code.
  return mt && IsEqualGUID(mt->majortype, MEDIATYPE_Stream) ? S_OK : S_FALSE;
}

HRESULT TPullSinkPin::BreakConnect() {
  FReader.Reset();
  return TBCBasePin::BreakConnect();
}
