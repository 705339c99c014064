#include "player/source_open.h"

#include <utility>
#include <vector>

#include "filter/src_filter.h"
#include "platform/dshow/graph_walk.h"

namespace {

TComPtr<IBaseFilter> FilterOver(TSourceStream source, const TSourceStreamWrap& wrap) {
  std::unique_ptr<TStream> stream = wrap ? wrap(std::move(source.Stream)) : std::move(source.Stream);
  return ComPtrFrom<IBaseFilter>(new TCustomSrcFilter(std::move(stream), source.ForwardOnly, source.Length));
}

}  // namespace

TComPtr<IBaseFilter> OpenSourceFilter(std::unique_ptr<TFileStream> file, bool compressed,
                                      const TCopyProgress& progress, const TSourceStreamWrap& wrap) {
  return FilterOver(BuildSourceStream(std::move(file), compressed, progress), wrap);
}

TComPtr<IBaseFilter> OpenUrlSourceFilter(const std::string& url, bool compressed, const TCopyProgress& progress,
                                         const TSourceStreamWrap& wrap, const THttpStreamOptions& options) {
  return FilterOver(BuildUrlSourceStream(url, compressed, progress, options), wrap);
}

HRESULT AddSourceFilter(IFilterGraph2* graph, IBaseFilter* filter) {
  return graph ? graph->AddFilter(filter, kSourceFilterName) : E_POINTER;
}

HRESULT RenderOutputPins(IFilterGraph2* graph, IBaseFilter* filter) {
  std::vector<TComPtr<IPin>> pins;
  HRESULT hr = CollectPins(filter, pins);
  if (FAILED(hr)) return hr;
  // Every pin's information before the first render, so that a pin that
  // cannot say what it is leaves the graph as it was.
  std::vector<PIN_DIRECTION> directions;
  directions.reserve(pins.size());
  for (const TComPtr<IPin>& pin : pins) {
    PIN_INFO info{};
    hr = pin->QueryPinInfo(&info);
    if (info.pFilter) info.pFilter->Release();
    if (FAILED(hr)) return hr;
    directions.push_back(info.dir);
  }
  HRESULT result = S_OK;
  for (std::size_t i = 0; i < pins.size(); ++i) {
    if (directions[i] != PINDIR_OUTPUT) continue;
    hr = graph ? graph->Render(pins[i].Get()) : E_NOINTERFACE;
    if (FAILED(hr)) return hr;
    if (hr != S_OK) result = hr;
  }
  return result;
}
