// The interfaces of a filter and its pins as the graph and their peers
// see them: the filter and its state, clocks, pins and their enumerators,
// quality messages, the misc flags that mark renderers, the event sink
// filters post to, and the seeking and volume faces that the parser and
// the renderers answer and the graph gathers. Every method returns an
// HRESULT (or a count, where COM does) and never throws.
//
// Threads: interfaces say nothing of threads themselves; each implementation
// states in its header which threads call it and what it locks.
#pragma once

#include "platform/com/com.h"
#include "platform/dshow/types.h"

FLUVORA_INTERFACE(IPersist, 0x0000010C, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
struct IPersist : IUnknown {
  static constexpr GUID IID = IID_IPersist;
  using Base = IUnknown;
  virtual HRESULT GetClassID(CLSID* clsid) = 0;

 protected:
  ~IPersist() = default;
};

FLUVORA_INTERFACE(IReferenceClock, 0x56A86897, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
// A monotonic clock in 100 ns units.
struct IReferenceClock : IUnknown {
  static constexpr GUID IID = IID_IReferenceClock;
  using Base = IUnknown;
  virtual HRESULT GetTime(REFERENCE_TIME* time) = 0;

 protected:
  ~IReferenceClock() = default;
};

FLUVORA_INTERFACE(IMediaFilter, 0x56A86899, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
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

FLUVORA_INTERFACE(IEnumPins, 0x56A86892, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
FLUVORA_INTERFACE(IEnumMediaTypes, 0x89C31040, 0x846B, 0x11CE, 0x97, 0xD3, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A);

FLUVORA_INTERFACE(IBaseFilter, 0x56A86895, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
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

FLUVORA_INTERFACE(IPin, 0x56A86891, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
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

FLUVORA_INTERFACE(IQualityControl, 0x56A868A5, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
struct IQualityControl : IUnknown {
  static constexpr GUID IID = IID_IQualityControl;
  using Base = IUnknown;
  virtual HRESULT Notify(IBaseFilter* self, Quality q) = 0;
  virtual HRESULT SetSink(IQualityControl* sink) = 0;

 protected:
  ~IQualityControl() = default;
};

inline constexpr DWORD AM_FILTER_MISC_FLAGS_IS_RENDERER = 0x1;
inline constexpr DWORD AM_FILTER_MISC_FLAGS_IS_SOURCE = 0x2;

FLUVORA_INTERFACE(IAMFilterMiscFlags, 0x2DD74950, 0xA890, 0x11D1, 0xAB, 0xE8, 0x00, 0xA0, 0xC9, 0x05, 0xF3, 0x75);
// Renderers answer AM_FILTER_MISC_FLAGS_IS_RENDERER: the graph waits for
// their EC_COMPLETE before it sends its own.
struct IAMFilterMiscFlags : IUnknown {
  static constexpr GUID IID = IID_IAMFilterMiscFlags;
  using Base = IUnknown;
  virtual ULONG GetMiscFlags() = 0;

 protected:
  ~IAMFilterMiscFlags() = default;
};

FLUVORA_INTERFACE(IMediaEventSink, 0x56A868A2, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
// Filters post events to the graph through this (any thread).
struct IMediaEventSink : IUnknown {
  static constexpr GUID IID = IID_IMediaEventSink;
  using Base = IUnknown;
  virtual HRESULT Notify(LONG code, LONG_PTR param1, LONG_PTR param2) = 0;

 protected:
  ~IMediaEventSink() = default;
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

FLUVORA_INTERFACE(IMediaSeeking, 0x36B73880, 0xC2C8, 0x11CF, 0x8B, 0x46, 0x00, 0x80, 0x5F, 0x6C, 0xEF, 0x60);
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

FLUVORA_INTERFACE(IBasicAudio, 0x56A868B3, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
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
