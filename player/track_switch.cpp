/*
 * Changes connections in a graph without losing its place. SwitchTrackWherePlaybackStands checks
 * the request against the tracks behind the source, then passes the switch as a callback to
 * SwitchWherePlaybackStands, which keeps the order: note state and position, stop, reconnect,
 * seek, restore the state. A step that fails returns its code at once and the later ones are not
 * run.
 */
#include "player/track_switch.h"

#include "player/source_open.h"
#include "player/subtitle_track_text.h"

HRESULT SwitchWherePlaybackStands(IFilterGraph* graph, const TReconnect& reconnect,
                                  const TGraphStateChange& setState) {
  if (!graph) return E_POINTER;
  TComPtr<IFilterGraph> g(graph);
  const TComPtr<IMediaControl> control = g.As<IMediaControl>();
  if (!control) return E_NOINTERFACE;
  const auto change = [&](FILTER_STATE state) -> HRESULT {
    if (setState) return setState(state);
    switch (state) {
      case State_Running:
        return control->Run();
      case State_Paused:
        return control->Pause();
      case State_Stopped:
        break;
    }
    return control->Stop();
  };
  OAFilterState state = State_Stopped;
  (void)control->GetState(0, &state);  // a transition still under way counts as its target
  LONGLONG position = 0;
  const TComPtr<IMediaSeeking> seeking = g.As<IMediaSeeking>();
  // Read before the stop and the reconnection, since the new chain may change what the seeker
  // reports.
  const bool known = seeking && SUCCEEDED(seeking->GetCurrentPosition(&position));
  HRESULT hr = change(State_Stopped);
  if (FAILED(hr)) return hr;
  hr = reconnect(known ? position : 0);
  if (FAILED(hr)) return hr;
  // The graph's Stop keeps its place already; the seek puts playback back
  // where the user left it whatever the new chain did to the seeker.
  if (known) {
    hr = seeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
    if (FAILED(hr)) return hr;
  }
  if (state == State_Running) return change(State_Running);
  if (state == State_Paused) return change(State_Paused);
  return S_OK;
}

HRESULT SwitchTrackWherePlaybackStands(IFilterGraph2* graph, IBaseFilter* source, TTrackKind kind,
                                       std::optional<std::size_t> track,
                                       const std::function<void(LONGLONG resumeAt)>& connected) {
  if (!graph || !source) return E_POINTER;
  const bool audio = kind == TTrackKind::Audio;
  if (audio && !track) return E_INVALIDARG;
  std::size_t count = 0;
  std::optional<std::size_t> rendered;
  // Both numbers count tracks of the wanted kind only: for video, audio, audio with the last one
  // rendered, an audio request sees count 2 and rendered 1.
  for (const TTrack& t : TracksBehind(source))
    if (audio ? IsAudioTrack(t) : IsSubtitleTrack(t)) {
      if (t.Rendered && !rendered) rendered = count;
      ++count;
    }
  if (track && *track >= count) return E_INVALIDARG;
  // Two empty optionals compare equal, so turning subtitles off when none is rendered ends here as
  // well.
  if (track == rendered) return S_FALSE;  // as the menus: the one already shown stays, untouched
  return SwitchWherePlaybackStands(graph, [&](LONGLONG resumeAt) {
    const HRESULT hr = audio ? SwitchAudioTrack(graph, source, *track) : SwitchSubtitleTrack(graph, source, track);
    // The new decoder is in the graph only after the switch, and the graph is still stopped here,
    // so the converter is in place before playback resumes.
    if (SUCCEEDED(hr) && !audio) AttachSubtitleTextConverter(graph);
    if (SUCCEEDED(hr) && connected) connected(resumeAt);
    return hr;
  });
}
