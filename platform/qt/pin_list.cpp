#include "platform/qt/pin_list.h"

#include "platform/qt/ds_error.h"

#include <utility>

TPinList::TPinList(IBaseFilter* filter) {
  if (!filter) throw EDirectShowException(E_POINTER);
  // A constructor that throws runs no destructor: release what was gathered.
  try {
    TComPtr<IEnumPins> pins;
    CheckDSError(filter->EnumPins(pins.Put()));
    if (!pins) throw EDirectShowException(E_POINTER);
    for (;;) {
      IPin* raw = nullptr;
      ULONG fetched = 0;
      const HRESULT hr = CheckDSError(pins->Next(1, &raw, &fetched));
      if (hr != S_OK || fetched == 0 || !raw) break;
      TEntry entry;
      entry.Pin = TComPtr<IPin>::Adopt(raw);
      const HRESULT info = entry.Pin->QueryPinInfo(&entry.Info);
      if (FAILED(info)) {
        if (entry.Info.pFilter) entry.Info.pFilter->Release();
        throw EDirectShowException(info);
      }
      FPins.push_back(std::move(entry));
    }
  } catch (...) {
    Clear();
    throw;
  }
}

TPinList::~TPinList() { Clear(); }

void TPinList::Clear() {
  for (TEntry& entry : FPins)
    if (IBaseFilter* owner = std::exchange(entry.Info.pFilter, nullptr)) owner->Release();
  FPins.clear();
}
