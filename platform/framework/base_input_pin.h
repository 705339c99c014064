// TBCBaseInputPin: an input pin of the push model (IMemInputPin). The
// upstream output pin asks it for an allocator, tells it which allocator
// was chosen, and pushes samples with Receive on its streaming thread.
// Subclasses override Receive (calling this one first for the common
// checks), CheckMediaType, and the flush and end-of-stream calls they pass
// on (calling these for the flag).
//
// Threads: Receive, ReceiveMultiple, EndOfStream, NewSegment and the flushes
// come from the upstream streaming thread; the allocator calls and the
// state changes from the graph thread.
// Locks: FLock (the filter's) guards FAllocator and FReadOnly, and the
// connection type when a sample brings a new one. FFlushing and
// FRuntimeError are atomic: the streaming checks take no lock.
#pragma once

#include <atomic>

#include "platform/com/com.h"
#include "platform/dshow/filter_interfaces.h"
#include "platform/dshow/sample_interfaces.h"
#include "platform/framework/base_pin.h"

class TBCBaseInputPin : public TBCBasePin, public IMemInputPin {
 public:
  TBCBaseInputPin(const wchar_t* objectName, TBCBaseFilter* filter, TBCCritSec* lock, const wchar_t* pinName);
  ~TBCBaseInputPin() override;

  FLUVORA_DECLARE_IUNKNOWN
  // Adds IMemInputPin.
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // IMemInputPin
  // The allocator notified last, else a default memory allocator made on
  // first use.
  HRESULT GetAllocator(IMemAllocator** allocator) override;
  HRESULT NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) override;
  // E_NOTIMPL: no requirements.
  HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) override;
  // The base checks: CheckStreaming, then a sample carrying a new media type
  // must pass CheckMediaType (VFW_E_INVALIDMEDIATYPE otherwise) and becomes
  // the connection's type. S_OK when the subclass may process the sample.
  HRESULT Receive(IMediaSample* sample) override;
  // Receive for each sample until one answers other than S_OK.
  HRESULT ReceiveMultiple(IMediaSample** samples, LONG count, LONG* processed) override;
  HRESULT ReceiveCanBlock() override;

  // IPin: CheckStreaming's answer (S_OK when streaming).
  HRESULT EndOfStream() override;
  // Set and clear FFlushing; S_OK.
  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;

  // Clears the runtime-error flag.
  HRESULT Active() override;
  // Decommits the allocator (its blocked GetBuffer callers fail), clears
  // the flushing and runtime-error flags.
  HRESULT Inactive() override;
  // Releases the allocator.
  HRESULT BreakConnect() override;

  // VFW_E_NOT_CONNECTED, VFW_E_WRONG_STATE when stopped, S_FALSE while
  // flushing, VFW_E_RUNTIME_ERROR after a runtime error, else S_OK.
  HRESULT CheckStreaming();
  bool IsFlushing() const { return FFlushing.load(); }
  bool IsReadOnly() const { return FReadOnly; }

 protected:
  TComPtr<IMemAllocator> FAllocator;  // guarded by FLock
  bool FReadOnly = false;             // guarded by FLock
  std::atomic<bool> FFlushing{false};
  std::atomic<bool> FRuntimeError{false};  // set by subclasses on a fatal stream error
};
