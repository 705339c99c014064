/*
 * Loads a subtitle file into memory, puts a source filter over it in the graph and renders what
 * comes out. The graph is then trimmed to a single subtitle track. AddSubtitleSource undoes its
 * own work through RemoveSubtitleSource when rendering fails or yields no subtitles, and logs the
 * reason. For ASS and SSA it also logs fonts that are not installed, which does not stop the
 * loading.
 */
#include "player/subtitle_source.h"

#include <exception>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "filter/src_filter.h"
#include "platform/dshow/error_text.h"
#include "platform/dshow/graph_walk.h"
#include "player/source_open.h"
#include "player/subtitle_files.h"
#include "player/subtitle_fonts.h"

namespace {

std::string Prefix(const std::string& path) { return "Subtitle file \"" + path + "\": "; }

}  // namespace

TComPtr<IBaseFilter> AddSubtitleSource(IFilterGraph2* graph, const std::string& path, const TSubtitleLog& log) {
  const auto say = [&](const std::string& line) {
    if (log) log(line);
  };
  if (!graph) return nullptr;
  std::unique_ptr<TMemoryStream> text;
  try {
    text = LoadSubtitleText(path, log);
  } catch (const EStreamError& e) {
    // The stream layer's messages name the file already.
    say(e.what());
    return nullptr;
  }
  // Taken now, because text is moved into the source filter below; the font check reads the same
  // memory and must come before that move too.
  const LONGLONG length = text->GetSize();
  if (SubtitleFormatOf(path) == TSubtitleFormat::Ass || SubtitleFormatOf(path) == TSubtitleFormat::Ssa) {
    const std::string_view script(static_cast<const char*>(text->Memory()), static_cast<std::size_t>(length));
    for (const std::string& font : MissingFonts(SubtitleFontNames(script)))
      say(Prefix(path) + "font \"" + font + "\" is not installed; another font is used");
  }
  auto source = ComPtrFrom<IBaseFilter>(new TCustomSrcFilter(std::move(text), false, length));
  if (HRESULT hr = graph->AddFilter(source.Get(), kSubtitleSourceName); FAILED(hr)) {
    say(Prefix(path) + DSErrorMessage(hr));
    return nullptr;
  }
  HRESULT hr = S_OK;
  // The first pin that fails ends the attempt. A source without output pins leaves hr at S_OK and
  // is caught below, where no track is kept.
  for (const TComPtr<IPin>& pin : PinsOf(source.Get(), PINDIR_OUTPUT))
    if (FAILED(hr = graph->Render(pin.Get()))) break;
  if (FAILED(hr)) {
    RemoveSubtitleSource(graph, source.Get());
    say(Prefix(path) + DSErrorMessage(hr));
    return nullptr;
  }
  // One subtitle track, the first that rendered; anything else the parser
  // offered goes.
  const TTrack* kept = nullptr;
  // kept points into this vector, so it has to outlive both loops.
  const std::vector<TTrack> tracks = TracksBehind(source.Get());
  for (const TTrack& track : tracks)
    if (!kept && track.Rendered && IsSubtitleTrack(track)) kept = &track;
  for (const TTrack& track : tracks)
    if (&track != kept && track.Rendered)
      for (const TComPtr<IBaseFilter>& behind : FiltersBehind(track.Pin.Get())) graph->RemoveFilter(behind.Get());
  if (!kept) {
    RemoveSubtitleSource(graph, source.Get());
    say(Prefix(path) + "no subtitles found in it");
    return nullptr;
  }
  return source;
}

// The source goes last: the filters behind it are found through its output pins, and removing it
// would disconnect them. This also clears a branch that was only partly built.
void RemoveSubtitleSource(IFilterGraph2* graph, IBaseFilter* source) {
  if (!graph || !source) return;
  for (const TComPtr<IPin>& pin : PinsOf(source, PINDIR_OUTPUT))
    for (const TComPtr<IBaseFilter>& behind : FiltersBehind(pin.Get())) graph->RemoveFilter(behind.Get());
  graph->RemoveFilter(source);
}
