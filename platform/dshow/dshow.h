// The DirectShow-style declarations in one include, for code that uses
// several roles at once (the graph's owner, the Qt components, tests). A
// unit that needs one role includes its header instead:
//   types.h              times, media types, format blocks, properties
//   filter_interfaces.h  filters, pins, clocks, seeking, volume
//   sample_interfaces.h  samples, allocators, push and pull pins
//   graph_interfaces.h   the graph manager's faces and its event queue
//   event_codes.h        EC_* codes
//
// Threads: declarations only; see each implementation's header.
#pragma once

#include "platform/dshow/event_codes.h"
#include "platform/dshow/filter_interfaces.h"
#include "platform/dshow/graph_interfaces.h"
#include "platform/dshow/sample_interfaces.h"
#include "platform/dshow/types.h"
