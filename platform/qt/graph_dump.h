// A plain-text description of a filter graph for people looking into it
// (the graph component's GraphEdit): one block per filter in EnumFilters
// order with its pins, their directions, peers and connection media types.
//
// Threads: any thread that may call the graph; it takes no lock of its own.
// It only queries the graph and its filters, so it never changes them.
#pragma once

#include <string>

#include "platform/dshow/dshow.h"

// Names the well-known media type, subtype and format identifiers, and
// writes any other GUID in registry form ({XXXXXXXX-XXXX-...}).
std::string GuidName(REFGUID guid);

// "Graph: N filter(s)" and then, per filter,
//   Filter "Name"
//     out "Pin" -> "Peer filter"."Peer pin" [major/sub/format]
//     in "Pin" (not connected)
// A failing call on the way is written into the text, never raised.
std::string DumpFilterGraph(IFilterGraph* graph);
