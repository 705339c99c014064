/*
 * Sets up the sample transport of a connection and then carries the stream over it. CheckConnect
 * obtains the peer's IMemInputPin, CompleteConnect uses it to settle FAllocator, and BreakConnect
 * drops both. Between Active and Inactive the allocator is committed, and a streaming thread takes
 * a buffer with GetDeliveryBuffer, fills it and hands it to Deliver. Samples travel through
 * FInputPin, while end of stream, flushes and segments go through FConnected, the same peer's
 * IPin.
 */
#include "platform/framework/base_output_pin.h"

#include <algorithm>

#include "platform/framework/base_filter.h"
#include "platform/framework/mem_allocator.h"

TBCBaseOutputPin::TBCBaseOutputPin(const wchar_t* objectName, TBCBaseFilter* filter, TBCCritSec* lock,
                                   const wchar_t* pinName)
    : TBCBasePin(objectName, filter, lock, pinName, PINDIR_OUTPUT) {}

TBCBaseOutputPin::~TBCBaseOutputPin() = default;

HRESULT TBCBaseOutputPin::CheckConnect(IPin* pin) {
  const HRESULT hr = TBCBasePin::CheckConnect(pin);
  if (FAILED(hr)) return hr;
  TComPtr<IMemInputPin> input;
  if (FAILED(pin->QueryInterface(IID_IMemInputPin, input.PutVoid())) || !input) return VFW_E_NO_TRANSPORT;
  // Kept before the media type is checked, so a candidate refused later depends on BreakConnect to
  // drop it again.
  FInputPin = input;
  return S_OK;
}

HRESULT TBCBaseOutputPin::CompleteConnect(IPin*) {
  if (!FInputPin) return VFW_E_NO_TRANSPORT;
  return DecideAllocator(FInputPin.Get(), FAllocator.Put());
}

HRESULT TBCBaseOutputPin::BreakConnect() {
  // Decommit comes before the release because the peer may hold its own reference, and dropping
  // ours alone would then leave the allocator committed.
  if (FAllocator) FAllocator->Decommit();
  FAllocator.Reset();
  FInputPin.Reset();
  return S_OK;
}

HRESULT TBCBaseOutputPin::Active() { return FAllocator ? FAllocator->Commit() : VFW_E_NO_ALLOCATOR; }

HRESULT TBCBaseOutputPin::Inactive() { return FAllocator ? FAllocator->Decommit() : VFW_E_NO_ALLOCATOR; }

HRESULT TBCBaseOutputPin::EndOfStream() { return E_UNEXPECTED; }
HRESULT TBCBaseOutputPin::BeginFlush() { return E_UNEXPECTED; }
HRESULT TBCBaseOutputPin::EndFlush() { return E_UNEXPECTED; }

HRESULT TBCBaseOutputPin::DecideAllocator(IMemInputPin* pin, IMemAllocator** allocator) {
  if (!pin || !allocator) return E_POINTER;
  *allocator = nullptr;
  ALLOCATOR_PROPERTIES required{};
  // A failed call may have written some fields, so all are zeroed again; TBCBaseInputPin answers
  // E_NOTIMPL by default and lands here.
  if (FAILED(pin->GetAllocatorRequirements(&required))) required = ALLOCATOR_PROPERTIES{};
  if (required.cbAlign == 0) required.cbAlign = 1;

  // The peer's allocator first, then our own.
  HRESULT hr = pin->GetAllocator(allocator);
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (attempt == 1) hr = InitAllocator(allocator);
    if (SUCCEEDED(hr) && *allocator) {
      // Each attempt starts from a fresh copy, so what DecideBufferSize changed for the peer's
      // allocator does not reach the second attempt.
      ALLOCATOR_PROPERTIES props = required;
      hr = DecideBufferSize(*allocator, &props);
      if (SUCCEEDED(hr)) hr = pin->NotifyAllocator(*allocator, FALSE);
      // The reference in *allocator passes to the caller here; a failed attempt releases it below.
      if (SUCCEEDED(hr)) return S_OK;
    } else if (SUCCEEDED(hr)) {
      // Success with a null allocator becomes a failure, so the loop cannot end by returning
      // success with nothing chosen.
      hr = VFW_E_NO_ALLOCATOR;
    }
    if (*allocator) (*allocator)->Release();
    *allocator = nullptr;
  }
  // The second attempt overwrites hr, so the failure reported is the one met with our own
  // allocator.
  return hr;
}

HRESULT TBCBaseOutputPin::InitAllocator(IMemAllocator** allocator) { return CreateMemoryAllocator(allocator); }

HRESULT TBCBaseOutputPin::GetDeliveryBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* stop,
                                            DWORD flags) {
  if (!sample) return E_POINTER;
  *sample = nullptr;
  if (!FAllocator) return VFW_E_NO_ALLOCATOR;
  return FAllocator->GetBuffer(sample, start, stop, flags);
}

HRESULT TBCBaseOutputPin::Deliver(IMediaSample* sample) {
  if (!FInputPin) return VFW_E_NOT_CONNECTED;
  return FInputPin->Receive(sample);
}

HRESULT TBCBaseOutputPin::DeliverEndOfStream() {
  if (!FConnected) return VFW_E_NOT_CONNECTED;
  return FConnected->EndOfStream();
}

HRESULT TBCBaseOutputPin::DeliverBeginFlush() {
  if (!FConnected) return VFW_E_NOT_CONNECTED;
  return FConnected->BeginFlush();
}

HRESULT TBCBaseOutputPin::DeliverEndFlush() {
  if (!FConnected) return VFW_E_NOT_CONNECTED;
  return FConnected->EndFlush();
}

HRESULT TBCBaseOutputPin::DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  if (!FConnected) return VFW_E_NOT_CONNECTED;
  return FConnected->NewSegment(start, stop, rate);
}

HRESULT AgreeOwnSampleBuffers(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) {
  if (!allocator || !props) return E_POINTER;
  // Works on a copy, leaving the caller's props unchanged. A peer asking for 0 buffers of 0 bytes
  // with alignment 0 yields 1, 1 and 1; larger requests pass through as they are.
  ALLOCATOR_PROPERTIES request = *props;
  request.cBuffers = std::max<LONG>(request.cBuffers, 1);
  request.cbBuffer = std::max<LONG>(request.cbBuffer, 1);
  request.cbAlign = std::max<LONG>(request.cbAlign, 1);
  ALLOCATOR_PROPERTIES actual{};
  return allocator->SetProperties(&request, &actual);
}
