// TParserInputPin: the libavformat parser's input, a pull-model pin that
// takes any MEDIATYPE_Stream connection. While the connection is being made
// (inside ReceiveConnection) it asks the upstream pin for IAsyncReader,
// which is what lets the source pin complete the connection, and has the
// parser probe the stream through it; a stream that libavformat cannot
// read refuses the connection. Breaking the connection tears the demuxer
// down.
//
// A source offers one stream type per subtype it knows and the connection
// is attempted once per type, but the probe depends on the bytes alone:
// the refusal of a reader is kept, and a further attempt with the same
// reader gets it again without a second probe (and a second log line).
//
// Threads: graph thread only, with the filter's lock held (connection and
// disconnection run under it). Upstream never pushes or flushes this pin.
#pragma once

#include "platform/com/com.h"
#include "platform/framework/base_pin.h"

class TFFmpegParser;

class TParserInputPin final : public TBCBasePin {
 public:
  TParserInputPin(TFFmpegParser* parser, TBCCritSec* lock);

  // S_OK for MEDIATYPE_Stream with any subtype, S_FALSE otherwise.
  HRESULT CheckMediaType(const AM_MEDIA_TYPE* mt) override;
  // VFW_E_NO_TRANSPORT when the peer has no IAsyncReader; else the
  // parser's OpenDemuxer (VFW_E_UNSUPPORTED_STREAM for unknown formats),
  // or the refusal kept for this reader.
  HRESULT CompleteConnect(IPin* receivePin) override;
  HRESULT BreakConnect() override;
  // Pull model: nothing is pushed at this pin, so flushes have no effect.
  HRESULT BeginFlush() override { return S_OK; }
  HRESULT EndFlush() override { return S_OK; }

 private:
  TFFmpegParser* const FParser;  // owns this pin
  // The identity of the last reader OpenDemuxer refused (the reader object
  // itself, counted, never the pin's view of it, which must not outlive
  // the source pin) and that refusal; empty after a success.
  TComPtr<IUnknown> FRefusedReader;
  HRESULT FRefusal = S_OK;
};
