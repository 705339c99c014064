// Scriptable filters for the graph manager's tests: sources, parsers,
// transforms and renderers built from a small description of their pins,
// recording every state change, clock hand-over and seek into a shared log
// so that a test can check the order the graph called them in.
//
// A TFakeFilter can also play the parts the graph looks for in a filter: a
// renderer (IAMFilterMiscFlags), a clock (IReferenceClock with a time the
// test sets), a seeker (IMediaSeeking with a duration) and an audio
// renderer (IBasicAudio). Nothing streams: a test makes a renderer report
// its end of stream with PostComplete.
//
// Threads: the graph calls the filters on the test's thread; PostComplete
// and CompletePause may be called from any thread. TFakeLog's mutex guards
// its lines; the filter's own fields are atomic or set before use.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/framework/base_filter.h"
#include "platform/framework/base_input_pin.h"
#include "platform/framework/base_output_pin.h"
#include "platform/framework/filter_registry.h"
#include "platform/framework/media_time_seeking.h"
#include "platform/rtl/sync.h"

class TFakeLog {
 public:
  void Add(const std::string& line);
  std::vector<std::string> Lines();
  // The lines that end with suffix, in order (e.g. ":Pause").
  std::vector<std::string> Ending(const std::string& suffix);
  void Clear();

 private:
  std::mutex FMutex;
  std::vector<std::string> FLines;  // guarded by FMutex
};

struct TFakePinDesc {
  PIN_DIRECTION Dir;
  GUID Major;  // offered by an output pin; accepted by an input pin (GUID_NULL: any)
};

struct TFakeFilterDesc {
  std::string Name;  // for the log
  std::vector<TFakePinDesc> Pins;
  // Output pins that appear only once an input pin is connected, as a
  // parser's streams appear once it has read the file's header.
  std::vector<TFakePinDesc> PinsAfterConnect;
  bool Renderer = false;
  bool Clock = false;
  bool Seeker = false;
  bool Audio = false;
  // Input pins refuse every connection (a parser that does not recognise
  // the data).
  bool RefuseConnections = false;
  // Input pins accept the type but fail the connection with this code (a
  // parser whose reads fail while it probes the data); S_OK: they do not.
  HRESULT ConnectFailure = S_OK;
  // Pause stays intermediate until CompletePause.
  bool SlowPause = false;
  REFERENCE_TIME Duration = 10 * UNITS;
};

class TFakeFilter;

class TFakeInputPin final : public TBCBaseInputPin {
 public:
  TFakeInputPin(TFakeFilter* filter, TBCCritSec* lock, const wchar_t* name, GUID major);
  HRESULT CheckMediaType(const AM_MEDIA_TYPE* mt) override;
  HRESULT CompleteConnect(IPin* pin) override;

 private:
  TFakeFilter* const FOwner;
  const GUID FMajor;
};

class TFakeOutputPin final : public TBCBaseOutputPin {
 public:
  TFakeOutputPin(TFakeFilter* filter, TBCCritSec* lock, const wchar_t* name, GUID major);
  HRESULT CheckMediaType(const AM_MEDIA_TYPE* mt) override;
  HRESULT GetMediaType(int position, AM_MEDIA_TYPE* mt) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) override;

 private:
  const GUID FMajor;
};

class TFakeFilter final : public TBCBaseFilter, public IReferenceClock, public TMediaTimeSeeking, public IBasicAudio {
 public:
  TFakeFilter(const TFakeFilterDesc& desc, std::shared_ptr<TFakeLog> log, REFCLSID clsid = GUID_NULL);
  ~TFakeFilter() override;

  FLUVORA_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  int GetPinCount() override;
  TBCBasePin* GetPin(int n) override;
  ULONG GetMiscFlags() override { return FDesc.Renderer ? AM_FILTER_MISC_FLAGS_IS_RENDERER : 0; }

  HRESULT Stop() override;
  HRESULT Pause() override;
  HRESULT Run(REFERENCE_TIME start) override;
  HRESULT GetState(DWORD timeoutMs, FILTER_STATE* state) override;
  HRESULT SetSyncSource(IReferenceClock* clock) override;

  // IReferenceClock (when the desc says Clock)
  HRESULT GetTime(REFERENCE_TIME* time) override;
  // IMediaSeeking (when the desc says Seeker); the stop position (the
  // duration) and the time formats from TMediaTimeSeeking. A seeker takes
  // the rates the graph plays and logs each ("Parser:SetRate 2"); other
  // filters take 1 only, as TMediaTimeSeeking does.
  HRESULT GetCapabilities(DWORD* capabilities) override;
  HRESULT GetDuration(LONGLONG* duration) override;
  HRESULT GetCurrentPosition(LONGLONG* current) override;
  HRESULT SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags) override;
  HRESULT GetPositions(LONGLONG* current, LONGLONG* stop) override;
  HRESULT GetAvailable(LONGLONG* earliest, LONGLONG* latest) override;
  HRESULT SetRate(double rate) override;
  HRESULT GetRate(double* rate) override;
  // IBasicAudio (when the desc says Audio)
  HRESULT put_Volume(LONG volume) override;
  HRESULT get_Volume(LONG* volume) override;
  HRESULT put_Balance(LONG balance) override;
  HRESULT get_Balance(LONG* balance) override;

  // A renderer's end of stream, as renderers report it.
  void PostComplete();
  void CompletePause();
  void SetTime(REFERENCE_TIME t) { FTime = t; }
  // The sample time a renderer reports as presented (no-clock position).
  void SetPresented(REFERENCE_TIME t) { FPresented = t; }
  REFERENCE_TIME RunStart() const { return FStart.load(); }
  LONG Volume() const { return FVolume.load(); }
  IReferenceClock* ClockSeen() const;  // no reference added
  const std::string& Name() const { return FDesc.Name; }
  TBCBasePin* Pin(int n) { return GetPin(n); }

  // Called by an input pin once connected.
  void InputConnected();
  bool RefusesConnections() const { return FDesc.RefuseConnections; }
  HRESULT ConnectFailure() const { return FDesc.ConnectFailure; }

 private:
  const TFakeFilterDesc FDesc;
  const std::shared_ptr<TFakeLog> FLog;
  std::vector<std::unique_ptr<TBCBasePin>> FPins;  // guarded by the filter lock
  std::atomic<REFERENCE_TIME> FTime{0};
  std::atomic<REFERENCE_TIME> FPresented{0};
  std::atomic<LONG> FVolume{0};
  std::atomic<double> FRate{1.0};
  std::atomic<LONG> FBalance{0};
  TBCAMEvent FPauseDone{true};
};

// Registers a factory for TFakeFilter(desc) under clsid with the filter
// registry; each created filter shares log.
void RegisterFakeFilter(REFCLSID clsid, DWORD merit, std::vector<TRegFilterType> inputs, TFakeFilterDesc desc,
                        std::shared_ptr<TFakeLog> log);

// A fresh class identifier for a test's registration.
CLSID FakeClsid(std::uint32_t n);
