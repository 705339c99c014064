// TCustomSrcPin: the one output pin of the source filter. It owns the
// reader engine (FIO), offers MEDIATYPE_Stream with eight subtypes, accepts
// any type whose major type is the stream type, and hands out the engine's
// IAsyncReader. It never delivers samples: the downstream pin pulls. A
// connection completes only when the downstream pin asked this pin for
// IAsyncReader during the attempt (between CheckConnect and
// CompleteConnect); otherwise it is refused with VFW_E_NO_TRANSPORT.
//
// Counting: the pin has no count of its own. References on its IPin or
// IUnknown count on the filter (the base pin forwards them); references on
// the IAsyncReader it hands out count on the engine. That reader pointer is
// the engine's own view (TAsyncIO::ReaderView), so it stays usable after the
// pin is gone for as long as it holds the engine.
//
// Threads: the connection hooks run on the graph thread inside the base
// pin's Connect/Disconnect, under the filter's shared lock. QueryInterface
// may come from any thread, so FQueriedForReader is atomic rather than
// guarded by that lock. BeginFlush/EndFlush come from any thread and take
// no pin or filter lock: they go straight to the engine, which locks for
// itself.
#pragma once

#include <atomic>

#include "filter/async_io.h"
#include "platform/com/istream.h"
#include "platform/framework/base_pin.h"

class TCustomSrcPin final : public TBCBasePin {
 public:
  // Creates the engine over stream with forwardOnly and length (0: the
  // engine discovers it); the engine keeps its own reference on the stream.
  TCustomSrcPin(const wchar_t* objectName, TBCBaseFilter* filter, TBCCritSec* lock, const wchar_t* pinName,
                IStream* stream, bool forwardOnly, LONGLONG length);
  ~TCustomSrcPin() override;

  // Asking for IAsyncReader marks the pin as queried, whatever the answer;
  // the reader is counted on the engine, the rest on the filter.
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  // The engine's flush, exactly as through the reader.
  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;
  // S_OK for MEDIATYPE_Stream, S_FALSE otherwise; nothing else is looked at.
  HRESULT CheckMediaType(const AM_MEDIA_TYPE* mt) override;
  // Each clears the queried mark before the base's work.
  HRESULT CheckConnect(IPin* pin) override;
  HRESULT BreakConnect() override;
  // VFW_E_NO_TRANSPORT unless the reader was asked for since CheckConnect.
  HRESULT CompleteConnect(IPin* receivePin) override;
  // Writes MEDIATYPE_Stream as major type for every position; positions 0
  // to 7 get their subtype and S_OK, others VFW_S_NO_MORE_ITEMS with the
  // subtype left as it was.
  HRESULT GetMediaType(int position, AM_MEDIA_TYPE* mt) override;

  // The engine (no reference added).
  TAsyncIO* Engine() const { return FIO.Get(); }

 private:
  TComPtr<TAsyncIO> FIO;  // created with the pin, never replaced
  std::atomic<bool> FQueriedForReader{false};
};
