// Walking a filter graph through its public interfaces: the pins of a
// filter, the peer and the owner of a pin, the filters of a graph, and an
// object's identity to tell filters apart. Every
// list is a snapshot that holds one reference on each item, in the order
// the enumerator yields them; the graph may change behind it.
//
// Two forms. The plain ones answer what could be gathered: a failure ends
// the list (an empty one when enumeration cannot start), for walks that
// treat a filter they cannot look into as one without pins. The Collect
// ones also answer why the walk ended, for callers that report or raise the
// failure; the items gathered before it stay in the list.
//
// Threads: any thread that may call the objects walked; no lock of its own.
#pragma once

#include <vector>

#include "platform/com/com.h"
#include "platform/dshow/filter_interfaces.h"
#include "platform/dshow/graph_interfaces.h"

// The rest of what an enumerator yields, appended to the list: S_OK at its
// end (Next answering anything but S_OK, or no item), else Next's failure.
[[nodiscard]] HRESULT Drain(IEnumPins* pins, std::vector<TComPtr<IPin>>& out);
[[nodiscard]] HRESULT Drain(IEnumFilters* filters, std::vector<TComPtr<IBaseFilter>>& out);

// E_POINTER for a null filter or graph, or for an enumerator that is not
// there; else EnumPins' or EnumFilters' failure, or Drain's answer.
[[nodiscard]] HRESULT CollectPins(IBaseFilter* filter, std::vector<TComPtr<IPin>>& out);
[[nodiscard]] HRESULT CollectFilters(IFilterGraph* graph, std::vector<TComPtr<IBaseFilter>>& out);

std::vector<TComPtr<IPin>> PinsOf(IBaseFilter* filter);
// Only the pins that answer QueryDirection with dir.
std::vector<TComPtr<IPin>> PinsOf(IBaseFilter* filter, PIN_DIRECTION dir);
std::vector<TComPtr<IBaseFilter>> FiltersOf(IFilterGraph* graph);

// The pin connected to pin; null when it is not connected.
TComPtr<IPin> PeerOf(IPin* pin);
// The filter that pin belongs to; null when QueryPinInfo fails.
TComPtr<IBaseFilter> OwnerOf(IPin* pin);
// Every filter downstream of the output pin out: its peer's filter, then
// what that filter's output pins lead to, depth first, each filter once;
// empty when out is not connected.
std::vector<TComPtr<IBaseFilter>> FiltersBehind(IPin* out);

// The object's IUnknown, which tells a filter apart behind any of its
// interfaces; null for null. Not counted: whoever holds the object keeps it
// alive.
IUnknown* IdentityOf(IUnknown* object);
