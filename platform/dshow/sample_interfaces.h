// The interfaces that move data between pins: media samples and their
// side data, allocators, the push input pin (IMemInputPin) and the pull
// reader (IAsyncReader). Every method returns an HRESULT (or a count, where
// COM does) and never throws.
//
// Threads: interfaces say nothing of threads themselves; each implementation
// states in its header which threads call it and what it locks.
#pragma once

#include "platform/com/com.h"
#include "platform/dshow/types.h"

inline constexpr DWORD AM_GBF_PREVFRAMESKIPPED = 1;
inline constexpr DWORD AM_GBF_NOTASYNCPOINT = 2;
inline constexpr DWORD AM_GBF_NOWAIT = 4;

FLUVORA_INTERFACE(IMediaSample, 0x56A8689A, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
struct IMediaSample : IUnknown {
  static constexpr GUID IID = IID_IMediaSample;
  using Base = IUnknown;
  virtual HRESULT GetPointer(BYTE** buffer) = 0;
  virtual LONG GetSize() = 0;
  // VFW_E_SAMPLE_TIME_NOT_SET until SetTime gave a start; VFW_S_NO_STOP_TIME
  // when only a start was set (stop is then start + 1).
  virtual HRESULT GetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) = 0;
  // A null start clears the times.
  virtual HRESULT SetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) = 0;
  // S_OK when set, S_FALSE when not.
  virtual HRESULT IsSyncPoint() = 0;
  virtual HRESULT SetSyncPoint(BOOL sync) = 0;
  virtual HRESULT IsPreroll() = 0;
  virtual HRESULT SetPreroll(BOOL preroll) = 0;
  virtual LONG GetActualDataLength() = 0;
  // VFW_E_BUFFER_OVERFLOW past GetSize().
  virtual HRESULT SetActualDataLength(LONG length) = 0;
  // S_FALSE with *mt null when the type did not change.
  virtual HRESULT GetMediaType(AM_MEDIA_TYPE** mt) = 0;
  virtual HRESULT SetMediaType(AM_MEDIA_TYPE* mt) = 0;
  virtual HRESULT IsDiscontinuity() = 0;
  virtual HRESULT SetDiscontinuity(BOOL discontinuity) = 0;
  virtual HRESULT GetMediaTime(LONGLONG* start, LONGLONG* end) = 0;
  virtual HRESULT SetMediaTime(LONGLONG* start, LONGLONG* end) = 0;

 protected:
  ~IMediaSample() = default;
};

// Typed blobs that travel with a sample beside its bytes (e.g. a codec
// packet's side data), asked for with QueryInterface on the sample. Our own
// interface, not a published one. A blob belongs to the sample's current
// use: a pooled sample drops its blobs when it goes back to the pool.
// {101D5D5A-CE81-4C00-94BD-36EDF22675C6}
FLUVORA_INTERFACE(IMediaSideData, 0x101D5D5A, 0xCE81, 0x4C00, 0x94, 0xBD, 0x36, 0xED, 0xF2, 0x26, 0x75, 0xC6);
struct IMediaSideData : IUnknown {
  static constexpr GUID IID = IID_IMediaSideData;
  using Base = IUnknown;
  // Keeps a copy of size bytes as the blob of this type, replacing any
  // earlier one of the type (size 0 is an empty blob). E_POINTER for null
  // data with a size; E_OUTOFMEMORY.
  virtual HRESULT SetSideData(REFGUID type, const BYTE* data, ULONG size) = 0;
  // The blob of this type: *data points into the sample and stays valid
  // until the blob is replaced or the sample is released. VFW_E_NOT_FOUND
  // (with *data null and *size 0) when the sample has none of the type.
  virtual HRESULT GetSideData(REFGUID type, const BYTE** data, ULONG* size) = 0;

 protected:
  ~IMediaSideData() = default;
};

// A picture sample whose planes lie apart from each other (a decoder's own
// frame), asked for with QueryInterface. Our own interface, not a published
// one. The layout and size are those of the connection's media type; rows
// run top-down. GetPointer on such a sample still gives the whole picture
// in the type's layout, but may have to copy it there first: a consumer
// that reads planes asks for them instead.
// {40F3722E-2781-4CB4-BB75-B417A858B496}
FLUVORA_INTERFACE(IPicturePlanes, 0x40F3722E, 0x2781, 0x4CB4, 0xBB, 0x75, 0xB4, 0x17, 0xA8, 0x58, 0xB4, 0x96);
struct IPicturePlanes : IUnknown {
  static constexpr GUID IID = IID_IPicturePlanes;
  using Base = IUnknown;
  // The first row of each plane and its bytes per row: one plane for
  // RGB32, three (Y, U, V) for I420; the rest null and 0. Valid while the
  // sample is held.
  virtual HRESULT GetPlanes(const BYTE* planes[3], LONG strides[3]) = 0;

 protected:
  ~IPicturePlanes() = default;
};

FLUVORA_INTERFACE(IMemAllocator, 0x56A8689C, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
struct IMemAllocator : IUnknown {
  static constexpr GUID IID = IID_IMemAllocator;
  using Base = IUnknown;
  // VFW_E_ALREADY_COMMITTED while committed; VFW_E_BADALIGN for an alignment
  // that is not a power of two.
  virtual HRESULT SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) = 0;
  virtual HRESULT GetProperties(ALLOCATOR_PROPERTIES* props) = 0;
  virtual HRESULT Commit() = 0;
  // Samples still out stay valid until released; GetBuffer fails from now on.
  virtual HRESULT Decommit() = 0;
  // Blocks until a sample is free; VFW_E_NOT_COMMITTED once decommitted.
  virtual HRESULT GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* end, DWORD flags) = 0;
  virtual HRESULT ReleaseBuffer(IMediaSample* sample) = 0;

 protected:
  ~IMemAllocator() = default;
};

FLUVORA_INTERFACE(IMemInputPin, 0x56A8689D, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
struct IMemInputPin : IUnknown {
  static constexpr GUID IID = IID_IMemInputPin;
  using Base = IUnknown;
  virtual HRESULT GetAllocator(IMemAllocator** allocator) = 0;
  virtual HRESULT NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) = 0;
  virtual HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) = 0;
  virtual HRESULT Receive(IMediaSample* sample) = 0;
  virtual HRESULT ReceiveMultiple(IMediaSample** samples, LONG count, LONG* processed) = 0;
  // S_OK when Receive may block (the renderers'), S_FALSE otherwise.
  virtual HRESULT ReceiveCanBlock() = 0;

 protected:
  ~IMemInputPin() = default;
};

FLUVORA_INTERFACE(IAsyncReader, 0x56A868AA, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
// Pull access to a byte stream. A sample's times name its byte range:
// start = first byte x 10,000,000, stop = one past the last x 10,000,000.
struct IAsyncReader : IUnknown {
  static constexpr GUID IID = IID_IAsyncReader;
  using Base = IUnknown;
  virtual HRESULT RequestAllocator(IMemAllocator* preferred, ALLOCATOR_PROPERTIES* props, IMemAllocator** actual) = 0;
  virtual HRESULT Request(IMediaSample* sample, DWORD user) = 0;
  virtual HRESULT WaitForNext(DWORD timeoutMs, IMediaSample** sample, DWORD* user) = 0;
  virtual HRESULT SyncReadAligned(IMediaSample* sample) = 0;
  virtual HRESULT SyncRead(LONGLONG position, LONG length, BYTE* buffer) = 0;
  virtual HRESULT Length(LONGLONG* total, LONGLONG* available) = 0;
  virtual HRESULT BeginFlush() = 0;
  virtual HRESULT EndFlush() = 0;

 protected:
  ~IAsyncReader() = default;
};
