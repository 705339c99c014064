// TFakeReaderAllocator: an allocator for the reader's negotiation tests whose
// SetProperties answers a chosen code and alignment and records what it was
// asked for. It hands out no buffers.
//
// Threads: one test thread; only its reference count is atomic.
#pragma once

#include "platform/com/com.h"
#include "platform/dshow/dshow.h"

class TFakeReaderAllocator final : public TInterfacedObject<IMemAllocator> {
 public:
  // SetProperties returns answer and grants the request with cbAlign align.
  TFakeReaderAllocator(HRESULT answer, LONG align) : FAnswer(answer), FAlign(align) {}
  int SetPropertiesCalls() const { return FCalls; }
  const ALLOCATOR_PROPERTIES& LastRequest() const { return FLast; }

  HRESULT SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override;
  HRESULT GetProperties(ALLOCATOR_PROPERTIES* props) override;
  HRESULT Commit() override { return S_OK; }
  HRESULT Decommit() override { return S_OK; }
  HRESULT GetBuffer(IMediaSample**, REFERENCE_TIME*, REFERENCE_TIME*, DWORD) override { return E_NOTIMPL; }
  HRESULT ReleaseBuffer(IMediaSample*) override { return E_NOTIMPL; }

 private:
  const HRESULT FAnswer;
  const LONG FAlign;
  int FCalls = 0;
  ALLOCATOR_PROPERTIES FLast{};
};
