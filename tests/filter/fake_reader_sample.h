// TFakeReaderSample: a media sample for the reader's tests that owns its
// buffer, counts SetTime calls and can be told to fail GetPointer; its
// actual data length starts at a marker so a test can see nobody set it.
//
// Threads: used by one thread at a time (handed to the reader and back);
// only its reference count is atomic.
#pragma once

#include <vector>

#include "platform/com/com.h"
#include "platform/dshow/dshow.h"

class TFakeReaderSample final : public TInterfacedObject<IMediaSample> {
 public:
  static constexpr LONG kUntouchedLength = -12345;

  explicit TFakeReaderSample(LONG size, BYTE fill = 0xEE);
  // Times as byte offsets x 10,000,000 (sets both).
  void SetByteRange(LONGLONG first, LONGLONG end);
  void FailGetPointer(HRESULT hr) { FPointerFailure = hr; }
  int SetTimeCalls() const { return FSetTimeCalls; }
  REFERENCE_TIME Start() const { return FStart; }
  REFERENCE_TIME Stop() const { return FStop; }
  std::vector<BYTE>& Data() { return FData; }

  HRESULT GetPointer(BYTE** buffer) override;
  LONG GetSize() override { return static_cast<LONG>(FData.size()); }
  HRESULT GetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) override;
  HRESULT SetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) override;
  HRESULT IsSyncPoint() override { return S_FALSE; }
  HRESULT SetSyncPoint(BOOL) override { return S_OK; }
  HRESULT IsPreroll() override { return S_FALSE; }
  HRESULT SetPreroll(BOOL) override { return S_OK; }
  LONG GetActualDataLength() override { return FActual; }
  HRESULT SetActualDataLength(LONG length) override;
  HRESULT GetMediaType(AM_MEDIA_TYPE** mt) override;
  HRESULT SetMediaType(AM_MEDIA_TYPE*) override { return S_OK; }
  HRESULT IsDiscontinuity() override { return S_FALSE; }
  HRESULT SetDiscontinuity(BOOL) override { return S_OK; }
  HRESULT GetMediaTime(LONGLONG*, LONGLONG*) override { return VFW_E_MEDIA_TIME_NOT_SET; }
  HRESULT SetMediaTime(LONGLONG*, LONGLONG*) override { return S_OK; }

 private:
  std::vector<BYTE> FData;
  bool FTimeSet = false;
  REFERENCE_TIME FStart = 0;
  REFERENCE_TIME FStop = 0;
  int FSetTimeCalls = 0;
  HRESULT FPointerFailure = S_OK;
  LONG FActual = kUntouchedLength;
};
