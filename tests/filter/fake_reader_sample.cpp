/*
 * Sample times stand for byte positions here, and GetTime reports them only once SetByteRange or
 * SetTime has marked them as set.
 */
#include "tests/filter/fake_reader_sample.h"

TFakeReaderSample::TFakeReaderSample(LONG size, BYTE fill) : FData(static_cast<std::size_t>(size), fill) {}

void TFakeReaderSample::SetByteRange(LONGLONG first, LONGLONG end) {
  FTimeSet = true;
  // With UNITS at 10,000,000, bytes 2 to 5 become the times 20,000,000 and 50,000,000.
  FStart = first * UNITS;
  FStop = end * UNITS;
}

HRESULT TFakeReaderSample::GetPointer(BYTE** buffer) {
  if (FAILED(FPointerFailure)) return FPointerFailure;
  *buffer = FData.data();
  return S_OK;
}

HRESULT TFakeReaderSample::GetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) {
  if (!FTimeSet) return VFW_E_SAMPLE_TIME_NOT_SET;
  *start = FStart;
  *stop = FStop;
  return S_OK;
}

HRESULT TFakeReaderSample::SetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) {
  ++FSetTimeCalls;
  // A null start unsets the times, so GetTime fails from then on even if a stop was given.
  FTimeSet = start != nullptr;
  if (start) FStart = *start;
  if (stop) FStop = *stop;
  return S_OK;
}

HRESULT TFakeReaderSample::SetActualDataLength(LONG length) {
  if (length > GetSize()) return VFW_E_BUFFER_OVERFLOW;
  FActual = length;
  return S_OK;
}

HRESULT TFakeReaderSample::GetMediaType(AM_MEDIA_TYPE** mt) {
  *mt = nullptr;
  return S_FALSE;
}
