// TGraphBuilder: the chain search behind the graph manager's Render and
// Connect. It works over the graph's public face only: it lists the
// filters with EnumFilters, adds a candidate from the filter registry
// (filter_registry.h, highest merit first) with AddFilter and takes it out
// again with RemoveFilter, and connects pins directly.
//
// Render puts a chain behind an output pin, trying the filters already in
// the graph first (the window's own video renderer must win over a fresh
// one from the registry) and then the registered ones that accept one of
// the pin's media types, depth first, each filter's outputs in turn, until
// the chain ends in renderers. Connect finds the filters that join two
// given pins. Each leaves the graph as it found it when it fails.
//
// Threads and locks: one short-lived builder per call, on the thread that
// called the graph, which holds the graph's FLock (re-entrant) for the
// whole search; the graph calls it makes take that lock again. It has no
// lock of its own.
#pragma once

#include "platform/dshow/filter_interfaces.h"
#include "platform/dshow/graph_interfaces.h"
#include "platform/framework/filter_registry.h"

class TGraphBuilder {
 public:
  // Deepest chain Render and Connect build behind one pin.
  static constexpr int MaxChainDepth = 16;

  // graph: the graph to build in, which outlives the builder.
  explicit TGraphBuilder(IFilterGraph* graph) : FGraph(graph) {}

  // S_OK when every stream behind out ends in a renderer,
  // VFW_S_PARTIAL_RENDER when only some do. VFW_E_INVALID_DIRECTION for an
  // input pin, VFW_E_ALREADY_CONNECTED for a connected one,
  // for a byte stream that no filter takes the first connection failure
  // that says more than "the pins do not fit" (a source whose reads fail
  // while a parser probes it), or VFW_E_UNSUPPORTED_STREAM; else
  // VFW_E_CANNOT_RENDER.
  HRESULT Render(IPin* out);
  // out to in, directly or through registered filters; VFW_E_CANNOT_CONNECT.
  HRESULT Connect(IPin* out, IPin* in);

 private:
  HRESULT RenderPin(IPin* out, int depth);
  // connected: some filter took the pin. failure: the first failed
  // connection that says more than "the pins do not fit", kept for the
  // caller to report.
  HRESULT RenderThrough(IPin* out, IBaseFilter* filter, int depth, bool& connected, HRESULT& failure);
  HRESULT RenderOutputs(IBaseFilter* filter, int depth);
  HRESULT ConnectVia(IPin* out, IPin* in, int depth);
  TComPtr<IBaseFilter> AddCandidate(const TRegFilter& reg);

  IFilterGraph* const FGraph;
};
