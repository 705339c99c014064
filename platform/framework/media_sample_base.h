// TBCMediaSampleBase: what every media sample of ours keeps besides its
// memory: the actual length, the times, the flags, a changed media type and
// the side data blobs, with the IMediaSample and IMediaSideData answers for
// them. TBCMediaSample (a buffer of an allocator's pool) derives from it
// with counting of its own; TBCOwnedSample adds the counting of a sample
// that owns its memory and goes with its last reference (a demuxed packet,
// a decoded frame).
//
// Threads: a sample is used by one thread at a time (handed over, never
// shared), so these fields take no lock; the derived classes' counts are
// atomic.
#pragma once

#include <atomic>
#include <utility>
#include <vector>

#include "platform/dshow/sample_interfaces.h"

class TBCMediaSampleBase : public IMediaSample, public IMediaSideData {
 public:
  TBCMediaSampleBase(const TBCMediaSampleBase&) = delete;
  TBCMediaSampleBase& operator=(const TBCMediaSampleBase&) = delete;

  // IUnknown: IMediaSample, IMediaSideData and IUnknown (the identity is
  // the IMediaSample); counting is the derived class's.
  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override = 0;
  ULONG Release() override = 0;

  // IMediaSample
  HRESULT GetPointer(BYTE** buffer) override;
  LONG GetSize() override;
  HRESULT GetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) override;
  HRESULT SetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) override;
  HRESULT IsSyncPoint() override;
  HRESULT SetSyncPoint(BOOL sync) override;
  HRESULT IsPreroll() override;
  HRESULT SetPreroll(BOOL preroll) override;
  LONG GetActualDataLength() override;
  HRESULT SetActualDataLength(LONG length) override;
  HRESULT GetMediaType(AM_MEDIA_TYPE** mt) override;
  // A copy is kept; null clears it.
  HRESULT SetMediaType(AM_MEDIA_TYPE* mt) override;
  HRESULT IsDiscontinuity() override;
  HRESULT SetDiscontinuity(BOOL discontinuity) override;
  // VFW_E_MEDIA_TIME_NOT_SET until set; a null start clears them.
  HRESULT GetMediaTime(LONGLONG* start, LONGLONG* end) override;
  HRESULT SetMediaTime(LONGLONG* start, LONGLONG* end) override;

  // IMediaSideData
  HRESULT SetSideData(REFGUID type, const BYTE* data, ULONG size) override;
  HRESULT GetSideData(REFGUID type, const BYTE** data, ULONG* size) override;

 protected:
  // buffer: size bytes that outlive the sample; the actual length starts
  // at size.
  TBCMediaSampleBase(BYTE* buffer, LONG size);
  ~TBCMediaSampleBase();

  // Back to the state of a fresh buffer.
  void ResetProperties();

 private:
  // One blob per type, in the order first set (a packet has a handful).
  using TSideData = std::vector<std::pair<GUID, std::vector<BYTE>>>;

  TSideData::iterator FindSideData(REFGUID type);

  BYTE* const FBuffer;
  const LONG FSize;
  LONG FActual;
  bool FTimeValid = false;
  bool FStopValid = false;
  REFERENCE_TIME FTimeStart = 0;
  REFERENCE_TIME FTimeEnd = 0;
  bool FMediaTimeValid = false;
  LONGLONG FMediaStart = 0;
  LONGLONG FMediaEnd = 0;
  bool FSyncPoint = false;
  bool FPreroll = false;
  bool FDiscontinuity = false;
  AM_MEDIA_TYPE* FMediaType = nullptr;  // CreateMediaType'd; null: unchanged
  TSideData FSideData;
};

// A sample that owns what its bytes live in and deletes itself with its
// last reference, on whichever thread drops it. Created with one
// reference for the creator.
class TBCOwnedSample : public TBCMediaSampleBase {
 public:
  ULONG AddRef() override;
  ULONG Release() override;

 protected:
  TBCOwnedSample(BYTE* buffer, LONG size) : TBCMediaSampleBase(buffer, size) {}
  virtual ~TBCOwnedSample() = default;

 private:
  std::atomic<ULONG> FRefCount{1};
};
