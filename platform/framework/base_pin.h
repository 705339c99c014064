// TBCBasePin: the base of every pin. It implements IPin and IQualityControl:
// connection (media type agreement, ReceiveConnection, Disconnect), the
// queries, and the segment a stream is in. Subclasses decide what they
// accept (CheckMediaType), what they offer (GetMediaType) and what happens
// around a connection (CheckConnect, CompleteConnect, BreakConnect) and a
// state change (Active, Inactive). A pin has no count of its own: its
// AddRef and Release are its filter's, so a pin lives as long as its filter,
// which owns and destroys it.
//
// Connect agrees a type by trying the receiving pin's enumerated types,
// then this pin's own, in position order; a fully specified mt is the only
// candidate, a partial one filters the enumerated types. For each
// candidate: CheckConnect, CheckMediaType (only S_OK accepts), record the
// peer, SetMediaType, the peer's ReceiveConnection, CompleteConnect. Any
// failure calls BreakConnect and forgets the peer (the peer is told to
// Disconnect when its ReceiveConnection had succeeded), and the next
// candidate is tried. When all fail: VFW_E_NO_ACCEPTABLE_TYPES if no
// candidate failed for a reason other than its type, else the last such
// failure.
//
// Threads: connection and queries come from the graph thread; NewSegment,
// EndOfStream and the flushes from the upstream filter's streaming threads;
// Active/Inactive from the filter's state changes.
// Locks: FLock is the filter's lock. Connect, ReceiveConnection and
// Disconnect hold it for the whole negotiation, calls to the peer included:
// connections are made on the graph thread only while both filters are
// stopped, and a peer that calls back into this pin during ReceiveConnection
// does so on the same thread, where the lock is re-entrant. FLock guards
// FConnected and FMediaType. FSegmentLock guards FStart, FStop and FRate and
// is held for nothing else (streaming threads must not need FLock).
// FQualitySink and the segment carry their locks' annotations; FConnected and
// FMediaType change only under FLock while the filters are stopped, and
// streaming threads read them without it (IsConnected, CurrentMediaType),
// so they carry none. docs/lock_order.md places both locks.
#pragma once

#include <string>

#include "platform/com/com.h"
#include "platform/dshow/filter_interfaces.h"
#include "platform/dshow/media_type.h"
#include "platform/framework/base_unknown.h"
#include "platform/rtl/sync.h"

class TBCBaseFilter;

class TBCBasePin : public TBCUnknown, public IPin, public IQualityControl {
 public:
  // filter owns the pin; lock is normally the filter's lock.
  TBCBasePin(const wchar_t* objectName, TBCBaseFilter* filter, TBCCritSec* lock, const wchar_t* pinName,
             PIN_DIRECTION dir);
  ~TBCBasePin() override;

  FLUVORA_DECLARE_IUNKNOWN
  // IPin, IQualityControl, IUnknown (each counting on the filter).
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  // The filter's AddRef/Release. Release may destroy the filter and with it
  // this pin: nothing touches the pin after it.
  ULONG NonDelegatingAddRef() override;
  ULONG NonDelegatingRelease() override;

  // IPin
  // VFW_E_ALREADY_CONNECTED, VFW_E_NOT_STOPPED, E_POINTER, or the agreement.
  HRESULT Connect(IPin* receive, const AM_MEDIA_TYPE* mt) override;
  // VFW_E_NOT_STOPPED, VFW_E_ALREADY_CONNECTED, CheckConnect's failure,
  // VFW_E_TYPE_NOT_ACCEPTED, or CompleteConnect's failure.
  HRESULT ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* mt) override;
  // VFW_E_NOT_STOPPED while active; S_FALSE when not connected.
  HRESULT Disconnect() override;
  HRESULT ConnectedTo(IPin** pin) override;
  // VFW_E_NOT_CONNECTED with *mt zeroed when not connected.
  HRESULT ConnectionMediaType(AM_MEDIA_TYPE* mt) override;
  HRESULT QueryPinInfo(PIN_INFO* info) override;
  HRESULT QueryDirection(PIN_DIRECTION* dir) override;
  HRESULT QueryId(LPWSTR* id) override;
  // S_OK exactly when CheckMediaType gives S_OK, else S_FALSE.
  HRESULT QueryAccept(const AM_MEDIA_TYPE* mt) override;
  HRESULT EnumMediaTypes(IEnumMediaTypes** types) override;
  // E_NOTIMPL: every input feeds every output.
  HRESULT QueryInternalConnections(IPin** pins, ULONG* count) override;
  // S_OK; pins that pass streams on override it.
  HRESULT EndOfStream() override;
  HRESULT BeginFlush() override = 0;
  HRESULT EndFlush() override = 0;
  // Stores the segment; S_OK.
  HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

  // IQualityControl: Notify passes the message to the sink set with SetSink
  // (uncounted), E_NOTIMPL without one.
  HRESULT Notify(IBaseFilter* self, Quality q) override;
  HRESULT SetSink(IQualityControl* sink) override;

  // S_OK when the type is acceptable; S_FALSE or a failure when not.
  virtual HRESULT CheckMediaType(const AM_MEDIA_TYPE* mt) = 0;
  // Fills *mt (reset by the enumerator) for position 0, 1, ...; S_OK, or
  // VFW_S_NO_MORE_ITEMS past the last. The default offers nothing.
  virtual HRESULT GetMediaType(int position, AM_MEDIA_TYPE* mt);
  // Stores the agreed type in FMediaType.
  virtual HRESULT SetMediaType(const AM_MEDIA_TYPE* mt);
  // VFW_E_INVALID_DIRECTION when the peer's direction equals ours.
  virtual HRESULT CheckConnect(IPin* pin);
  // Undoes whatever CheckConnect and CompleteConnect set up; S_OK.
  virtual HRESULT BreakConnect();
  // The last step of a connection; S_OK.
  virtual HRESULT CompleteConnect(IPin* receivePin);
  // The filter leaves Stopped / enters Stopped (FLock held); S_OK.
  virtual HRESULT Active();
  virtual HRESULT Inactive();

  bool IsConnected() const { return static_cast<bool>(FConnected); }
  // The peer (no reference added), null when not connected.
  IPin* GetConnected() const { return FConnected.Get(); }
  bool IsStopped() const;
  PIN_DIRECTION Direction() const { return FDir; }
  const std::wstring& Name() const { return FName; }
  TBCBaseFilter* Filter() const { return FFilter; }
  const TMediaType& CurrentMediaType() const { return FMediaType; }
  // The segment of the last NewSegment (any thread).
  REFERENCE_TIME CurrentStartTime() const;
  REFERENCE_TIME CurrentStopTime() const;
  double CurrentRate() const;

 protected:
  // The candidate search of Connect; FLock held.
  HRESULT AgreeMediaType(IPin* receive, const AM_MEDIA_TYPE* mt);
  // Tries each type of types (filtered by mt when it is given); S_OK on the
  // first that connects, else the failure to report.
  HRESULT TryMediaTypes(IPin* receive, const AM_MEDIA_TYPE* mt, IEnumMediaTypes* types);
  // One candidate through every step; undoes everything on failure.
  HRESULT AttemptConnection(IPin* receive, const AM_MEDIA_TYPE* mt);
  // The first two steps of every attempt, outgoing or incoming: the peer
  // check and the type check; a refusal is undone with BreakConnect.
  HRESULT CheckPeerAndType(IPin* peer, const AM_MEDIA_TYPE* mt);
  // Undoes a recorded peer and type after a later step failed.
  void AbandonConnection();

  TComPtr<IPin> FConnected;   // the peer; guarded by FLock
  TMediaType FMediaType;      // the agreed type; guarded by FLock
  TBCBaseFilter* const FFilter;
  TBCCritSec* const FLock;
  const std::wstring FName;
  const PIN_DIRECTION FDir;
  IQualityControl* FQualitySink GUARDED_BY(FLock) = nullptr;  // uncounted
  mutable TMutex FSegmentLock;
  REFERENCE_TIME FStart GUARDED_BY(FSegmentLock) = 0;
  REFERENCE_TIME FStop GUARDED_BY(FSegmentLock) = 0x7FFFFFFFFFFFFFFFLL;
  double FRate GUARDED_BY(FSegmentLock) = 1.0;
};
