// The open-file-and-render steps that the window's open command and
// fluvora-play share: the opened file becomes a byte stream (the file
// itself or the compressed forward-only copy, BuildSourceStream), the
// stream goes into a new source filter with the forward-only flag and the
// file's length, the filter joins the graph as "Test", and every output pin
// of it is rendered, keeping one video and one audio track of the file
// (the parser's other track pins are left unconnected, so the parser skips
// their packets). Each caller keeps its own steps around these (the
// window clears the graph first and binds its video window between adding
// and rendering; fluvora-play counts what the source reads) and its own way
// of reporting: these return HRESULTs or throw the stream layer's errors.
//
// Threads: the caller's (the main thread); no lock of its own. Rendering
// runs the graph builder, whose parsers read through the new filter on this
// thread and on the filter's worker.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/com/com.h"
#include "platform/dshow/filter_interfaces.h"
#include "platform/dshow/graph_interfaces.h"
#include "platform/dshow/track_info.h"
#include "platform/rtl/streams.h"
#include "player/source_stream.h"

// The source filter's name in the graph.
inline constexpr const wchar_t* kSourceFilterName = L"Test";

// Hands the source stream on to the filter, possibly wrapped in another
// stream (fluvora-play's read counter); it gets the stream positioned at
// its first byte and returns the one the filter takes over.
using TSourceStreamWrap = std::function<std::unique_ptr<TStream>(std::unique_ptr<TStream> stream)>;

// Takes over the opened file and builds its byte stream as BuildSourceStream
// does (progress as there: it may cancel the compressed copy, which raises
// ECopyCancelled), passes it through wrap when one is given, and makes a
// new TCustomSrcFilter over it with the forward-only flag equal to
// compressed and the file's length as stored. Throws what BuildSourceStream
// throws, with the file closed and whatever was made released. The filter
// comes back with the caller's one reference.
TComPtr<IBaseFilter> OpenSourceFilter(std::unique_ptr<TFileStream> file, TCompression compressed,
                                      const TCopyProgress& progress = {}, const TSourceStreamWrap& wrap = {});

// The same for a URL: the stream is BuildUrlSourceStream's (with compressed,
// the whole body in the compressed copy; progress as for a file), the filter
// gets its forward-only flag and length; options go to the THttpStream.
// Throws what that throws.
TComPtr<IBaseFilter> OpenUrlSourceFilter(const std::string& url, TCompression compressed = false,
                                         const TCopyProgress& progress = {}, const TSourceStreamWrap& wrap = {},
                                         const THttpStreamOptions& options = {});

// The same for a URL already opened (BuildUrlSourceStream's overload).
TComPtr<IBaseFilter> OpenUrlSourceFilter(std::unique_ptr<THttpStream> stream, TCompression compressed = false,
                                         const TCopyProgress& progress = {}, const TSourceStreamWrap& wrap = {});

// The same for a source stream already built (a URL's compressed copy,
// made on another thread): a new filter over it as for the others.
TComPtr<IBaseFilter> OpenSourceFilter(TSourceStream source, const TSourceStreamWrap& wrap = {});

// Adds filter to graph under kSourceFilterName and answers AddFilter's
// result, which the callers do not check (a filter the graph refused
// fails at its render). Nothing for a null graph (E_POINTER).
HRESULT AddSourceFilter(IFilterGraph2* graph, IBaseFilter* filter);

// Which tracks the render keeps.
struct TTrackPreferences {
  // Languages in order of preference (ISO 639-1 or 639-2 codes); none
  // given: the locale's (LocaleLanguages).
  std::optional<std::vector<std::string>> Languages;
  // The audio track to play, from 0 in the order TracksBehind lists the
  // audio tracks; none given: the choice by language, the file's default
  // flag and order (ChooseTrack) among the tracks that could be rendered.
  std::optional<std::size_t> Audio;
  // The subtitle track to show, from 0 in the order TracksBehind lists the
  // subtitle tracks; none given: the choice of ChooseSubtitleTrack (a
  // preferred language, forced, the file's default, else none) among those
  // that could be rendered. SubtitlesOff shows none whatever the file says.
  std::optional<std::size_t> Subtitle;
  bool SubtitlesOff = false;
  // Subtitle files beside the media, numbered after the file's own
  // subtitle tracks: a Subtitle number among them shows none of the
  // file's own (the caller plays the file as a second source).
  std::size_t ExternalSubtitles = 0;
};

// Renders every output pin of filter, in the order EnumPins yields the
// pins, after reading every pin's information (PIN_INFO) first:
// - EnumPins failing, an enumeration that breaks off, or a pin whose
//   QueryPinInfo fails: that failure, and nothing is rendered;
// - a Render that fails: its failure, and the pins after it are not
//   rendered;
// - a null graph: E_NOINTERFACE at the first output pin;
// - otherwise S_OK, or the last success code other than S_OK that a Render
//   answered (a partial render); S_OK also for a filter without output pins.
// Then the tracks: of the pins behind filter that describe a track
// (ITrackInfo), the first video pin that got rendered stays and the chosen
// audio track's (tracks) does, and at most one subtitle track's; what was
// rendered behind every other track pin is taken out of the graph again.
// An audio or subtitle track asked for that does not exist: E_INVALIDARG,
// and one that could not be rendered: its failure, both with the graph as
// rendered.
[[nodiscard]] HRESULT RenderOutputPins(IFilterGraph2* graph, IBaseFilter* filter,
                                       const TTrackPreferences& tracks = {});

// A track of the demuxer behind a source filter.
struct TTrack {
  TTrackDescription Description;
  TComPtr<IPin> Pin;  // the demuxer's output pin
  bool Rendered = false;  // the pin is connected
};
// The tracks of the filters connected to filter's output pins (the
// parser), in their pins' order; empty before a render or for a filter
// whose pins describe no track.
std::vector<TTrack> TracksBehind(IBaseFilter* filter);
bool IsAudioTrack(const TTrack& track);
bool IsSubtitleTrack(const TTrack& track);

// Makes the audio track audio (numbered as TTrackPreferences::Audio) the one
// that plays behind filter: what was rendered behind every other audio
// track pin is taken out of the graph, and the chosen pin is rendered
// unless it already is; the video track stays as it is. The graph must be
// stopped. Answers S_OK or
// the Render's result (its failure with the other audio tracks taken out),
// E_INVALIDARG for a track that does not exist, E_POINTER for a null graph.
[[nodiscard]] HRESULT SwitchAudioTrack(IFilterGraph2* graph, IBaseFilter* filter, std::size_t audio);

// The same for subtitles: subtitle track subtitle (numbered as
// TTrackPreferences::Subtitle) is shown behind filter, or none for no
// subtitles at all (every subtitle track's branch taken out).
[[nodiscard]] HRESULT SwitchSubtitleTrack(IFilterGraph2* graph, IBaseFilter* filter,
                                          std::optional<std::size_t> subtitle);
