// An external subtitle file as a second source in the playing graph: its
// text, converted to UTF-8 (subtitle_text.h), is served from memory by a
// source filter of its own, the graph puts a parser, the subtitle decoder
// and the subtitle renderer behind it, and the graph manager repositions
// that parser with the media's at every seek, so the file's events keep to
// the media's times. Of what the parser finds in the file only its first
// subtitle track stays: bytes that the parser takes for something else
// (random bytes probed as sound) are taken out again.
//
// Every failure (a file that cannot be read, one over the size bound, one
// the parser cannot take or that holds no subtitles) is a line for the
// event log and leaves the graph as it was: the media plays on.
//
// Threads: the main thread, with the graph stopped; no lock of its own.
// Rendering runs the graph builder, whose parser reads through the new
// filter on this thread and on the filter's worker.
#pragma once

#include <string>

#include "platform/com/com.h"
#include "platform/dshow/filter_interfaces.h"
#include "platform/dshow/graph_interfaces.h"
#include "player/subtitle_text.h"

// The subtitle file's source filter's name in the graph.
inline constexpr const wchar_t* kSubtitleSourceName = L"Subtitle file";

// Adds path as above and answers its source filter, or null when it could
// not be added (why went to log, as "Subtitle file "PATH": REASON").
// Lines about the text itself (bytes shown as U+FFFD, fonts an ASS/SSA
// file names that are not installed) go to log too. Never
// throws but for memory.
TComPtr<IBaseFilter> AddSubtitleSource(IFilterGraph2* graph, const std::string& path, const TSubtitleLog& log);

// Takes source and everything rendered behind it out of graph (stopped);
// nothing for a null source.
void RemoveSubtitleSource(IFilterGraph2* graph, IBaseFilter* source);
