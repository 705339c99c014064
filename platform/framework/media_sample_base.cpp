/*
 * Holds the state that travels with a media buffer and answers IMediaSample and IMediaSideData
 * from it. Setters store values beside validity flags which the getters check first, so a cleared
 * time reads as not set instead of as a stale number. The media type and side data are copies
 * owned by the sample, and ResetProperties drops them with the flags so that a buffer can be used
 * again. TBCOwnedSample adds a count that deletes the object at zero.
 */
#include "platform/framework/media_sample_base.h"

#include <algorithm>
#include <new>

#include "platform/dshow/media_type.h"

TBCMediaSampleBase::TBCMediaSampleBase(BYTE* buffer, LONG size) : FBuffer(buffer), FSize(size), FActual(size) {}

TBCMediaSampleBase::~TBCMediaSampleBase() { DeleteMediaType(FMediaType); }

HRESULT TBCMediaSampleBase::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  // COM compares IUnknown pointers to tell objects apart, so both ids have to give the same base
  // pointer each time.
  if (IsEqualGUID(riid, IID_IMediaSample) || IsEqualGUID(riid, IID_IUnknown)) {
    *ppv = static_cast<IMediaSample*>(this);
    AddRef();
    return S_OK;
  }
  if (IsEqualGUID(riid, IID_IMediaSideData)) {
    *ppv = static_cast<IMediaSideData*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

// Resets only what describes the data; the bytes in the buffer keep their old contents.
void TBCMediaSampleBase::ResetProperties() {
  FActual = FSize;
  FTimeValid = FStopValid = false;
  FTimeStart = FTimeEnd = 0;
  FMediaTimeValid = false;
  FMediaStart = FMediaEnd = 0;
  FSyncPoint = FPreroll = FDiscontinuity = false;
  DeleteMediaType(FMediaType);
  FMediaType = nullptr;
  FSideData.clear();
}

HRESULT TBCMediaSampleBase::GetPointer(BYTE** buffer) {
  if (!buffer) return E_POINTER;
  *buffer = FBuffer;
  return S_OK;
}

LONG TBCMediaSampleBase::GetSize() { return FSize; }

HRESULT TBCMediaSampleBase::GetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) {
  if (!start || !stop) return E_POINTER;
  if (!FTimeValid) return VFW_E_SAMPLE_TIME_NOT_SET;
  *start = FTimeStart;
  // Without a stop time the caller still gets a non-empty interval: a start of 500 comes back as
  // 500 to 501 with a success code that tells the two cases apart.
  if (FStopValid) {
    *stop = FTimeEnd;
    return S_OK;
  }
  *stop = FTimeStart + 1;
  return VFW_S_NO_STOP_TIME;
}

HRESULT TBCMediaSampleBase::SetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) {
  // A null start clears both times, whatever stop holds.
  if (!start) {
    FTimeValid = FStopValid = false;
    return S_OK;
  }
  FTimeValid = true;
  FTimeStart = *start;
  FStopValid = stop != nullptr;
  FTimeEnd = stop ? *stop : 0;
  return S_OK;
}

HRESULT TBCMediaSampleBase::IsSyncPoint() { return FSyncPoint ? S_OK : S_FALSE; }
HRESULT TBCMediaSampleBase::SetSyncPoint(BOOL sync) {
  FSyncPoint = sync != FALSE;
  return S_OK;
}
HRESULT TBCMediaSampleBase::IsPreroll() { return FPreroll ? S_OK : S_FALSE; }
HRESULT TBCMediaSampleBase::SetPreroll(BOOL preroll) {
  FPreroll = preroll != FALSE;
  return S_OK;
}
HRESULT TBCMediaSampleBase::IsDiscontinuity() { return FDiscontinuity ? S_OK : S_FALSE; }
HRESULT TBCMediaSampleBase::SetDiscontinuity(BOOL discontinuity) {
  FDiscontinuity = discontinuity != FALSE;
  return S_OK;
}

LONG TBCMediaSampleBase::GetActualDataLength() { return FActual; }

HRESULT TBCMediaSampleBase::SetActualDataLength(LONG length) {
  if (length < 0 || length > FSize) return VFW_E_BUFFER_OVERFLOW;
  FActual = length;
  return S_OK;
}

HRESULT TBCMediaSampleBase::GetMediaType(AM_MEDIA_TYPE** mt) {
  if (!mt) return E_POINTER;
  *mt = nullptr;
  // S_FALSE with a null type means no format change; otherwise the caller gets its own copy to
  // free.
  if (!FMediaType) return S_FALSE;
  *mt = CreateMediaType(FMediaType);
  return *mt ? S_OK : E_OUTOFMEMORY;
}

HRESULT TBCMediaSampleBase::SetMediaType(AM_MEDIA_TYPE* mt) {
  AM_MEDIA_TYPE* copy = nullptr;
  // Copied before the old type is freed, so running out of memory leaves the sample unchanged.
  if (mt && !(copy = CreateMediaType(mt))) return E_OUTOFMEMORY;
  DeleteMediaType(FMediaType);
  FMediaType = copy;
  return S_OK;
}

HRESULT TBCMediaSampleBase::GetMediaTime(LONGLONG* start, LONGLONG* end) {
  if (!start || !end) return E_POINTER;
  if (!FMediaTimeValid) return VFW_E_MEDIA_TIME_NOT_SET;
  *start = FMediaStart;
  *end = FMediaEnd;
  return S_OK;
}

HRESULT TBCMediaSampleBase::SetMediaTime(LONGLONG* start, LONGLONG* end) {
  if (!start) {
    FMediaTimeValid = false;
    return S_OK;
  }
  // Refused before any field changes, so start and end stay a matching pair.
  if (!end) return E_POINTER;
  FMediaTimeValid = true;
  FMediaStart = *start;
  FMediaEnd = *end;
  return S_OK;
}

auto TBCMediaSampleBase::FindSideData(REFGUID type) -> TSideData::iterator {
  return std::find_if(FSideData.begin(), FSideData.end(),
                      [&type](const auto& blob) { return IsEqualGUID(blob.first, type); });
}

HRESULT TBCMediaSampleBase::SetSideData(REFGUID type, const BYTE* data, ULONG size) {
  if (!data && size > 0) return E_POINTER;
  try {
    // The bytes are copied before the list is touched, so a failed allocation keeps an existing
    // blob of this type.
    std::vector<BYTE> copy = size > 0 ? std::vector<BYTE>(data, data + size) : std::vector<BYTE>();
    if (auto same = FindSideData(type); same != FSideData.end())
      same->second = std::move(copy);
    else
      FSideData.emplace_back(type, std::move(copy));
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

// The pointer handed out refers to the sample's own storage and holds until this type is set again
// or the sample is reset or destroyed.
HRESULT TBCMediaSampleBase::GetSideData(REFGUID type, const BYTE** data, ULONG* size) {
  if (!data || !size) return E_POINTER;
  *data = nullptr;
  *size = 0;
  const auto same = FindSideData(type);
  if (same == FSideData.end()) return VFW_E_NOT_FOUND;
  *data = same->second.data();
  *size = static_cast<ULONG>(same->second.size());
  return S_OK;
}

ULONG TBCOwnedSample::AddRef() { return FRefCount.fetch_add(1, std::memory_order_relaxed) + 1; }

ULONG TBCOwnedSample::Release() {
  // The release half publishes this thread's writes and the acquire half lets the deleting thread
  // see those of the others.
  const ULONG left = FRefCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) delete this;
  return left;
}
