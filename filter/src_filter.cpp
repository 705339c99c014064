#include "filter/src_filter.h"

#include "platform/rtl/stream_adapter.h"

TCustomSrcFilter::TCustomSrcFilter(std::unique_ptr<TStream> stream, bool forwardOnly, LONGLONG length)
    : TCustomSrcFilter(TComPtr<IStream>(new TStreamAdapter(std::move(stream))).Get(), forwardOnly, length) {}

TCustomSrcFilter::TCustomSrcFilter(IStream* stream, bool forwardOnly, LONGLONG length)
    : TBCBaseFilter(L"Custom source filter", nullptr, new TBCCritSec, GUID_NULL, true) {
  const TComPtr<IStream> held(stream);
  FPin = std::make_unique<TCustomSrcPin>(L"Custom Pin", this, GetFilterLock(), L"Output", stream, forwardOnly,
                                         length);
  FPin->NonDelegatingAddRef();
}

TCustomSrcFilter::~TCustomSrcFilter() { FPin.reset(); }

ULONG TCustomSrcFilter::NonDelegatingRelease() {
  const ULONG left = TBCBaseFilter::NonDelegatingRelease();
  // Only the hold taken through the pin is left: drop it, which destroys
  // the filter. Nothing of this object may be touched after that call.
  if (left == 1) FPin->NonDelegatingRelease();
  return left;
}

TBCBasePin* TCustomSrcFilter::GetPin(int n) { return n == 0 ? FPin.get() : nullptr; }
