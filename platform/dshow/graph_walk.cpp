/*
 * Gathers pins and filters from COM enumerators into vectors of counted pointers and follows pin
 * connections downstream. The Collect functions open an enumerator and drain it through one shared
 * template; the list-returning forms drop the HRESULT and keep what was gathered. FiltersBehind
 * combines these with the peer, owner and identity lookups.
 */
#include "platform/dshow/graph_walk.h"

#include <algorithm>

namespace {

template <class TEnum, class T>
HRESULT DrainInto(TEnum* e, std::vector<TComPtr<T>>& out) {
  if (!e) return E_POINTER;
  for (;;) {
    T* raw = nullptr;
    const HRESULT hr = e->Next(1, &raw, nullptr);
    if (FAILED(hr)) return hr;
    // Asking for one item at a time means S_FALSE can only say that nothing is left, so no partial
    // batch needs handling.
    if (hr != S_OK || !raw) return S_OK;
    // Next hands over a reference with the item; adopting it avoids a second count that nobody
    // would release.
    out.push_back(TComPtr<T>::Adopt(raw));
  }
}

}  // namespace

HRESULT Drain(IEnumPins* pins, std::vector<TComPtr<IPin>>& out) { return DrainInto(pins, out); }

HRESULT Drain(IEnumFilters* filters, std::vector<TComPtr<IBaseFilter>>& out) { return DrainInto(filters, out); }

HRESULT CollectPins(IBaseFilter* filter, std::vector<TComPtr<IPin>>& out) {
  if (!filter) return E_POINTER;
  TComPtr<IEnumPins> e;
  if (const HRESULT hr = filter->EnumPins(e.Put()); FAILED(hr)) return hr;
  return Drain(e.Get(), out);
}

HRESULT CollectFilters(IFilterGraph* graph, std::vector<TComPtr<IBaseFilter>>& out) {
  if (!graph) return E_POINTER;
  TComPtr<IEnumFilters> e;
  if (const HRESULT hr = graph->EnumFilters(e.Put()); FAILED(hr)) return hr;
  return Drain(e.Get(), out);
}

std::vector<TComPtr<IPin>> PinsOf(IBaseFilter* filter) {
  std::vector<TComPtr<IPin>> pins;
  (void)CollectPins(filter, pins);
  return pins;
}

std::vector<TComPtr<IPin>> PinsOf(IBaseFilter* filter, PIN_DIRECTION dir) {
  auto pins = PinsOf(filter);
  std::erase_if(pins, [&](const TComPtr<IPin>& p) {
    PIN_DIRECTION d;
    // The failure test comes first, so d is never read unset.
    return FAILED(p->QueryDirection(&d)) || d != dir;
  });
  return pins;
}

std::vector<TComPtr<IBaseFilter>> FiltersOf(IFilterGraph* graph) {
  std::vector<TComPtr<IBaseFilter>> filters;
  (void)CollectFilters(graph, filters);
  return filters;
}

TComPtr<IPin> PeerOf(IPin* pin) {
  TComPtr<IPin> peer;
  if (FAILED(pin->ConnectedTo(peer.Put()))) peer.Reset();
  return peer;
}

TComPtr<IBaseFilter> OwnerOf(IPin* pin) {
  PIN_INFO info{};
  if (FAILED(pin->QueryPinInfo(&info))) return nullptr;
  return TComPtr<IBaseFilter>::Adopt(info.pFilter);
}

std::vector<TComPtr<IBaseFilter>> FiltersBehind(IPin* out) {
  std::vector<TComPtr<IBaseFilter>> found;
  std::vector<TComPtr<IPin>> edges;
  if (auto peer = PeerOf(out)) edges.push_back(std::move(peer));
  // The edges form a stack of input pins still to visit: the last one pushed is followed first.
  while (!edges.empty()) {
    const TComPtr<IPin> in = std::move(edges.back());
    edges.pop_back();
    TComPtr<IBaseFilter> filter = OwnerOf(in.Get());
    if (!filter) continue;
    const IUnknown* identity = IdentityOf(filter.Get());
    // Branches that rejoin reach a filter more than once; skipping it here also ends the walk if
    // connections form a loop.
    if (std::any_of(found.begin(), found.end(),
                    [&](const TComPtr<IBaseFilter>& f) { return IdentityOf(f.Get()) == identity; }))
      continue;
    for (const TComPtr<IPin>& pin : PinsOf(filter.Get(), PINDIR_OUTPUT))
      if (auto peer = PeerOf(pin.Get())) edges.push_back(std::move(peer));
    found.push_back(std::move(filter));
  }
  return found;
}

IUnknown* IdentityOf(IUnknown* object) {
  TComPtr<IUnknown> unknown;
  if (!object || FAILED(object->QueryInterface(IID_IUnknown, unknown.PutVoid()))) return nullptr;
  return unknown.Get();
}
