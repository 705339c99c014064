// The graph manager's interfaces, as its owner (the window, the headless
// player) sees them: the filter list and its enumerator, intelligent
// connect and render, run control, and the event queue. Every method
// returns an HRESULT and never throws.
//
// Departures from the Windows originals, for a runtime without windows or
// automation: IMediaControl and IMediaEventEx are not dispatch interfaces,
// and IMediaEventEx notifies through IGraphEventNotify instead of posting a
// window message.
//
// Threads: the graph manager's header says which threads call it and what
// it locks.
#pragma once

#include "platform/com/com.h"
#include "platform/dshow/filter_interfaces.h"
#include "platform/dshow/types.h"

FLUVORA_INTERFACE(IEnumFilters, 0x56A86893, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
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

FLUVORA_INTERFACE(IFilterGraph, 0x56A8689F, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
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

FLUVORA_INTERFACE(IGraphBuilder, 0x56A868A9, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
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

FLUVORA_INTERFACE(IFilterGraph2, 0x36B73882, 0xC2C8, 0x11CF, 0x8B, 0x46, 0x00, 0x80, 0x5F, 0x6C, 0xEF, 0x60);
struct IFilterGraph2 : IGraphBuilder {
  static constexpr GUID IID = IID_IFilterGraph2;
  using Base = IGraphBuilder;
  virtual HRESULT ReconnectEx(IPin* pin, const AM_MEDIA_TYPE* mt) = 0;
  virtual HRESULT RenderEx(IPin* out, DWORD flags, DWORD* context) = 0;

 protected:
  ~IFilterGraph2() = default;
};

using OAFilterState = LONG;  // a FILTER_STATE value

FLUVORA_INTERFACE(IMediaControl, 0x56A868B1, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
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

// Replaces the window message of IMediaEventEx::SetNotifyWindow: called on
// whichever thread queued an event; the owner then drains GetEvent on its
// own thread. Must not call back into the graph.
class IGraphEventNotify {
 public:
  virtual void GraphEventQueued(LONG message, LONG_PTR instance) = 0;

 protected:
  ~IGraphEventNotify() = default;
};

FLUVORA_INTERFACE(IMediaEvent, 0x56A868B6, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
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

FLUVORA_INTERFACE(IMediaEventEx, 0x56A868C0, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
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
