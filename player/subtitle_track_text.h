// The text of a file's own subtitle tracks in UTF-8: TSubtitleTrackText is
// the converter the program hands to every subtitle decoder in its graph
// (AttachSubtitleTextConverter, after each render or track switch), so
// that a track in Latin-1 or another charset is converted the way the
// subtitle files beside the media are (player/subtitle_text.h): the first
// packet that is not UTF-8 decides the track's charset, each byte that
// does not decode becomes U+FFFD and is counted, and the event log gets one
// line with the count and the charset (SubtitleTrackTextReports) when
// there were any.
//
// Threads: the converter keeps no state; ToUtf8 runs on the decoders'
// delivery threads. Attaching and the reports run on the thread that owns
// the graph (the window's main thread, fluvora-play's main loop).
#pragma once

#include <string>
#include <vector>

#include "platform/dshow/graph_interfaces.h"
#include "platform/dshow/subtitle_text_converter.h"

class TSubtitleTrackText final : public ISubtitleTextConverter {
 public:
  std::optional<std::string> ToUtf8(std::string_view bytes, std::string& charset,
                                    std::size_t& replaced) const override;
};

// Hands the converter (one constant object that lives as long as the
// program) to every subtitle decoder of graph.
void AttachSubtitleTextConverter(IFilterGraph* graph);

// One line for each subtitle decoder of graph whose track had bytes shown
// as U+FFFD ("Subtitle track: 3 bytes that are not WINDOWS-1252 shown as
// U+FFFD"), none for a clean one.
std::vector<std::string> SubtitleTrackTextReports(IFilterGraph* graph);
