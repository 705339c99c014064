#include "player/source_open.h"

#include <utility>
#include <vector>

#include "filter/src_filter.h"
#include "platform/dshow/errors.h"
#include "platform/dshow/graph_walk.h"
#include "platform/dshow/uuids.h"
#include "player/track_choice.h"

namespace {

TComPtr<IBaseFilter> FilterOver(TSourceStream source, const TSourceStreamWrap& wrap) {
  std::unique_ptr<TStream> stream = wrap ? wrap(std::move(source.Stream)) : std::move(source.Stream);
  return ComPtrFrom<IBaseFilter>(new TCustomSrcFilter(std::move(stream), source.ForwardOnly, source.Length));
}

}  // namespace

TComPtr<IBaseFilter> OpenSourceFilter(std::unique_ptr<TFileStream> file, TCompression compressed,
                                      const TCopyProgress& progress, const TSourceStreamWrap& wrap) {
  return FilterOver(BuildSourceStream(std::move(file), compressed, progress), wrap);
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
  for (const TComPtr<IBaseFilter>& behind : FiltersBehind(pin)) graph->RemoveFilter(behind.Get());
}

// The audio tracks among tracks, in their order.
std::vector<const TTrack*> AudioTracksOf(const std::vector<TTrack>& tracks) {
  std::vector<const TTrack*> audio;
  for (const TTrack& track : tracks)
    if (IsAudioTrack(track)) audio.push_back(&track);
  return audio;
}

// Keeps the first rendered video track and the chosen audio track behind
// filter, unrendering the others.
HRESULT KeepChosenTracks(IFilterGraph2* graph, IBaseFilter* filter, const TTrackPreferences& preferences) {
  const std::vector<TTrack> tracks = TracksBehind(filter);
  const std::vector<const TTrack*> audio = AudioTracksOf(tracks);
  const TTrack* video = nullptr;
  for (const TTrack& track : tracks)
    if (!video && track.Rendered && IsEqualGUID(track.Description.MajorType, MEDIATYPE_Video)) video = &track;
  const TTrack* chosen = nullptr;
  if (preferences.Audio) {
    if (*preferences.Audio >= audio.size()) return E_INVALIDARG;
    chosen = audio[*preferences.Audio];
    if (!chosen->Rendered) return VFW_E_CANNOT_RENDER;
  } else {
    std::vector<const TTrack*> candidates;
    std::vector<TTrackDescription> descriptions;
    for (const TTrack* track : audio)
      if (track->Rendered) {
        candidates.push_back(track);
        descriptions.push_back(track->Description);
      }
    if (!candidates.empty())
      chosen = candidates[ChooseTrack(descriptions, preferences.Languages ? *preferences.Languages : LocaleLanguages())];
  }
  for (const TTrack& track : tracks)
    if (track.Rendered && &track != chosen && &track != video) UnrenderTrack(graph, track.Pin.Get());
  return S_OK;
}

}  // namespace

bool IsAudioTrack(const TTrack& track) { return IsEqualGUID(track.Description.MajorType, MEDIATYPE_Audio); }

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
  if (!graph) return result;
  hr = KeepChosenTracks(graph, filter, tracks);
  return FAILED(hr) ? hr : result;
}

HRESULT SwitchAudioTrack(IFilterGraph2* graph, IBaseFilter* filter, std::size_t audio) {
  if (!graph) return E_POINTER;
  const std::vector<TTrack> tracks = TracksBehind(filter);
  const std::vector<const TTrack*> candidates = AudioTracksOf(tracks);
  if (audio >= candidates.size()) return E_INVALIDARG;
  const TTrack* chosen = candidates[audio];
  for (const TTrack* track : candidates)
    if (track != chosen && track->Rendered) UnrenderTrack(graph, track->Pin.Get());
  return chosen->Rendered ? S_OK : graph->Render(chosen->Pin.Get());
}
