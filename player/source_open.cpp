/*
 * Turns a file, a URL or a ready stream into a source filter, renders what it puts out, and prunes
 * the graph to at most one video, one audio and one subtitle track behind it. A filter comes from
 * one of the Open functions, goes into the graph through AddSourceFilter, and only then can
 * RenderOutputPins connect it; the Switch functions change tracks afterwards. No track list is
 * stored: TracksBehind reads it anew from the pin connections, so a track's number is its position
 * among those of its kind at that moment.
 */
#include "player/source_open.h"

#include <functional>
#include <utility>
#include <vector>

#include "filter/src_filter.h"
#include "platform/dshow/errors.h"
#include "platform/dshow/graph_walk.h"
#include "platform/dshow/uuids.h"
#include "player/track_choice.h"

namespace {

// An empty wrap passes the stream through. Otherwise wrap takes ownership and the filter reads
// what it returns, while ForwardOnly and Length still come from the source, so a wrapper must keep
// both true.
TComPtr<IBaseFilter> FilterOver(TSourceStream source, const TSourceStreamWrap& wrap) {
  std::unique_ptr<TStream> stream = wrap ? wrap(std::move(source.Stream)) : std::move(source.Stream);
  return ComPtrFrom<IBaseFilter>(new TCustomSrcFilter(std::move(stream), source.ForwardOnly, source.Length));
}

}  // namespace

TComPtr<IBaseFilter> OpenSourceFilter(std::unique_ptr<TFileStream> file, TCompression compressed,
                                      const TCopyProgress& progress, const TSourceStreamWrap& wrap) {
  return FilterOver(BuildSourceStream(std::move(file), compressed, progress), wrap);
}

TComPtr<IBaseFilter> OpenSourceFilter(TSourceStream source, const TSourceStreamWrap& wrap) {
  return FilterOver(std::move(source), wrap);
}

TComPtr<IBaseFilter> OpenUrlSourceFilter(const std::string& url, TCompression compressed, const TCopyProgress& progress,
                                         const TSourceStreamWrap& wrap, const THttpStreamOptions& options) {
  return FilterOver(BuildUrlSourceStream(url, compressed, progress, options), wrap);
}

TComPtr<IBaseFilter> OpenUrlSourceFilter(std::unique_ptr<THttpStream> stream, TCompression compressed,
                                         const TCopyProgress& progress, const TSourceStreamWrap& wrap) {
  return FilterOver(BuildUrlSourceStream(std::move(stream), compressed, progress), wrap);
}

HRESULT AddSourceFilter(IFilterGraph2* graph, IBaseFilter* filter) {
  return graph ? graph->AddFilter(filter, kSourceFilterName) : E_POINTER;
}

namespace {

// Takes out of the graph every filter rendered behind pin.
void UnrenderTrack(IFilterGraph2* graph, IPin* pin) {
  // Removing a filter disconnects its pins, which leaves pin without a peer; TracksBehind then
  // reports the track as not rendered.
  for (const TComPtr<IBaseFilter>& behind : FiltersBehind(pin)) graph->RemoveFilter(behind.Get());
}

// The tracks of one kind among tracks, in their order.
std::vector<const TTrack*> TracksOfKind(const std::vector<TTrack>& tracks, bool (*kind)(const TTrack&)) {
  // The pointers refer into tracks, which must outlive them and not be changed meanwhile. Callers
  // also compare these addresses to tell tracks apart.
  std::vector<const TTrack*> chosen;
  for (const TTrack& track : tracks)
    if (kind(track)) chosen.push_back(&track);
  return chosen;
}

// The rendered ones among tracks, and their descriptions, for a choice.
struct TCandidates {
  // Both vectors are filled in step, so an index chosen from Descriptions picks the matching entry
  // of Tracks.
  std::vector<const TTrack*> Tracks;
  std::vector<TTrackDescription> Descriptions;
};
TCandidates RenderedOf(const std::vector<const TTrack*>& tracks) {
  TCandidates candidates;
  for (const TTrack* track : tracks)
    if (track->Rendered) {
      candidates.Tracks.push_back(track);
      candidates.Descriptions.push_back(track->Description);
    }
  return candidates;
}

// The track asked for (numbered within tracks), or the automatic choice
// among the rendered ones; E_INVALIDARG for a number past the end,
// VFW_E_CANNOT_RENDER for a track that was not rendered.
HRESULT PickTrack(const std::vector<const TTrack*>& tracks, std::optional<std::size_t> asked,
                  const std::function<std::optional<std::size_t>(const TCandidates&)>& choose,
                  const TTrack** chosen) {
  *chosen = nullptr;
  // A number asked for counts unrendered tracks too, while choose sees only the rendered ones.
  // With three tracks and the middle one unrendered, asking for 1 fails, and a choice of index 1
  // means the third track.
  if (asked) {
    if (*asked >= tracks.size()) return E_INVALIDARG;
    *chosen = tracks[*asked];
    return (*chosen)->Rendered ? S_OK : VFW_E_CANNOT_RENDER;
  }
  const TCandidates candidates = RenderedOf(tracks);
  // Having nothing to choose from is a success with no track chosen, and choose is never given an
  // empty list.
  if (candidates.Tracks.empty()) return S_OK;
  if (const auto index = choose(candidates)) *chosen = candidates.Tracks[*index];
  return S_OK;
}

// Keeps the first rendered video track and the chosen audio track behind
// filter, unrendering the others.
HRESULT KeepChosenTracks(IFilterGraph2* graph, IBaseFilter* filter, const TTrackPreferences& preferences) {
  const std::vector<TTrack> tracks = TracksBehind(filter);
  const TTrack* video = nullptr;
  for (const TTrack& track : tracks)
    if (!video && track.Rendered && IsEqualGUID(track.Description.MajorType, MEDIATYPE_Video)) video = &track;
  const std::vector<std::string> languages = preferences.Languages ? *preferences.Languages : LocaleLanguages();
  const TTrack* audio = nullptr;
  HRESULT hr = PickTrack(
      TracksOfKind(tracks, IsAudioTrack), preferences.Audio,
      [&](const TCandidates& c) { return std::optional<std::size_t>(ChooseTrack(c.Descriptions, languages)); },
      &audio);
  if (FAILED(hr)) return hr;
  const TTrack* subtitle = nullptr;
  const std::size_t ownSubtitles = TracksOfKind(tracks, IsSubtitleTrack).size();
  // External subtitles are numbered after the source's own. With two own and one external, 0 and 1
  // are own tracks, 2 is external, and 3 goes on to PickTrack, which answers E_INVALIDARG.
  const bool external = preferences.Subtitle && *preferences.Subtitle >= ownSubtitles &&
                        *preferences.Subtitle < ownSubtitles + preferences.ExternalSubtitles;
  // When this is skipped, subtitle stays null and the loop below unrenders all of the source's own
  // subtitle tracks.
  if (!preferences.SubtitlesOff && !external) {
    hr = PickTrack(
        TracksOfKind(tracks, IsSubtitleTrack), preferences.Subtitle,
        [&](const TCandidates& c) { return ChooseSubtitleTrack(c.Descriptions, languages); }, &subtitle);
    if (FAILED(hr)) return hr;
  }
  // Removal waits until every pick has succeeded, so a bad track number leaves the rendered tracks
  // in place.
  for (const TTrack& track : tracks)
    if (track.Rendered && &track != audio && &track != video && &track != subtitle)
      UnrenderTrack(graph, track.Pin.Get());
  return S_OK;
}

}  // namespace

bool IsAudioTrack(const TTrack& track) { return IsEqualGUID(track.Description.MajorType, MEDIATYPE_Audio); }
bool IsSubtitleTrack(const TTrack& track) { return IsEqualGUID(track.Description.MajorType, MEDIATYPE_Subtitle); }

// Looks just one filter downstream: the owner of each connected peer pin is taken as the demuxer.
// Pins that give no track description are left out and take up no number.
std::vector<TTrack> TracksBehind(IBaseFilter* filter) {
  std::vector<TTrack> tracks;
  if (!filter) return tracks;
  for (const TComPtr<IPin>& out : PinsOf(filter, PINDIR_OUTPUT)) {
    const TComPtr<IPin> peer = PeerOf(out.Get());
    const TComPtr<IBaseFilter> demuxer = peer ? OwnerOf(peer.Get()) : nullptr;
    if (!demuxer) continue;
    for (const TComPtr<IPin>& pin : PinsOf(demuxer.Get(), PINDIR_OUTPUT)) {
      const auto info = pin.As<ITrackInfo>();
      TTrack track;
      if (!info || FAILED(info->GetTrackDescription(&track.Description))) continue;
      track.Pin = pin;
      track.Rendered = static_cast<bool>(PeerOf(pin.Get()));
      tracks.push_back(std::move(track));
    }
  }
  return tracks;
}

HRESULT RenderOutputPins(IFilterGraph2* graph, IBaseFilter* filter, const TTrackPreferences& tracks) {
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
    // QueryPinInfo returns the filter with a reference added; it is released before the result is
    // tested so that the early return does not leak it.
    if (info.pFilter) info.pFilter->Release();
    if (FAILED(hr)) return hr;
    directions.push_back(info.dir);
  }
  HRESULT result = S_OK;
  for (std::size_t i = 0; i < pins.size(); ++i) {
    if (directions[i] != PINDIR_OUTPUT) continue;
    hr = graph ? graph->Render(pins[i].Get()) : E_NOINTERFACE;
    if (FAILED(hr)) return hr;
    // A success code other than S_OK, such as a partial render, is remembered and returned at the
    // end, unless choosing the tracks fails.
    if (hr != S_OK) result = hr;
  }
  if (!graph) return result;
  hr = KeepChosenTracks(graph, filter, tracks);
  return FAILED(hr) ? hr : result;
}

namespace {

// Leaves the track numbered index among those of kind (none: no track) as
// the one rendered of its kind behind filter.
HRESULT SwitchTrack(IFilterGraph2* graph, IBaseFilter* filter, bool (*kind)(const TTrack&),
                    std::optional<std::size_t> index) {
  if (!graph) return E_POINTER;
  const std::vector<TTrack> tracks = TracksBehind(filter);
  const std::vector<const TTrack*> candidates = TracksOfKind(tracks, kind);
  // Checked before anything is removed, so a number out of range changes nothing.
  if (index && *index >= candidates.size()) return E_INVALIDARG;
  const TTrack* chosen = index ? candidates[*index] : nullptr;
  // The old track goes before the new one is rendered; should Render fail, no track of this kind
  // is left rendered. A chosen track that is already rendered is not touched.
  for (const TTrack* track : candidates)
    if (track != chosen && track->Rendered) UnrenderTrack(graph, track->Pin.Get());
  return !chosen || chosen->Rendered ? S_OK : graph->Render(chosen->Pin.Get());
}

}  // namespace

HRESULT SwitchAudioTrack(IFilterGraph2* graph, IBaseFilter* filter, std::size_t audio) {
  return SwitchTrack(graph, filter, IsAudioTrack, audio);
}

// No number turns the source's subtitles off. Only its own tracks are counted here, so an external
// subtitle's number gives E_INVALIDARG.
HRESULT SwitchSubtitleTrack(IFilterGraph2* graph, IBaseFilter* filter, std::optional<std::size_t> subtitle) {
  return SwitchTrack(graph, filter, IsSubtitleTrack, subtitle);
}
