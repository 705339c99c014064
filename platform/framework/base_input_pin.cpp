/*
 * Handles an input pin's allocator and the checks made before a sample or an end of stream is
 * accepted. GetAllocator and NotifyAllocator settle FAllocator, Inactive decommits it and
 * BreakConnect lets it go. Receive and EndOfStream share CheckStreaming, whose answer follows the
 * connection, the filter state and two atomic flags.
 */
#include "platform/framework/base_input_pin.h"

#include "platform/dshow/media_type.h"
#include "platform/framework/base_filter.h"
#include "platform/framework/mem_allocator.h"

TBCBaseInputPin::TBCBaseInputPin(const wchar_t* objectName, TBCBaseFilter* filter, TBCCritSec* lock,
                                 const wchar_t* pinName)
    : TBCBasePin(objectName, filter, lock, pinName, PINDIR_INPUT) {}

TBCBaseInputPin::~TBCBaseInputPin() = default;

HRESULT TBCBaseInputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (IsEqualGUID(riid, IID_IMemInputPin)) return GetInterface(static_cast<IMemInputPin*>(this), ppv);
  return TBCBasePin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT TBCBaseInputPin::GetAllocator(IMemAllocator** allocator) {
  if (!allocator) return E_POINTER;
  TBCAutoLock lock(*FLock);
  if (!FAllocator) {
    // The allocator made here is kept, so later calls return the same one until NotifyAllocator
    // replaces it.
    if (HRESULT hr = CreateMemoryAllocator(FAllocator.Put()); FAILED(hr)) {
      *allocator = nullptr;
      return hr;
    }
  }
  FAllocator.CopyTo(allocator);
  return S_OK;
}

HRESULT TBCBaseInputPin::NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) {
  if (!allocator) return E_POINTER;
  TBCAutoLock lock(*FLock);
  FAllocator = TComPtr<IMemAllocator>(allocator);
  FReadOnly = readOnly != FALSE;
  return S_OK;
}

HRESULT TBCBaseInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) { return E_NOTIMPL; }

HRESULT TBCBaseInputPin::CheckStreaming() {
  // The order sets which answer wins: a stopped pin that is also flushing reports the wrong state.
  // S_FALSE counts as success for SUCCEEDED, so callers must compare with S_OK.
  if (!IsConnected()) return VFW_E_NOT_CONNECTED;
  if (IsStopped()) return VFW_E_WRONG_STATE;
  if (FFlushing) return S_FALSE;
  if (FRuntimeError) return VFW_E_RUNTIME_ERROR;
  return S_OK;
}

HRESULT TBCBaseInputPin::Receive(IMediaSample* sample) {
  if (!sample) return E_POINTER;
  const HRESULT hr = CheckStreaming();
  if (hr != S_OK) return hr;
  AM_MEDIA_TYPE* changed = nullptr;
  if (sample->GetMediaType(&changed) == S_OK && changed) {
    TBCAutoLock lock(*FLock);
    HRESULT accepted = CheckMediaType(changed);
    if (accepted == S_OK) accepted = SetMediaType(changed);
    // The sample hands out a copy of the type, which is freed here whether or not it was accepted.
    DeleteMediaType(changed);
    if (accepted != S_OK) return VFW_E_INVALIDMEDIATYPE;
  }
  return S_OK;
}

HRESULT TBCBaseInputPin::ReceiveMultiple(IMediaSample** samples, LONG count, LONG* processed) {
  if (!samples || !processed) return E_POINTER;
  HRESULT hr = S_OK;
  *processed = 0;
  for (LONG i = 0; i < count; ++i) {
    hr = Receive(samples[i]);
    // S_FALSE ends the loop too: if the third of five samples meets a flush, processed is 2 and
    // S_FALSE is returned.
    if (hr != S_OK) break;
    ++*processed;
  }
  return hr;
}

// S_OK means that Receive may block.
HRESULT TBCBaseInputPin::ReceiveCanBlock() { return S_OK; }

HRESULT TBCBaseInputPin::EndOfStream() { return CheckStreaming(); }

HRESULT TBCBaseInputPin::BeginFlush() {
  FFlushing = true;
  return S_OK;
}

HRESULT TBCBaseInputPin::EndFlush() {
  FFlushing = false;
  return S_OK;
}

HRESULT TBCBaseInputPin::Active() {
  FRuntimeError = false;
  return S_OK;
}

HRESULT TBCBaseInputPin::Inactive() {
  FRuntimeError = false;
  // Cleared so that a flush cut short by stopping does not refuse samples in the next run.
  FFlushing = false;
  TBCAutoLock lock(*FLock);
  if (FAllocator) return FAllocator->Decommit();
  return S_OK;
}

HRESULT TBCBaseInputPin::BreakConnect() {
  TBCAutoLock lock(*FLock);
  // Decommitted explicitly, because others may still hold references and releasing ours alone
  // would not do it.
  if (FAllocator) FAllocator->Decommit();
  FAllocator.Reset();
  FReadOnly = false;
  return S_OK;
}
