// Test doubles for the filter and pin base classes: a filter that owns any
// pins a test gives it, a pin whose media types, acceptance and connection
// answers are scripted and whose hook calls are logged in order, push-model
// output and input pins that record what they negotiate and receive, and a
// graph and a clock to join and run against.
//
// Threads: the logs and records are plain containers; tests that deliver on
// another thread read them only after joining it. The graph's event record
// and the clock are safe from any thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dshow/event_codes.h"
#include "platform/dshow/graph_interfaces.h"
#include "platform/dshow/media_type.h"
#include "platform/framework/base_filter.h"
#include "platform/framework/base_input_pin.h"
#include "platform/framework/base_output_pin.h"
#include "platform/framework/base_pin.h"

using TCallLog = std::vector<std::string>;

// A type with the given major type whose subtype is named by one letter
// (its Data1), so that logs can say which candidate was tried.
TMediaType MakeTestType(const GUID& major, char letter);
// The letter of a type made by MakeTestType, "?" for any other.
std::string TestTypeTag(const AM_MEDIA_TYPE* mt);

class TTestFilter : public TBCBaseFilter {
 public:
  explicit TTestFilter(bool* destroyed = nullptr, ULONG miscFlags = 0, TBCCritSec* ownedLock = nullptr);
  ~TTestFilter() override;

  template <class P, class... A>
  P* AddPin(A&&... args) {
    auto pin = std::make_unique<P>(this, std::forward<A>(args)...);
    P* raw = pin.get();
    FPins.push_back(std::move(pin));
    return raw;
  }
  int GetPinCount() override { return static_cast<int>(FPins.size()); }
  TBCBasePin* GetPin(int n) override;
  ULONG GetMiscFlags() override { return FMiscFlags; }

  // Stops the filter and disconnects every pin: connected pins hold each
  // other's filters, so a test breaks its connections before letting go.
  void DisconnectPins();

  TBCCritSec* Lock() const { return FLock; }
  REFERENCE_TIME StartTime() const { return FStart.load(); }

 private:
  std::vector<std::unique_ptr<TBCBasePin>> FPins;
  bool* FDestroyed;
  ULONG FMiscFlags;
};

struct TPinScript {
  std::vector<TMediaType> Offers;            // GetMediaType's answer per position
  int OfferStopsAt = -1;                      // position answering S_FALSE (-1: none)
  std::vector<char> Accepts;                  // CheckMediaType: S_OK for these letters, else S_FALSE
  std::vector<HRESULT> CompleteConnectResults;  // one per call; S_OK when used up
  HRESULT ActiveResult = S_OK;
};

class TScriptedPin : public TBCBasePin {
 public:
  TScriptedPin(TTestFilter* filter, const wchar_t* name, PIN_DIRECTION dir, TCallLog* log, TPinScript script);

  HRESULT ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* mt) override;
  HRESULT Disconnect() override;
  HRESULT BeginFlush() override { return S_OK; }
  HRESULT EndFlush() override { return S_OK; }

  HRESULT CheckMediaType(const AM_MEDIA_TYPE* mt) override;
  HRESULT GetMediaType(int position, AM_MEDIA_TYPE* mt) override;
  HRESULT SetMediaType(const AM_MEDIA_TYPE* mt) override;
  HRESULT CheckConnect(IPin* pin) override;
  HRESULT BreakConnect() override;
  HRESULT CompleteConnect(IPin* pin) override;
  HRESULT Active() override;
  HRESULT Inactive() override;

  TPinScript Script;
  // The records GetMediaType was handed, as they arrived.
  std::vector<AM_MEDIA_TYPE> Records;

 private:
  void Log(const std::string& what, const AM_MEDIA_TYPE* mt = nullptr);
  TCallLog* FLog;
  std::string FTag;
  std::size_t FCompleteCalls = 0;
};

// Push-model output pin: offers MakeTestType(MEDIATYPE_Video, 'V'), accepts
// video, and asks its allocator for Want (merged with the peer's alignment
// and prefix).
class TTestOutputPin : public TBCBaseOutputPin {
 public:
  TTestOutputPin(TTestFilter* filter, ALLOCATOR_PROPERTIES want);

  HRESULT CheckMediaType(const AM_MEDIA_TYPE* mt) override;
  HRESULT GetMediaType(int position, AM_MEDIA_TYPE* mt) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) override;

  ALLOCATOR_PROPERTIES Want;
  std::vector<ALLOCATOR_PROPERTIES> SizeRequests;  // what DecideBufferSize was handed
  std::vector<IMemAllocator*> SizedAllocators;     // uncounted; only compared
};

struct TReceivedSample {
  std::vector<BYTE> Data;
  HRESULT TimeResult = E_FAIL;
  REFERENCE_TIME Start = 0, Stop = 0;
  bool Discontinuity = false;
};

// Push-model input pin: accepts video types whose letter is in Accepts
// (all video when empty), records each sample that passes the base checks.
class TTestInputPin : public TBCBaseInputPin {
 public:
  explicit TTestInputPin(TTestFilter* filter);

  HRESULT CheckMediaType(const AM_MEDIA_TYPE* mt) override;
  HRESULT GetAllocator(IMemAllocator** allocator) override;
  HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) override;
  HRESULT Receive(IMediaSample* sample) override;
  HRESULT EndOfStream() override;

  void RaiseRuntimeError() { FRuntimeError = true; }
  IMemAllocator* CurrentAllocator() const { return FAllocator.Get(); }

  std::vector<char> Accepts;
  bool RefuseAllocator = false;        // GetAllocator answers E_NOTIMPL
  bool HasRequirements = false;        // GetAllocatorRequirements answers Requirements
  ALLOCATOR_PROPERTIES Requirements{};
  std::vector<TReceivedSample> Received;
  std::vector<HRESULT> EndOfStreamResults;
};

// A graph that only records the events posted to it, thread-safely, and
// lets a test wait for one; its graph methods answer E_NOTIMPL.
class TEventGraph final : public TInterfacedObject<IFilterGraph, IMediaEventSink> {
 public:
  struct TEvent {
    LONG Code;
    LONG_PTR Param1, Param2;
  };
  HRESULT AddFilter(IBaseFilter*, LPCWSTR) override { return E_NOTIMPL; }
  HRESULT RemoveFilter(IBaseFilter*) override { return E_NOTIMPL; }
  HRESULT EnumFilters(IEnumFilters**) override { return E_NOTIMPL; }
  HRESULT FindFilterByName(LPCWSTR, IBaseFilter**) override { return E_NOTIMPL; }
  HRESULT ConnectDirect(IPin*, IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  HRESULT Reconnect(IPin*) override { return E_NOTIMPL; }
  HRESULT Disconnect(IPin*) override { return E_NOTIMPL; }
  HRESULT SetDefaultSyncSource() override { return E_NOTIMPL; }
  HRESULT Notify(LONG code, LONG_PTR param1, LONG_PTR param2) override;

  // True once `count` events with that code have been posted (within
  // timeoutMs).
  bool WaitFor(LONG code, int timeoutMs, int count = 1);
  int Count(LONG code);
  std::vector<TEvent> Events();

 private:
  std::mutex FMutex;
  std::condition_variable FPosted;
  std::vector<TEvent> FEvents;
};

// A clock that moves only when the test moves it.
class TStepClock final : public TInterfacedObject<IReferenceClock> {
 public:
  HRESULT GetTime(REFERENCE_TIME* time) override;
  void Set(REFERENCE_TIME t) { FNow.store(t); }
  REFERENCE_TIME Get() const { return FNow.load(); }

 private:
  std::atomic<REFERENCE_TIME> FNow{0};
};
