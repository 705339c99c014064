#include "platform/graph/graph_builder.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/com/class_registry.h"
#include "platform/dshow/errors.h"
#include "platform/dshow/graph_walk.h"
#include "platform/dshow/media_type.h"

namespace {

std::vector<TMediaType> TypesOf(IPin* pin) {
  std::vector<TMediaType> types;
  TComPtr<IEnumMediaTypes> e;
  if (FAILED(pin->EnumMediaTypes(e.Put())) || !e) return types;
  AM_MEDIA_TYPE* mt = nullptr;
  while (e->Next(1, &mt, nullptr) == S_OK) {
    types.emplace_back(*mt);
    DeleteMediaType(mt);
  }
  return types;
}

void DisconnectBoth(IPin* out, IPin* in) {
  out->Disconnect();
  in->Disconnect();
}

}  // namespace

HRESULT TGraphBuilder::Render(IPin* out) {
  PIN_DIRECTION dir;
  if (FAILED(out->QueryDirection(&dir)) || dir != PINDIR_OUTPUT) return VFW_E_INVALID_DIRECTION;
  if (PeerOf(out)) return VFW_E_ALREADY_CONNECTED;
  return RenderPin(out, 0);
}

// A new instance of a registered filter, added to the graph; null when it
// cannot be made or added.
TComPtr<IBaseFilter> TGraphBuilder::AddCandidate(const TRegFilter& reg) {
  TComPtr<IBaseFilter> candidate;
  if (FAILED(CoCreateInstance(reg.Clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, candidate.PutVoid())))
    return nullptr;
  if (FAILED(FGraph->AddFilter(candidate.Get(), reg.Name.c_str()))) return nullptr;
  return candidate;
}

HRESULT TGraphBuilder::RenderPin(IPin* out, int depth) {
  if (depth > MaxChainDepth) return VFW_E_CANNOT_RENDER;
  const auto types = TypesOf(out);
  const IUnknown* own = IdentityOf(OwnerOf(out).Get());
  bool connected = false;  // some filter took the pin, even if nothing fit behind it
  HRESULT failure = S_OK;

  // Filters already in the graph first: the window's own video renderer
  // must win over a fresh one from the registry.
  std::vector<TComPtr<IBaseFilter>> present = FiltersOf(FGraph);
  std::erase_if(present, [&](const TComPtr<IBaseFilter>& f) { return IdentityOf(f.Get()) == own; });
  for (auto& f : present) {
    const HRESULT hr = RenderThrough(out, f.Get(), depth, connected, failure);
    if (SUCCEEDED(hr)) return hr;
  }

  for (const TRegFilter& reg : RegisteredFiltersByMerit()) {
    const bool fits = types.empty() || std::any_of(types.begin(), types.end(), [&](const TMediaType& mt) {
                        return RegFilterAccepts(reg, mt);
                      });
    if (!fits) continue;
    auto candidate = AddCandidate(reg);
    if (!candidate) continue;
    const HRESULT hr = RenderThrough(out, candidate.Get(), depth, connected, failure);
    if (SUCCEEDED(hr)) return hr;
    FGraph->RemoveFilter(candidate.Get());
  }

  const bool stream = std::any_of(types.begin(), types.end(),
                                  [](const TMediaType& mt) { return IsEqualGUID(mt.majortype, MEDIATYPE_Stream); });
  if (stream && !connected) return FAILED(failure) ? failure : VFW_E_UNSUPPORTED_STREAM;
  return VFW_E_CANNOT_RENDER;
}

// Connects out to one of filter's free input pins and renders the filter's
// outputs; undoes the connection when nothing could be rendered behind it.
HRESULT TGraphBuilder::RenderThrough(IPin* out, IBaseFilter* filter, int depth, bool& connected, HRESULT& failure) {
  for (auto& in : PinsOf(filter, PINDIR_INPUT)) {
    if (PeerOf(in.Get())) continue;
    if (const HRESULT hr = out->Connect(in.Get(), nullptr); FAILED(hr)) {
      // The connection codes (FACILITY_ITF: no common type, no transport,
      // an unsupported stream) say the pins do not fit; any other code is
      // a failure of the attempt itself, a read of the source, say.
      const bool refusal = ((static_cast<std::uint32_t>(hr) >> 16) & 0x1FFF) == 4;
      if (!refusal && SUCCEEDED(failure)) failure = hr;
      continue;
    }
    connected = true;
    const HRESULT hr = RenderOutputs(filter, depth + 1);
    if (SUCCEEDED(hr)) return hr;
    DisconnectBoth(out, in.Get());
  }
  return VFW_E_CANNOT_CONNECT;
}

// S_OK when every free output pin of filter was rendered (or it has none:
// a renderer), VFW_S_PARTIAL_RENDER when only some were, a failure when
// none was (and then nothing is left connected behind the filter).
HRESULT TGraphBuilder::RenderOutputs(IBaseFilter* filter, int depth) {
  const auto outs = PinsOf(filter, PINDIR_OUTPUT);
  if (outs.empty()) return S_OK;
  int rendered = 0;
  bool partial = false;
  for (auto& pin : outs) {
    if (PeerOf(pin.Get())) {
      ++rendered;
      continue;
    }
    const HRESULT hr = RenderPin(pin.Get(), depth);
    if (SUCCEEDED(hr)) ++rendered;
    partial = partial || hr != S_OK;
  }
  if (rendered == 0) return VFW_E_CANNOT_RENDER;
  return partial ? VFW_S_PARTIAL_RENDER : S_OK;
}

HRESULT TGraphBuilder::Connect(IPin* out, IPin* in) { return ConnectVia(out, in, 0); }

HRESULT TGraphBuilder::ConnectVia(IPin* out, IPin* in, int depth) {
  if (depth > MaxChainDepth) return VFW_E_CANNOT_CONNECT;
  if (SUCCEEDED(out->Connect(in, nullptr))) return S_OK;
  const auto types = TypesOf(out);
  for (const TRegFilter& reg : RegisteredFiltersByMerit()) {
    if (!std::any_of(types.begin(), types.end(), [&](const TMediaType& mt) { return RegFilterAccepts(reg, mt); }))
      continue;
    auto candidate = AddCandidate(reg);
    if (!candidate) continue;
    for (auto& candIn : PinsOf(candidate.Get(), PINDIR_INPUT)) {
      if (FAILED(out->Connect(candIn.Get(), nullptr))) continue;
      for (auto& candOut : PinsOf(candidate.Get(), PINDIR_OUTPUT))
        if (!PeerOf(candOut.Get()) && SUCCEEDED(ConnectVia(candOut.Get(), in, depth + 1))) return S_OK;
      DisconnectBoth(out, candIn.Get());
    }
    FGraph->RemoveFilter(candidate.Get());
  }
  return VFW_E_CANNOT_CONNECT;
}
