/*
 * Links the packet decoding of DecodeSubtitlePacketText to the graph in both directions: each
 * filter that offers ISubtitleDecoderText is handed the converter, and the same walk over the
 * filters later collects its charset and replacement count as log lines.
 */
#include "player/subtitle_track_text.h"

#include "platform/dshow/graph_walk.h"
#include "player/subtitle_text.h"

std::optional<std::string> TSubtitleTrackText::ToUtf8(std::string_view bytes, std::string& charset,
                                                      std::size_t& replaced) const {
  return DecodeSubtitlePacketText(bytes, charset, replaced);
}

void AttachSubtitleTextConverter(IFilterGraph* graph) {
  static const TSubtitleTrackText converter;  // no state: shared by every decoder
  for (const TComPtr<IBaseFilter>& filter : FiltersOf(graph))
    if (const auto text = filter.As<ISubtitleDecoderText>()) (void)text->SetTextConverter(&converter);
}

std::vector<std::string> SubtitleTrackTextReports(IFilterGraph* graph) {
  std::vector<std::string> lines;
  for (const TComPtr<IBaseFilter>& filter : FiltersOf(graph)) {
    const auto text = filter.As<ISubtitleDecoderText>();
    TSubtitleText report;
    // Only Charset and Replaced are filled in, Utf8 stays empty: the report line is made from the
    // count and the charset.
    if (!text || FAILED(text->GetTextReport(&report.Charset, &report.Replaced)) || report.Replaced == 0) continue;
    lines.push_back(SubtitleTextReport("Subtitle track", report));
  }
  return lines;
}
