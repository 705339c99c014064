/*
 * Single entry point that passes registration on to the filter graph.
 */
#include "platform/graph/runtime.h"

#include "platform/graph/filter_graph.h"

void RegisterRuntimeClasses() {
  RegisterFilterGraph();
}
