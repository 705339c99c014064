// TPullSinkPin: a downstream input pin of the pull model for the source
// pin's tests. It accepts MEDIATYPE_Stream types; when AsksForReader is set
// it asks the connecting pin for IAsyncReader inside ReceiveConnection, as
// a parser does, and keeps the reader until the connection is broken. It
// lives in a TTestFilter (dshow_test_pins.h).
//
// Threads: the test's thread (connection); the reader it keeps may be used
// from any thread.
#pragma once

#include "platform/framework/base_pin.h"
#include "tests/support/dshow_test_pins.h"

class TPullSinkPin final : public TBCBasePin {
 public:
  TPullSinkPin(TTestFilter* filter, bool asksForReader);

  HRESULT ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* mt) override;
  HRESULT BeginFlush() override { return S_OK; }
  HRESULT EndFlush() override { return S_OK; }
  HRESULT CheckMediaType(const AM_MEDIA_TYPE* mt) override;
  HRESULT BreakConnect() override;

  // The reader obtained in the last ReceiveConnection (no reference added).
  IAsyncReader* Reader() const { return FReader.Get(); }

  bool AsksForReader;

 private:
  TComPtr<IAsyncReader> FReader;
};
