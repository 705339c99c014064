// DirectShow-style interfaces and structures, written for this runtime on
// top of our COM core. Every method returns an HRESULT (or a count, where
// COM does) and never throws. Identifiers carry their published values.
//
// Threads: interfaces say nothing of threads themselves; each implementation
// states in its header which threads call it and what it locks.
//
// Departures from the Windows originals, for a runtime without windows or
// automation: IMediaControl and IMediaEventEx are not dispatch interfaces,
// strings are wchar_t, and IMediaEventEx notifies through IGraphEventNotify
// instead of posting a window message.
#pragma once

#include "platform/com/com.h"
#include "platform/dshow/errors.h"
#include "platform/dshow/uuids.h"

using REFERENCE_TIME = LONGLONG;  // 100-nanosecond units
inline constexpr REFERENCE_TIME UNITS = 10'000'000;
inline constexpr REFERENCE_TIME MILLISECONDS = 10'000;

struct IBaseFilter;
struct IFilterGraph;
struct IPin;
struct IMediaSample;
struct IMemAllocator;

enum PIN_DIRECTION : int { PINDIR_INPUT = 0, PINDIR_OUTPUT = 1 };
enum FILTER_STATE : int { State_Stopped = 0, State_Paused = 1, State_Running = 2 };

inline constexpr int MAX_PIN_NAME = 128;
inline constexpr int MAX_FILTER_NAME = 128;

struct AM_MEDIA_TYPE {
  GUID majortype;
  GUID subtype;
  BOOL bFixedSizeSamples;
  BOOL bTemporalCompression;
  ULONG lSampleSize;
  GUID formattype;
  IUnknown* pUnk;
  ULONG cbFormat;
  BYTE* pbFormat;  // CoTaskMemAlloc'd (malloc) block of cbFormat bytes
};

struct ALLOCATOR_PROPERTIES {
  LONG cBuffers;
  LONG cbBuffer;
  LONG cbAlign;
  LONG cbPrefix;
};

// pFilter carries a reference the caller releases.
struct PIN_INFO {
  IBaseFilter* pFilter;
  PIN_DIRECTION dir;
  WCHAR achName[MAX_PIN_NAME];
};

// pGraph carries a reference the caller releases (null when not in a graph).
struct FILTER_INFO {
  WCHAR achName[MAX_FILTER_NAME];
  IFilterGraph* pGraph;
};

struct RECT {
  LONG left, top, right, bottom;
};

struct BITMAPINFOHEADER {
  DWORD biSize;
  LONG biWidth;
  LONG biHeight;  // positive: bottom-up rows; negative: top-down
  std::uint16_t biPlanes;
  std::uint16_t biBitCount;
  DWORD biCompression;
  DWORD biSizeImage;
  LONG biXPelsPerMeter;
  LONG biYPelsPerMeter;
  DWORD biClrUsed;
  DWORD biClrImportant;
};
inline constexpr DWORD BI_RGB = 0;

struct VIDEOINFOHEADER {
  RECT rcSource;
  RECT rcTarget;
  DWORD dwBitRate;
  DWORD dwBitErrorRate;
  REFERENCE_TIME AvgTimePerFrame;
  BITMAPINFOHEADER bmiHeader;
};

struct VIDEOINFOHEADER2 {
  RECT rcSource;
  RECT rcTarget;
  DWORD dwBitRate;
  DWORD dwBitErrorRate;
  REFERENCE_TIME AvgTimePerFrame;
  DWORD dwInterlaceFlags;
  DWORD dwCopyProtectFlags;
  DWORD dwPictAspectRatioX;
  DWORD dwPictAspectRatioY;
  DWORD dwControlFlags;
  DWORD dwReserved2;
  BITMAPINFOHEADER bmiHeader;
};

struct WAVEFORMATEX {
  std::uint16_t wFormatTag;
  std::uint16_t nChannels;
  DWORD nSamplesPerSec;
  DWORD nAvgBytesPerSec;
  std::uint16_t nBlockAlign;
  std::uint16_t wBitsPerSample;
  std::uint16_t cbSize;
};
inline constexpr std::uint16_t WAVE_FORMAT_PCM = 1;

enum QualityMessageType : int { Famine = 0, Flood = 1 };
struct Quality {
  QualityMessageType Type;
  LONG Proportion;
  REFERENCE_TIME Late;
  REFERENCE_TIME TimeStamp;
};

#define FLUVORA_INTERFACE(name, base, d1, d2, d3, b0, b1, b2, b3, b4, b5, b6, b7) \
  struct name;                                                                  \
  inline constexpr GUID IID_##name = {d1, d2, d3, {b0, b1, b2, b3, b4, b5, b6, b7}}

// ---------------------------------------------------------------------------
FLUVORA_INTERFACE(IPersist, IUnknown, 0x0000010C, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
struct IPersist : IUnknown {
  static constexpr GUID IID = IID_IPersist;
  using Base = IUnknown;
  virtual HRESULT GetClassID(CLSID* clsid) = 0;

 protected:
  ~IPersist() = default;
};

FLUVORA_INTERFACE(IReferenceClock, IUnknown, 0x56A86897, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
// A monotonic clock in 100 ns units.
struct IReferenceClock : IUnknown {
  static constexpr GUID IID = IID_IReferenceClock;
  using Base = IUnknown;
  virtual HRESULT GetTime(REFERENCE_TIME* time) = 0;

 protected:
  ~IReferenceClock() = default;
};

FLUVORA_INTERFACE(IMediaFilter, IPersist, 0x56A86899, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
struct IMediaFilter : IPersist {
  static constexpr GUID IID = IID_IMediaFilter;
  using Base = IPersist;
  virtual HRESULT Stop() = 0;
  virtual HRESULT Pause() = 0;
  // start: the reference-clock time that corresponds to stream time 0.
  virtual HRESULT Run(REFERENCE_TIME start) = 0;
  // S_OK, or VFW_S_STATE_INTERMEDIATE while a transition is still under way.
  virtual HRESULT GetState(DWORD timeoutMs, FILTER_STATE* state) = 0;
  virtual HRESULT SetSyncSource(IReferenceClock* clock) = 0;
  virtual HRESULT GetSyncSource(IReferenceClock** clock) = 0;

 protected:
  ~IMediaFilter() = default;
};

FLUVORA_INTERFACE(IEnumPins, IUnknown, 0x56A86892, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
FLUVORA_INTERFACE(IEnumMediaTypes, IUnknown, 0x89C31040, 0x846B, 0x11CE, 0x97, 0xD3, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A);

FLUVORA_INTERFACE(IBaseFilter, IMediaFilter, 0x56A86895, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
struct IBaseFilter : IMediaFilter {
  static constexpr GUID IID = IID_IBaseFilter;
  using Base = IMediaFilter;
  virtual HRESULT EnumPins(IEnumPins** pins) = 0;
  // VFW_E_NOT_FOUND when no pin has that identifier.
  virtual HRESULT FindPin(LPCWSTR id, IPin** pin) = 0;
  virtual HRESULT QueryFilterInfo(FILTER_INFO* info) = 0;
  // The graph is not counted by the filter (the graph holds the filter).
  virtual HRESULT JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) = 0;
  virtual HRESULT QueryVendorInfo(LPWSTR* info) = 0;

 protected:
  ~IBaseFilter() = default;
};

FLUVORA_INTERFACE(IPin, IUnknown, 0x56A86891, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
struct IPin : IUnknown {
  static constexpr GUID IID = IID_IPin;
  using Base = IUnknown;
  // On an output pin: connect to the input pin receive; mt may be null or
  // partly specified.
  virtual HRESULT Connect(IPin* receive, const AM_MEDIA_TYPE* mt) = 0;
  virtual HRESULT ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* mt) = 0;
  // S_FALSE when not connected.
  virtual HRESULT Disconnect() = 0;
  // VFW_E_NOT_CONNECTED with *pin null when not connected.
  virtual HRESULT ConnectedTo(IPin** pin) = 0;
  virtual HRESULT ConnectionMediaType(AM_MEDIA_TYPE* mt) = 0;
  virtual HRESULT QueryPinInfo(PIN_INFO* info) = 0;
  virtual HRESULT QueryDirection(PIN_DIRECTION* dir) = 0;
  // *id is malloc'd; the caller frees it with CoTaskMemFree.
  virtual HRESULT QueryId(LPWSTR* id) = 0;
  // S_OK or S_FALSE.
  virtual HRESULT QueryAccept(const AM_MEDIA_TYPE* mt) = 0;
  virtual HRESULT EnumMediaTypes(IEnumMediaTypes** types) = 0;
  virtual HRESULT QueryInternalConnections(IPin** pins, ULONG* count) = 0;
  virtual HRESULT EndOfStream() = 0;
  virtual HRESULT BeginFlush() = 0;
  virtual HRESULT EndFlush() = 0;
  virtual HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) = 0;

 protected:
  ~IPin() = default;
};

struct IEnumPins : IUnknown {
  static constexpr GUID IID = IID_IEnumPins;
  using Base = IUnknown;
  // S_OK when count pins were returned, S_FALSE when fewer.
  virtual HRESULT Next(ULONG count, IPin** pins, ULONG* fetched) = 0;
  virtual HRESULT Skip(ULONG count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumPins** clone) = 0;

 protected:
  ~IEnumPins() = default;
};

struct IEnumMediaTypes : IUnknown {
  static constexpr GUID IID = IID_IEnumMediaTypes;
  using Base = IUnknown;
  // Each type is malloc'd (with its format block); free with DeleteMediaType.
  virtual HRESULT Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) = 0;
  virtual HRESULT Skip(ULONG count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumMediaTypes** clone) = 0;

 protected:
  ~IEnumMediaTypes() = default;
};

FLUVORA_INTERFACE(IEnumFilters, IUnknown, 0x56A86893, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
struct IEnumFilters : IUnknown {
  static constexpr GUID IID = IID_IEnumFilters;
  using Base = IUnknown;
  virtual HRESULT Next(ULONG count, IBaseFilter** filters, ULONG* fetched) = 0;
  virtual HRESULT Skip(ULONG count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumFilters** clone) = 0;

 protected:
  ~IEnumFilters() = default;
};

FLUVORA_INTERFACE(IQualityControl, IUnknown, 0x56A868A5, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
struct IQualityControl : IUnknown {
  static constexpr GUID IID = IID_IQualityControl;
  using Base = IUnknown;
  virtual HRESULT Notify(IBaseFilter* self, Quality q) = 0;
  virtual HRESULT SetSink(IQualityControl* sink) = 0;

 protected:
  ~IQualityControl() = default;
};

// ---------------------------------------------------------------------------
// Samples and allocators.

inline constexpr DWORD AM_GBF_PREVFRAMESKIPPED = 1;
inline constexpr DWORD AM_GBF_NOTASYNCPOINT = 2;
inline constexpr DWORD AM_GBF_NOWAIT = 4;

FLUVORA_INTERFACE(IMediaSample, IUnknown, 0x56A8689A, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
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
FLUVORA_INTERFACE(IMediaSideData, IUnknown, 0x101D5D5A, 0xCE81, 0x4C00, 0x94, 0xBD, 0x36, 0xED, 0xF2, 0x26, 0x75, 0xC6);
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

FLUVORA_INTERFACE(IMemAllocator, IUnknown, 0x56A8689C, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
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

FLUVORA_INTERFACE(IMemInputPin, IUnknown, 0x56A8689D, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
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

FLUVORA_INTERFACE(IAsyncReader, IUnknown, 0x56A868AA, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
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

// ---------------------------------------------------------------------------
// Filter-side helpers of the graph.

inline constexpr DWORD AM_FILTER_MISC_FLAGS_IS_RENDERER = 0x1;
inline constexpr DWORD AM_FILTER_MISC_FLAGS_IS_SOURCE = 0x2;

FLUVORA_INTERFACE(IAMFilterMiscFlags, IUnknown, 0x2DD74950, 0xA890, 0x11D1, 0xAB, 0xE8, 0x00, 0xA0, 0xC9, 0x05, 0xF3, 0x75);
// Renderers answer AM_FILTER_MISC_FLAGS_IS_RENDERER: the graph waits for
// their EC_COMPLETE before it sends its own.
struct IAMFilterMiscFlags : IUnknown {
  static constexpr GUID IID = IID_IAMFilterMiscFlags;
  using Base = IUnknown;
  virtual ULONG GetMiscFlags() = 0;

 protected:
  ~IAMFilterMiscFlags() = default;
};

FLUVORA_INTERFACE(IMediaEventSink, IUnknown, 0x56A868A2, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
// Filters post events to the graph through this (any thread).
struct IMediaEventSink : IUnknown {
  static constexpr GUID IID = IID_IMediaEventSink;
  using Base = IUnknown;
  virtual HRESULT Notify(LONG code, LONG_PTR param1, LONG_PTR param2) = 0;

 protected:
  ~IMediaEventSink() = default;
};

// ---------------------------------------------------------------------------
// The graph manager's interfaces.

FLUVORA_INTERFACE(IFilterGraph, IUnknown, 0x56A8689F, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
struct IFilterGraph : IUnknown {
  static constexpr GUID IID = IID_IFilterGraph;
  using Base = IUnknown;
  // A name already in use gets a suffix; VFW_S_DUPLICATE_NAME then.
  virtual HRESULT AddFilter(IBaseFilter* filter, LPCWSTR name) = 0;
  virtual HRESULT RemoveFilter(IBaseFilter* filter) = 0;
  virtual HRESULT EnumFilters(IEnumFilters** filters) = 0;
  virtual HRESULT FindFilterByName(LPCWSTR name, IBaseFilter** filter) = 0;
  virtual HRESULT ConnectDirect(IPin* out, IPin* in, const AM_MEDIA_TYPE* mt) = 0;
  virtual HRESULT Reconnect(IPin* pin) = 0;
  virtual HRESULT Disconnect(IPin* pin) = 0;
  virtual HRESULT SetDefaultSyncSource() = 0;

 protected:
  ~IFilterGraph() = default;
};
inline constexpr HRESULT VFW_S_DUPLICATE_NAME = MakeHResult(0x0004022D);

FLUVORA_INTERFACE(IGraphBuilder, IFilterGraph, 0x56A868A9, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
struct IGraphBuilder : IFilterGraph {
  static constexpr GUID IID = IID_IGraphBuilder;
  using Base = IFilterGraph;
  // Intelligent connect: directly, or through registered filters.
  virtual HRESULT Connect(IPin* out, IPin* in) = 0;
  // S_OK, VFW_S_PARTIAL_RENDER, or VFW_E_UNSUPPORTED_STREAM /
  // VFW_E_CANNOT_RENDER / VFW_E_CANNOT_CONNECT.
  virtual HRESULT Render(IPin* out) = 0;
  virtual HRESULT RenderFile(LPCWSTR file, LPCWSTR playList) = 0;
  virtual HRESULT AddSourceFilter(LPCWSTR file, LPCWSTR name, IBaseFilter** filter) = 0;
  virtual HRESULT SetLogFile(LONG_PTR file) = 0;
  virtual HRESULT Abort() = 0;
  virtual HRESULT ShouldOperationContinue() = 0;

 protected:
  ~IGraphBuilder() = default;
};

FLUVORA_INTERFACE(IFilterGraph2, IGraphBuilder, 0x36B73882, 0xC2C8, 0x11CF, 0x8B, 0x46, 0x00, 0x80, 0x5F, 0x6C, 0xEF, 0x60);
struct IFilterGraph2 : IGraphBuilder {
  static constexpr GUID IID = IID_IFilterGraph2;
  using Base = IGraphBuilder;
  virtual HRESULT ReconnectEx(IPin* pin, const AM_MEDIA_TYPE* mt) = 0;
  virtual HRESULT RenderEx(IPin* out, DWORD flags, DWORD* context) = 0;

 protected:
  ~IFilterGraph2() = default;
};

using OAFilterState = LONG;  // a FILTER_STATE value

FLUVORA_INTERFACE(IMediaControl, IUnknown, 0x56A868B1, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
struct IMediaControl : IUnknown {
  static constexpr GUID IID = IID_IMediaControl;
  using Base = IUnknown;
  virtual HRESULT Run() = 0;
  virtual HRESULT Pause() = 0;
  virtual HRESULT Stop() = 0;
  virtual HRESULT GetState(LONG timeoutMs, OAFilterState* state) = 0;
  virtual HRESULT StopWhenReady() = 0;

 protected:
  ~IMediaControl() = default;
};

// IMediaSeeking flags and capabilities.
inline constexpr DWORD AM_SEEKING_NoPositioning = 0x0;
inline constexpr DWORD AM_SEEKING_AbsolutePositioning = 0x1;
inline constexpr DWORD AM_SEEKING_RelativePositioning = 0x2;
inline constexpr DWORD AM_SEEKING_IncrementalPositioning = 0x3;
inline constexpr DWORD AM_SEEKING_PositioningBitsMask = 0x3;
inline constexpr DWORD AM_SEEKING_SeekToKeyFrame = 0x4;
inline constexpr DWORD AM_SEEKING_ReturnTime = 0x8;
inline constexpr DWORD AM_SEEKING_Segment = 0x10;
inline constexpr DWORD AM_SEEKING_NoFlush = 0x20;
inline constexpr DWORD AM_SEEKING_CanSeekAbsolute = 0x1;
inline constexpr DWORD AM_SEEKING_CanSeekForwards = 0x2;
inline constexpr DWORD AM_SEEKING_CanSeekBackwards = 0x4;
inline constexpr DWORD AM_SEEKING_CanGetCurrentPos = 0x8;
inline constexpr DWORD AM_SEEKING_CanGetStopPos = 0x10;
inline constexpr DWORD AM_SEEKING_CanGetDuration = 0x20;
inline constexpr DWORD AM_SEEKING_CanPlayBackwards = 0x40;
inline constexpr DWORD AM_SEEKING_CanDoSegments = 0x80;
inline constexpr DWORD AM_SEEKING_Source = 0x100;

FLUVORA_INTERFACE(IMediaSeeking, IUnknown, 0x36B73880, 0xC2C8, 0x11CF, 0x8B, 0x46, 0x00, 0x80, 0x5F, 0x6C, 0xEF, 0x60);
struct IMediaSeeking : IUnknown {
  static constexpr GUID IID = IID_IMediaSeeking;
  using Base = IUnknown;
  virtual HRESULT GetCapabilities(DWORD* capabilities) = 0;
  // S_OK when all asked capabilities are there, S_FALSE when some, E_FAIL
  // when none; *capabilities is reduced to those present.
  virtual HRESULT CheckCapabilities(DWORD* capabilities) = 0;
  virtual HRESULT IsFormatSupported(const GUID* format) = 0;
  virtual HRESULT QueryPreferredFormat(GUID* format) = 0;
  virtual HRESULT GetTimeFormat(GUID* format) = 0;
  virtual HRESULT IsUsingTimeFormat(const GUID* format) = 0;
  virtual HRESULT SetTimeFormat(const GUID* format) = 0;
  virtual HRESULT GetDuration(LONGLONG* duration) = 0;
  virtual HRESULT GetStopPosition(LONGLONG* stop) = 0;
  virtual HRESULT GetCurrentPosition(LONGLONG* current) = 0;
  virtual HRESULT ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                                    const GUID* sourceFormat) = 0;
  virtual HRESULT SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags) = 0;
  virtual HRESULT GetPositions(LONGLONG* current, LONGLONG* stop) = 0;
  virtual HRESULT GetAvailable(LONGLONG* earliest, LONGLONG* latest) = 0;
  virtual HRESULT SetRate(double rate) = 0;
  virtual HRESULT GetRate(double* rate) = 0;
  virtual HRESULT GetPreroll(LONGLONG* preroll) = 0;

 protected:
  ~IMediaSeeking() = default;
};

FLUVORA_INTERFACE(IBasicAudio, IUnknown, 0x56A868B3, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
// Volume in hundredths of a decibel, -10000..0; balance -10000..10000.
struct IBasicAudio : IUnknown {
  static constexpr GUID IID = IID_IBasicAudio;
  using Base = IUnknown;
  virtual HRESULT put_Volume(LONG volume) = 0;
  virtual HRESULT get_Volume(LONG* volume) = 0;
  virtual HRESULT put_Balance(LONG balance) = 0;
  virtual HRESULT get_Balance(LONG* balance) = 0;

 protected:
  ~IBasicAudio() = default;
};

// Replaces the window message of IMediaEventEx::SetNotifyWindow: called on
// whichever thread queued an event; the owner then drains GetEvent on its
// own thread. Must not call back into the graph.
class IGraphEventNotify {
 public:
  virtual void GraphEventQueued(LONG message, LONG_PTR instance) = 0;

 protected:
  ~IGraphEventNotify() = default;
};

FLUVORA_INTERFACE(IMediaEvent, IUnknown, 0x56A868B6, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
struct IMediaEvent : IUnknown {
  static constexpr GUID IID = IID_IMediaEvent;
  using Base = IUnknown;
  // E_ABORT when no event arrived within the time-out.
  virtual HRESULT GetEvent(LONG* code, LONG_PTR* param1, LONG_PTR* param2, LONG timeoutMs) = 0;
  // Waits for EC_COMPLETE, EC_ERRORABORT or EC_USERABORT; E_ABORT on time-out.
  virtual HRESULT WaitForCompletion(LONG timeoutMs, LONG* code) = 0;
  virtual HRESULT CancelDefaultHandling(LONG code) = 0;
  virtual HRESULT RestoreDefaultHandling(LONG code) = 0;
  virtual HRESULT FreeEventParams(LONG code, LONG_PTR param1, LONG_PTR param2) = 0;

 protected:
  ~IMediaEvent() = default;
};

FLUVORA_INTERFACE(IMediaEventEx, IMediaEvent, 0x56A868C0, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
struct IMediaEventEx : IMediaEvent {
  static constexpr GUID IID = IID_IMediaEventEx;
  using Base = IMediaEvent;
  // A null hook stops the notifications.
  virtual HRESULT SetNotifyWindow(IGraphEventNotify* hook, LONG message, LONG_PTR instance) = 0;
  virtual HRESULT SetNotifyFlags(LONG flags) = 0;
  virtual HRESULT GetNotifyFlags(LONG* flags) = 0;

 protected:
  ~IMediaEventEx() = default;
};

#undef FLUVORA_INTERFACE

// Event codes.
inline constexpr LONG EC_COMPLETE = 0x01;
inline constexpr LONG EC_USERABORT = 0x02;
inline constexpr LONG EC_ERRORABORT = 0x03;
inline constexpr LONG EC_TIME = 0x04;
inline constexpr LONG EC_REPAINT = 0x05;
inline constexpr LONG EC_STREAM_ERROR_STOPPED = 0x06;
inline constexpr LONG EC_STREAM_ERROR_STILLPLAYING = 0x07;
inline constexpr LONG EC_ERROR_STILLPLAYING = 0x08;
inline constexpr LONG EC_PALETTE_CHANGED = 0x09;
inline constexpr LONG EC_VIDEO_SIZE_CHANGED = 0x0A;
inline constexpr LONG EC_QUALITY_CHANGE = 0x0B;
inline constexpr LONG EC_SHUTTING_DOWN = 0x0C;
inline constexpr LONG EC_CLOCK_CHANGED = 0x0D;
inline constexpr LONG EC_PAUSED = 0x0E;
inline constexpr LONG EC_OPENING_FILE = 0x10;
inline constexpr LONG EC_BUFFERING_DATA = 0x11;
inline constexpr LONG EC_FULLSCREEN_LOST = 0x12;
inline constexpr LONG EC_ACTIVATE = 0x13;
inline constexpr LONG EC_NEED_RESTART = 0x14;
inline constexpr LONG EC_WINDOW_DESTROYED = 0x15;
inline constexpr LONG EC_DISPLAY_CHANGED = 0x16;
inline constexpr LONG EC_STARVATION = 0x17;
inline constexpr LONG EC_OLE_EVENT = 0x18;
inline constexpr LONG EC_NOTIFY_WINDOW = 0x19;
inline constexpr LONG EC_STREAM_CONTROL_STOPPED = 0x1A;
inline constexpr LONG EC_STREAM_CONTROL_STARTED = 0x1B;
inline constexpr LONG EC_END_OF_SEGMENT = 0x1C;
inline constexpr LONG EC_SEGMENT_STARTED = 0x1D;
inline constexpr LONG EC_LENGTH_CHANGED = 0x1E;
inline constexpr LONG EC_DEVICE_LOST = 0x1F;
inline constexpr LONG EC_STEP_COMPLETE = 0x24;
inline constexpr LONG EC_CLOCK_UNSET = 0x51;
inline constexpr LONG EC_DVDBASE = 0x0100;
inline constexpr LONG EC_SNDDEV_IN_ERROR = 0x0200;
inline constexpr LONG EC_SNDDEV_OUT_ERROR = 0x0201;
