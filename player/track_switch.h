// A track switch where playback stands, over the graph's own interfaces, so
// that the window's menus and fluvora-play's control channel run the same
// steps: the graph stops, the caller reconnects (the old branch taken out,
// the new track's pin rendered), the graph seeks back to the position it
// had and returns to the state it had (running, paused or stopped).
//
// Threads: the thread that owns the graph's state changes (the window's
// main thread, fluvora-play's main loop); no lock of its own. Exception
// neutral: what setState or reconnect raise passes through, the graph then
// stopped.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>

#include "platform/com/com.h"
#include "platform/dshow/filter_interfaces.h"
#include "platform/dshow/graph_interfaces.h"

// How the graph is moved to a state: the window's component tells its
// clients (TFilterGraph::Play and its kin); null: IMediaControl directly.
using TGraphStateChange = std::function<HRESULT(FILTER_STATE state)>;

// The reconnection, run with the graph stopped; resumeAt is the position the
// graph seeks back to after it (0 when the graph cannot say where it was).
using TReconnect = std::function<HRESULT(LONGLONG resumeAt)>;

// Stops the graph, runs reconnect, seeks back to where playback stood and
// puts the graph back in its state. Answers the first failure (reconnect's
// leaves the graph stopped, without the seek), else S_OK.
[[nodiscard]] HRESULT SwitchWherePlaybackStands(IFilterGraph* graph, const TReconnect& reconnect,
                                                const TGraphStateChange& setState = nullptr);

enum class TTrackKind { Audio, Subtitle };

// Makes track (from 0 among the file's own tracks of that kind, as
// --list-tracks numbers them less one; none: subtitles off) the one played
// behind source, where playback stands (SwitchAudioTrack,
// SwitchSubtitleTrack); a new subtitle decoder gets the track text
// converter (player/subtitle_track_text.h). E_INVALIDARG for no audio track or one that does
// not exist, S_FALSE for the track already played (or subtitles already
// off), the graph untouched both times. connected, when given, runs once the new
// branch is in the graph, before the seek back and the restart (so that a
// watcher attached to the new renderer misses nothing of it).
[[nodiscard]] HRESULT SwitchTrackWherePlaybackStands(IFilterGraph2* graph, IBaseFilter* source, TTrackKind kind,
                                                     std::optional<std::size_t> track,
                                                     const std::function<void(LONGLONG resumeAt)>& connected = nullptr);
