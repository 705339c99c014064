// TBCBaseOutputPin: an output pin of the push model. On connection it
// requires IMemInputPin on the peer, agrees an allocator with it
// (DecideAllocator: the peer's allocator sized by DecideBufferSize, else our
// own default allocator), and while the filter is active it fills buffers
// from that allocator and pushes them with Deliver. Active commits the
// allocator and Inactive decommits it, so a thread blocked in
// GetDeliveryBuffer wakes and fails when the filter stops.
//
// Threads: connection and state changes on the graph thread (FLock held);
// GetDeliveryBuffer and the Deliver* calls on the filter's streaming
// threads, which take no lock: FInputPin, FAllocator and FConnected change
// only while the filter is stopped, when no streaming thread runs.
// Locks: FLock (the filter's) guards FInputPin and FAllocator for writers.
#pragma once

#include "platform/com/com.h"
#include "platform/dshow/filter_interfaces.h"
#include "platform/dshow/sample_interfaces.h"
#include "platform/framework/base_pin.h"

// For an output pin whose samples carry memory of their own (a demuxed
// packet, a decoded event): the connection still agrees on an allocator,
// but only what the peer asks for, at least one buffer of one byte.
HRESULT AgreeOwnSampleBuffers(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props);

class TBCBaseOutputPin : public TBCBasePin {
 public:
  TBCBaseOutputPin(const wchar_t* objectName, TBCBaseFilter* filter, TBCCritSec* lock, const wchar_t* pinName);
  ~TBCBaseOutputPin() override;

  // The base check, then VFW_E_NO_TRANSPORT unless the peer has
  // IMemInputPin, which is kept.
  HRESULT CheckConnect(IPin* pin) override;
  // DecideAllocator with the peer; its failure fails the connection.
  HRESULT CompleteConnect(IPin* receivePin) override;
  // Decommits and releases the allocator, releases the peer's IMemInputPin.
  HRESULT BreakConnect() override;
  // Commit / Decommit the allocator; VFW_E_NO_ALLOCATOR without one.
  HRESULT Active() override;
  HRESULT Inactive() override;

  // An output pin is not the receiving end of a stream: E_UNEXPECTED.
  HRESULT EndOfStream() override;
  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;

  // Asks the peer for its requirements (zero when it has none; an alignment
  // of 0 becomes 1), then tries the peer's allocator and after it our own
  // (InitAllocator), each through DecideBufferSize and the peer's
  // NotifyAllocator. *allocator holds the chosen one on success.
  virtual HRESULT DecideAllocator(IMemInputPin* pin, IMemAllocator** allocator);
  // Sets the allocator's properties (props holds the peer's requirements).
  virtual HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) = 0;
  // A default memory allocator.
  virtual HRESULT InitAllocator(IMemAllocator** allocator);

  // A buffer from the agreed allocator (blocks unless AM_GBF_NOWAIT);
  // VFW_E_NO_ALLOCATOR when not connected.
  HRESULT GetDeliveryBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* stop, DWORD flags);
  // The peer's Receive; VFW_E_NOT_CONNECTED when not connected.
  HRESULT Deliver(IMediaSample* sample);
  // The peer's EndOfStream / BeginFlush / EndFlush / NewSegment;
  // VFW_E_NOT_CONNECTED when not connected.
  HRESULT DeliverEndOfStream();
  HRESULT DeliverBeginFlush();
  HRESULT DeliverEndFlush();
  HRESULT DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);

  IMemAllocator* Allocator() const { return FAllocator.Get(); }

 protected:
  TComPtr<IMemInputPin> FInputPin;   // the peer's; see the thread note above
  TComPtr<IMemAllocator> FAllocator;
};
