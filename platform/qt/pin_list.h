// TPinList: a snapshot of a filter's pins in the order EnumPins yields them,
// each with its IPin and its PIN_INFO (direction, name, owning filter). The
// list holds a reference on every pin and on each PIN_INFO's filter and
// releases them all when it is destroyed, also when the code that uses it
// leaves by an exception.
//
// Threads: built and used by one thread (the main thread in the window); it
// takes no lock. The pins themselves may be called from any thread.
#pragma once

#include <cstddef>
#include <vector>

#include "platform/com/com.h"
#include "platform/dshow/dshow.h"

class TPinList {
 public:
  // Enumerates filter's pins. Throws EDirectShowException when EnumPins or
  // a pin's QueryPinInfo fails; an empty list for a filter without pins.
  explicit TPinList(IBaseFilter* filter);
  ~TPinList();
  TPinList(const TPinList&) = delete;
  TPinList& operator=(const TPinList&) = delete;

  std::size_t Count() const { return FPins.size(); }
  IPin* Items(std::size_t index) const { return FPins.at(index).Pin.Get(); }
  const PIN_INFO& PinInfo(std::size_t index) const { return FPins.at(index).Info; }

 private:
  struct TEntry {
    TComPtr<IPin> Pin;
    PIN_INFO Info{};  // Info.pFilter holds a reference released by ~TPinList
  };
  void Clear();

  std::vector<TEntry> FPins;
};
