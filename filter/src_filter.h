// TCustomSrcFilter: the source filter the player adds to its graph, with
// one output pin (TCustomSrcPin, "Output") through which parsers read a
// byte stream by IAsyncReader. It is built over a stream object (wrapped in
// an owning TStreamAdapter) or over any IStream, with the stream's
// forward-only flag and length (0: discovered by the engine).
//
// Counting: the filter's count is 1 after construction, held through its
// pin, so that the pin's hold does not keep the filter alive: a release
// that leaves 1 drops that hold too and the filter is destroyed. A filter
// handed out and released before anybody else holds it (1 -> 2 -> 1) is
// therefore destroyed at that release. Destroying the filter destroys the
// pin and with it the pin's reference on the engine; the engine, its worker
// and the stream go when no downstream pin holds the reader any more.
//
// Threads: the graph thread for state, connection and pin queries;
// references may be dropped on any thread. The filter and its pin share the
// one lock the constructor creates (the base filter owns and frees it); the
// base classes take it for state and connection changes. The release
// override adds no lock: the count is atomic in the base.
#pragma once

#include <memory>

#include "filter/src_pin.h"
#include "platform/com/istream.h"
#include "platform/framework/base_filter.h"
#include "platform/rtl/streams.h"

class TCustomSrcFilter : public TBCBaseFilter {
 public:
  // Takes over the stream object: it lives as long as the engine holds the
  // adapter.
  TCustomSrcFilter(std::unique_ptr<TStream> stream, bool forwardOnly, LONGLONG length);
  TCustomSrcFilter(IStream* stream, bool forwardOnly, LONGLONG length);
  ~TCustomSrcFilter() override;

  // The base release; when it leaves exactly 1, the pin's hold is dropped
  // too and the filter is gone when this returns (still returning 1).
  ULONG NonDelegatingRelease() override;
  int GetPinCount() override { return 1; }
  // The pin for 0, null otherwise; no reference added.
  TBCBasePin* GetPin(int n) override;

  TCustomSrcPin* Pin() const { return FPin.get(); }

 private:
  std::unique_ptr<TCustomSrcPin> FPin;
};
