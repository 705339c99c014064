/*
 * Builds the pin snapshot and gives back its references: TComPtr releases the pins, while Clear
 * releases each PIN_INFO's raw filter pointer, from the destructor or when construction fails.
 */
#include "platform/qt/pin_list.h"

#include "platform/dshow/graph_walk.h"
#include "platform/qt/ds_error.h"

#include <utility>

TPinList::TPinList(IBaseFilter* filter) {
  if (!filter) throw EDirectShowException(E_POINTER);
  // A constructor that throws runs no destructor: release what was gathered.
  try {
    std::vector<TComPtr<IPin>> pins;
    CheckDSError(CollectPins(filter, pins));
    for (TComPtr<IPin>& pin : pins) {
      TEntry entry;
      entry.Pin = std::move(pin);
      const HRESULT info = entry.Pin->QueryPinInfo(&entry.Info);
      if (FAILED(info)) {
        // This entry is not in FPins yet, so Clear in the handler below would miss its reference.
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
