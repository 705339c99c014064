// fluvora-play: the headless player. It opens a file the way the window
// does, by the same steps (player/source_open.h: a TFileStream, optionally
// turned into the compressed forward-only source), wraps it in the source
// filter, adds it to a new graph as "Test", renders every output pin, runs
// the graph and prints each graph event as the window's log shows it, with
// the position every 300 ms, until the graph reports the end (exit 0) or an
// error (non-zero).
//
//   fluvora-play [--compressed] [--no-clock] [--stats] [--demux-only]
//                [--seek SECONDS] [--audio N] [--sub N|off] [--sub-file F]...
//                [--list-tracks] [--frames] [--control [--frame-events]]
//                [--speed X] FILE|URL
//
// An argument that starts with http:// or https:// is a URL, played over
// THttpStream (with --compressed, from the whole body downloaded into the
// compressed copy); anything else is a file path.
// --no-clock runs the graph without a clock (as fast as it decodes);
// --speed X plays at X times the normal speed (0.25 to 4, the sound
// time-stretched with its pitch kept: the graph's IMediaSeeking::SetRate);
// --demux-only puts null renderers straight behind the parser, so that a
// run measures the source filter and the parser alone; --stats prints the
// bytes and reads served by the source, for a URL the bytes fetched and
// each request made with its times, the decoders' and the renderers'
// counters and the wall time. --help lists the options and the exit codes. On a terminal
// the position is one line rewritten in place (TPositionLine).
//
// --audio N plays the Nth audio track (from 1, as --list-tracks numbers
// them) instead of the one the locale's languages and the file's default
// flag choose; --sub N shows the Nth subtitle track and --sub off none,
// instead of the choice by language, forced and default flags (which may
// be none); a subtitle track is decoded and its events counted (--stats),
// never drawn. --sub-file F adds a subtitle file to those found beside the
// file (NAME.srt, NAME.LANG.srt, ... there and in Subs/ or subs/); they
// are numbered after the file's own subtitle tracks, and one given by hand
// is shown unless --sub says otherwise. An external file is played as a
// second source in the graph. --list-tracks renders the file, prints its
// tracks, the external subtitle files after them, and which are chosen,
// and exits.
//
// --frames prints a line for each video frame shown, as it is shown: its
// time and a hash of its pixels, so that two ways of playing one file (a
// local file, a URL, the compressed copy) can be compared frame by frame,
// and the time to the first picture can be measured.
// --control takes commands from standard input while playing and prints
// timestamped events (player/control_session.h); --frame-events adds a
// line for each picture shown.
//
// Threads: everything here runs on the main thread, except the signal
// watcher's callback; the graph's filters stream on their own threads and
// reach this code only through the event queue. SIGINT, SIGTERM and SIGHUP
// end the program with 130 at any stage: while playing, the watcher wakes
// the main loop through the graph's event queue and the loop stops the
// graph and releases everything in order; before that (opening the file,
// making the compressed copy, rendering) the watcher ends the process at
// once, which releases the file and its lock with it.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/com/class_registry.h"
#include "platform/com/mutex.h"
#include "platform/dshow/decoder_statistics.h"
#include "platform/dshow/error_text.h"
#include "platform/dshow/event_text.h"
#include "platform/dshow/graph_walk.h"
#include "platform/dshow/playback_statistics.h"
#include "platform/dshow/uuids.h"
#include "platform/dshow/video_sink.h"
#include "platform/rtl/streams.h"
#include "platform/runtime/runtime.h"
#include "player/command_line.h"
#include "player/playback_speed.h"
#include "player/control_session.h"
#include "player/external_subtitles.h"
#include "player/http_stream.h"
#include "player/null_renderer.h"
#include "player/position_line.h"
#include "player/signal_watcher.h"
#include "player/source_open.h"
#include "player/subtitle_source.h"
#include "player/subtitle_track_text.h"
#include "player/track_choice.h"

namespace {

enum TExitCode : int { ExitComplete = 0, ExitFailure = 1, ExitStreamError = 2, ExitInterrupted = 130 };

// Shared by the main thread and the signal watcher's callback.
struct TInterruption {
  TMutex Lock;
  // While the main loop waits for events: its way to be woken.
  TComPtr<IMediaEventSink> Wake GUARDED_BY(Lock);
  std::atomic<bool> Requested{false};
};

// The signal watcher's callback.
void Interrupt(TInterruption& interruption) {
  TMutexLock lock(interruption.Lock);
  interruption.Requested.store(true);
  if (interruption.Wake) {
    (void)interruption.Wake->Notify(EC_USERABORT, E_ABORT, 0);
    return;
  }
  // Not in the main loop: whatever the main thread is doing (opening,
  // copying, rendering, tearing down) ends with the process.
  std::fputs("Interrupted\n", stdout);
  std::fflush(stdout);
  std::_Exit(ExitInterrupted);
}

// Lets the signal watcher wake the main loop while it lives.
class TWakeRegistration {
 public:
  TWakeRegistration(TInterruption& interruption, IMediaEventSink* sink) : FInterruption(interruption) {
    TMutexLock lock(FInterruption.Lock);
    FInterruption.Wake = TComPtr<IMediaEventSink>(sink);
  }
  TWakeRegistration(const TWakeRegistration&) = delete;
  TWakeRegistration& operator=(const TWakeRegistration&) = delete;
  ~TWakeRegistration() {
    TMutexLock lock(FInterruption.Lock);
    FInterruption.Wake.Reset();
  }

 private:
  TInterruption& FInterruption;
};

struct TOptions {
  TCompression Compressed;
  bool NoClock = false;
  bool Stats = false;
  bool DemuxOnly = false;
  bool ListTracks = false;
  bool Frames = false;
  bool Control = false;
  bool FrameEvents = false;
  std::optional<std::size_t> Audio;  // from 0
  std::optional<std::size_t> Subtitle;  // from 0
  bool SubtitlesOff = false;
  std::optional<double> SeekSeconds;
  std::optional<double> Speed;
  std::vector<std::string> SubFiles;  // --sub-file, in the order given
  std::string File;
};

constexpr TOptionSpec kOptions[] = {
    {"--compressed", "", "", "play from a deflated copy in memory (forward only)"},
    {"--inflate-ahead", "", "", "with --compressed: a few threads inflate the copy ahead of the reader"},
    {"--no-clock", "", "", "run without a clock, as fast as the file decodes"},
    {"--seek", "", "SECONDS", "start at this position"},
    {"--speed", "", "X", "play at X times the normal speed, 0.25 to 4 (pitch kept)"},
    {"--stats", "", "", "print bytes and reads served, HTTP requests, decoder and renderer counts, time"},
    {"--demux-only", "", "", "put null renderers behind the parser (no decoding)"},
    {"--audio", "", "N", "play the Nth audio track (from 1, as --list-tracks shows)"},
    {"--sub", "", "N|off", "show the Nth subtitle track (from 1, as --list-tracks shows them), or none"},
    {"--sub-file", "", "F", "add the subtitle file F (may be given more than once)"},
    {"--list-tracks", "", "", "print the file's tracks and which are chosen, and exit"},
    {"--frames", "", "", "print each video frame shown: its time and a hash of its pixels"},
    {"--control", "", "", "take commands on stdin and print timed events (see below)"},
    {"--frame-events", "", "", "with --control: an event for every frame shown"},
    kHelpOption,
    kVersionOption,
};

std::string HelpText() {
  return HelpPage("fluvora-play [OPTION]... FILE|URL",
                  "Plays FILE, or the http:// or https:// URL, without a window: prints\n"
                  "each graph event and the position every 300 ms until the end. On a\n"
                  "terminal the position is one line updated in place. Ctrl+C stops\n"
                  "playback.\n",
                  kOptions,
                  "Control commands (--control), one a line on standard input:\n"
                  "  seek SECONDS exact|keyframe   pause   play   quit\n"
                  "  rate X      play at speed X (0.25 to 4) from where it is\n"
                  "  step, step back   one frame on or back (pauses first)\n"
                  "  audio N   sub N|off           (the file's tracks, as --list-tracks numbers them)\n"
                  "Events on standard output, t= the monotonic clock in ms:\n"
                  "  t=MS seek-done pos=S\n"
                  "  t=MS first-frame-after-seek pts=S shown=MS\n"
                  "  t=MS frame pts=S shown=MS          (with --frame-events)\n"
                  "  t=MS rate-done rate=X\n"
                  "  t=MS step-done pts=S               (the picture a step ended on)\n"
                  "  t=MS track-switched kind=audio|sub n=N|off\n"
                  "  t=MS first-sample-after-switch pts=S heard=MS   (the new audio track's first sound)\n"
                  "  t=MS audio-clock pts=MEDIA_MS at=MONO_MS   (with --frame-events, ten a\n"
                  "       second while sound plays: the media time, in ms, of the sound the\n"
                  "       listener hears at monotonic time MONO_MS, i.e. the audio output's\n"
                  "       position less the PCM still queued in SDL and the device's delay;\n"
                  "       media time, so it compares with pts at any speed)\n"
                  "  t=MS paused pos=S, playing pos=S, quit, control-closed (end of input)\n"
                  "  t=MS error \"TEXT\"\n"
                  "pos and pts are media time, the file's own seconds, at any speed.\n"
                  "\n"
                  "Exit status:\n"
                  "  0    the file played to its end, or quit came on the control channel\n"
                  "  1    failure: a wrong command line, a file that cannot be opened or\n"
                  "       played, or a graph that cannot run\n"
                  "  2    streaming error: playback ended on an error (EC_ERRORABORT)\n"
                  "  130  interrupted (Ctrl+C, SIGINT, SIGTERM or SIGHUP)\n");
}

// The options, or nothing when the program is done (help, version, or a
// command line fault already reported; exitCode says which).
std::optional<TOptions> ParseOptions(int argc, char** argv, int& exitCode) {
  const auto line = StartCommandLine("fluvora-play", kOptions, HelpText(), ExitFailure, argc, argv, exitCode);
  if (!line) return std::nullopt;
  auto fault = [&](const std::string& what) {
    CommandLineFault("fluvora-play", what);
    exitCode = ExitFailure;
    return std::nullopt;
  };
  TOptions o;
  o.Compressed = TCompression(line->Has("--compressed"));
  o.Compressed.InflateAhead = line->Has("--inflate-ahead");
  if (o.Compressed.InflateAhead && !o.Compressed.Copy) return fault("--inflate-ahead needs --compressed");
  o.NoClock = line->Has("--no-clock");
  o.Stats = line->Has("--stats");
  o.DemuxOnly = line->Has("--demux-only");
  o.ListTracks = line->Has("--list-tracks");
  o.Frames = line->Has("--frames");
  o.Control = line->Has("--control");
  o.FrameEvents = line->Has("--frame-events");
  if (o.FrameEvents && !o.Control) return fault("--frame-events needs --control");
  if (const auto audio = line->Value("--audio")) {
    char* end = nullptr;
    const long n = std::strtol(audio->c_str(), &end, 10);
    if (audio->empty() || *end || n < 1) return fault("--audio needs a track number, 1 or more; not '" + *audio + "'");
    o.Audio = static_cast<std::size_t>(n - 1);
  }
  if (const auto sub = line->Value("--sub")) {
    char* end = nullptr;
    const long n = std::strtol(sub->c_str(), &end, 10);
    if (*sub == "off")
      o.SubtitlesOff = true;
    else if (sub->empty() || *end || n < 1)
      return fault("--sub needs a track number, 1 or more, or off; not '" + *sub + "'");
    else
      o.Subtitle = static_cast<std::size_t>(n - 1);
  }
  for (const auto& [name, value] : line->Options)
    if (name == "--sub-file") o.SubFiles.push_back(value);
  if (const auto seek = line->Value("--seek")) {
    char* end = nullptr;
    const double s = std::strtod(seek->c_str(), &end);
    if (seek->empty() || *end || !(s >= 0)) return fault("--seek needs a number of seconds, 0 or more; not '" + *seek + "'");
    o.SeekSeconds = s;
  }
  if (const auto speed = line->Value("--speed")) {
    o.Speed = playback_speed::Parse(*speed);
    if (!o.Speed) return fault("--speed needs a number from 0.25 to 4; not '" + *speed + "'");
  }
  if (line->Files.empty()) return fault("no FILE to play");
  if (line->Files.size() > 1) return fault("one FILE only, not " + std::to_string(line->Files.size()));
  o.File = line->Files.front();
  return o;
}

// What the source filter read from its stream: bytes and read calls (one a
// request or synchronous read, more where a forward-only stream skips),
// and the stream's own words for the first read that failed (the filter
// passes on only a failure code).
struct TServed {
  std::atomic<std::int64_t> Bytes{0};
  std::atomic<std::int64_t> Reads{0};
  TMutex Lock;
  std::string Failure GUARDED_BY(Lock);
};

// Counts what the source filter reads through it. The counters belong to
// the caller and must outlive the stream (which the filter owns); the
// filter's worker thread reads while the main thread may look at them.
class TCountingStream final : public TStream {
 public:
  TCountingStream(std::unique_ptr<TStream> inner, TServed& served) : FInner(std::move(inner)), FServed(served) {}

  std::int32_t Read(void* buffer, std::int32_t count) override {
    std::int32_t n = 0;
    try {
      n = FInner->Read(buffer, count);
    } catch (const EAbortError&) {
      throw;  // a stop or a seek, not a failure of the stream
    } catch (const EStreamError& e) {
      TMutexLock lock(FServed.Lock);
      if (FServed.Failure.empty()) FServed.Failure = e.what();
      throw;
    }
    FServed.Bytes.fetch_add(n, std::memory_order_relaxed);
    FServed.Reads.fetch_add(1, std::memory_order_relaxed);
    return n;
  }
  std::int32_t Write(const void* buffer, std::int32_t count) override { return FInner->Write(buffer, count); }
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override { return FInner->Seek(offset, origin); }
  std::int64_t GetSize() override { return FInner->GetSize(); }
  void Abort() noexcept override { FInner->Abort(); }
  void ResumeAfterAbort() noexcept override { FInner->ResumeAfterAbort(); }
  TReadAhead ReadAhead() const noexcept override { return FInner->ReadAhead(); }

 private:
  const std::unique_ptr<TStream> FInner;
  TServed& FServed;
};

// --frames: "Frame TIME WIDTHxHEIGHT HASH" for each frame the video
// renderer shows, TIME its start in 100 ns units, HASH the 64-bit FNV-1a of
// its visible pixels (rows top-down; for I420 the Y, U and V planes in that
// order), in hexadecimal. Called on the renderer's streaming thread; each
// line goes out whole and at once.
class TFramePrinter final : public IVideoFrameSink {
 public:
  void PresentFrame(const TVideoFrame& frame) override {
    std::uint64_t hash = 14695981039346656037ULL;
    const auto plane = [&hash](const std::uint8_t* first, int stride, int rowBytes, int rows) {
      for (int y = 0; y < rows; ++y) {
        const std::uint8_t* row = first + static_cast<std::ptrdiff_t>(y) * stride;
        for (int x = 0; x < rowBytes; ++x) hash = (hash ^ row[x]) * 1099511628211ULL;
      }
    };
    if (frame.Layout == TPixelLayout::Rgb32) {
      plane(frame.Data, frame.Stride, frame.Width * 4, frame.Height);
    } else {
      plane(frame.Data, frame.Stride, frame.Width, frame.Height);
      plane(frame.U, frame.ChromaStride, (frame.Width + 1) / 2, (frame.Height + 1) / 2);
      plane(frame.V, frame.ChromaStride, (frame.Width + 1) / 2, (frame.Height + 1) / 2);
    }
    std::printf("Frame %lld %dx%d %016llx\n", static_cast<long long>(frame.Time), frame.Width, frame.Height,
                static_cast<unsigned long long>(hash));
    std::fflush(stdout);
  }
  void ClearFrame() override {}
};

// A failure code as the window's log shows it, and after it the stream's
// own words for a read that failed (a URL's status, say), if one did.
void PrintFailure(HRESULT hr, TServed& served) {
  std::fprintf(stderr, "%s\n", DSErrorMessage(hr).c_str());
  TMutexLock lock(served.Lock);
  if (!served.Failure.empty()) std::fprintf(stderr, "%s\n", served.Failure.c_str());
}

// One line a track: "Audio 2: fra "French" aac default (chosen)", the
// number counted from 1 within its kind; the external subtitle files after
// the file's own tracks.
void PrintTracks(const std::vector<TTrack>& tracks, const TExternalSubtitles& external,
                 std::optional<std::size_t> externalShown) {
  int videos = 0, audios = 0, subtitles = 0, others = 0;
  for (const TTrack& track : tracks) {
    const TTrackDescription& d = track.Description;
    const bool video = IsEqualGUID(d.MajorType, MEDIATYPE_Video);
    const bool audio = IsEqualGUID(d.MajorType, MEDIATYPE_Audio);
    const bool subtitle = IsEqualGUID(d.MajorType, MEDIATYPE_Subtitle);
    std::string line = video      ? "Video " + std::to_string(++videos)
                       : audio    ? "Audio " + std::to_string(++audios)
                       : subtitle ? "Subtitle " + std::to_string(++subtitles)
                                  : "Other " + std::to_string(++others);
    line += ": " + (d.Language.empty() ? std::string("und") : d.Language);
    if (!d.Title.empty()) line += " \"" + d.Title + "\"";
    line += " " + d.Codec;
    if (d.Default) line += " default";
    if (d.Forced) line += " forced";
    if (track.Rendered) line += " (chosen)";
    std::printf("%s\n", line.c_str());
  }
  for (std::size_t i = 0; i < external.Files().size(); ++i)
    std::printf("%s%s\n", ExternalSubtitleLine(static_cast<std::size_t>(++subtitles), external.Files()[i]).c_str(),
                externalShown == i ? " (chosen)" : "");
}

// Which external subtitle file to show, if any, once the file's own tracks
// are rendered: the one --sub numbers past the file's own tracks; without
// --sub, one given by hand (the file's own choice then goes), else one the
// languages choose when the file's own tracks showed none.
std::optional<std::size_t> ExternalToShow(IFilterGraph2* graph, IBaseFilter* filter, const TOptions& options,
                                          const TExternalSubtitles& external) {
  if (options.SubtitlesOff || external.Files().empty()) return std::nullopt;
  std::size_t own = 0;
  bool ownShown = false;
  for (const TTrack& track : TracksBehind(filter))
    if (IsSubtitleTrack(track)) {
      ++own;
      ownShown = ownShown || track.Rendered;
    }
  if (options.Subtitle) {
    if (*options.Subtitle < own) return std::nullopt;
    return *options.Subtitle - own;  // RenderOutputPins refused a number past the files
  }
  const std::optional<std::size_t> chosen = external.Choose(LocaleLanguages());
  if (!chosen) return std::nullopt;
  if (ownShown) {
    if (!external.AddedByHand(*chosen)) return std::nullopt;
    (void)SwitchSubtitleTrack(graph, filter, std::nullopt);
  }
  return chosen;
}

// A time as the window's read-out shows it: the time of day hh:mm:ss.
std::string TimeText(LONGLONG t) {
  const long long seconds = (t < 0 ? 0 : t / UNITS) % 86400;
  char text[16];
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60, seconds % 60);
  return text;
}

void PrintPosition(IMediaSeeking* seeking, TPositionLine& line) {
  LONGLONG position = 0, duration = 0;
  if (FAILED(seeking->GetCurrentPosition(&position))) position = 0;
  if (FAILED(seeking->GetDuration(&duration))) duration = 0;
  line.Show("Position: " + TimeText(position) + " Duration: " + TimeText(duration));
}

// A URL's requests: the bytes that came over all of them, then one line a
// request with where it started, what it brought and how long it took (a
// request still running when the player stops says so; its bytes are not
// counted).
void PrintRequests(const THttpRequestLog& log) {
  const std::vector<THttpRequestLog::TRequest> requests = log.Requests();
  long long fetched = 0;
  for (const THttpRequestLog::TRequest& r : requests) fetched += r.Bytes;
  std::printf("Bytes fetched: %lld in %zu request%s\n", fetched, requests.size(), requests.size() == 1 ? "" : "s");
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const THttpRequestLog::TRequest& r = requests[i];
    if (r.Running) {
      std::printf("Request %zu: from byte %lld, still running\n", i + 1, static_cast<long long>(r.Offset));
      continue;
    }
    std::printf("Request %zu: from byte %lld, %lld bytes, first byte after ", i + 1, static_cast<long long>(r.Offset),
                static_cast<long long>(r.Bytes));
    if (r.FirstByteSeconds >= 0)
      std::printf("%.3f s", r.FirstByteSeconds);
    else
      std::printf("none");
    std::printf(", %.3f s in all\n", r.Seconds);
  }
}

void PrintStats(IFilterGraph2* graph, const TServed& served, const THttpRequestLog* requests, double seconds) {
  std::printf("Bytes served: %lld in %lld reads\n", static_cast<long long>(served.Bytes.load()),
              static_cast<long long>(served.Reads.load()));
  if (requests) PrintRequests(*requests);
  for (const TComPtr<IBaseFilter>& filter : FiltersOf(graph)) {
    if (auto decoder = filter.As<IDecoderStatistics>()) {
      GUID major{};
      LONGLONG frames = 0, samples = 0, errors = 0;
      if (SUCCEEDED(decoder->GetDecoderStatistics(&major, &frames, &samples, &errors))) {
        if (IsEqualGUID(major, MEDIATYPE_Video))
          std::printf("Video frames decoded: %lld decode errors: %lld\n", static_cast<long long>(frames),
                      static_cast<long long>(errors));
        else if (IsEqualGUID(major, MEDIATYPE_Subtitle))
          std::printf("Subtitles decoded: %lld decode errors: %lld\n", static_cast<long long>(frames),
                      static_cast<long long>(errors));
        else
          std::printf("Audio frames decoded: %lld samples: %lld decode errors: %lld\n", static_cast<long long>(frames),
                      static_cast<long long>(samples), static_cast<long long>(errors));
      }
    }
    if (auto video = filter.As<IVideoRendererControl>()) {
      LONGLONG shown = 0, dropped = 0;
      if (SUCCEEDED(video->GetStatistics(&shown, &dropped)))
        std::printf("Video frames shown: %lld dropped: %lld\n", static_cast<long long>(shown),
                    static_cast<long long>(dropped));
      LONGLONG late = 0, qualityEvents = 0;
      if (auto timing = filter.As<IVideoRendererStatistics>();
          timing && SUCCEEDED(timing->GetTimingStatistics(&late, &qualityEvents)))
        std::printf("Video frames late: %lld drop reports (EC_QUALITY_CHANGE): %lld\n", static_cast<long long>(late),
                    static_cast<long long>(qualityEvents));
    }
    if (auto audio = filter.As<IAudioRendererStatistics>()) {
      LONGLONG samples = 0, frames = 0, bytes = 0;
      if (SUCCEEDED(audio->GetStatistics(&samples, &frames, &bytes)))
        std::printf("Audio samples received: %lld frames played: %lld bytes played: %lld%s\n",
                    static_cast<long long>(samples), static_cast<long long>(frames), static_cast<long long>(bytes),
                    audio->IsSilent() == S_OK ? " (silent)" : "");
    }
    if (auto null = filter.As<INullRendererStatistics>()) {
      LONGLONG samples = 0, bytes = 0;
      if (SUCCEEDED(null->GetStatistics(&samples, &bytes)))
        std::printf("Packets passed: %lld bytes: %lld\n", static_cast<long long>(samples),
                    static_cast<long long>(bytes));
    }
  }
  std::printf("Wall time: %.3f s\n", seconds);
}

int Play(const TOptions& options, TInterruption& interruption) {
  const auto started = std::chrono::steady_clock::now();
  TServed served;  // outlives the graph, which owns the stream
  THttpRequestLog requests;  // the same; written by a URL's transfer thread
  const bool url = IsHttpUrl(options.File);
  TFramePrinter frames;  // outlives the graph, whose renderer calls it

  TComPtr<IFilterGraph2> graph;
  HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterGraph2, graph.PutVoid());
  if (FAILED(hr)) {
    std::fprintf(stderr, "%s\n", DSErrorMessage(hr).c_str());
    return ExitFailure;
  }
  auto control = graph.As<IMediaControl>();
  auto seeking = graph.As<IMediaSeeking>();
  auto events = graph.As<IMediaEventEx>();
  TExternalSubtitles external;

  {
    TComPtr<IBaseFilter> filter;
    try {
      const auto count = [&served](std::unique_ptr<TStream> stream) -> std::unique_ptr<TStream> {
        return std::make_unique<TCountingStream>(std::move(stream), served);
      };
      THttpStreamOptions http;
      http.RequestLog = &requests;
      filter = url ? OpenUrlSourceFilter(options.File, options.Compressed, {}, count, http)
                   : OpenSourceFilter(std::make_unique<TFileStream>(options.File), options.Compressed, {}, count);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
      return ExitFailure;
    }
    AddSourceFilter(graph.Get(), filter.Get());
    if (!url) external.FindFor(options.File, LocaleLanguages());
    for (const std::string& file : options.SubFiles) external.Add(file);
    TTrackPreferences tracks;
    tracks.Audio = options.Audio;
    tracks.Subtitle = options.Subtitle;
    tracks.SubtitlesOff = options.SubtitlesOff;
    tracks.ExternalSubtitles = external.Files().size();
    hr = RenderOutputPins(graph.Get(), filter.Get(), tracks);
    if (hr == E_INVALIDARG && (options.Audio || options.Subtitle)) {
      // Which of the two asked for a track the file lacks.
      std::size_t audios = 0, subtitles = 0;
      for (const TTrack& track : TracksBehind(filter.Get())) {
        if (IsAudioTrack(track)) ++audios;
        if (IsSubtitleTrack(track)) ++subtitles;
      }
      const bool audioWrong = options.Audio && *options.Audio >= audios;
      const std::size_t count = audioWrong ? audios : subtitles;
      const std::string kind = audioWrong ? "audio" : "subtitle";
      const std::size_t asked = audioWrong ? *options.Audio : *options.Subtitle;
      const std::size_t files = external.Files().size();
      CommandLineFault("fluvora-play", (audioWrong ? "--audio " : "--sub ") + std::to_string(asked + 1) +
                                           ": the file has " + std::to_string(count) + " " + kind + " track" +
                                           (count == 1 ? "" : "s") +
                                           (audioWrong || files == 0
                                                ? std::string()
                                                : " and " + std::to_string(files) + " subtitle file" +
                                                      (files == 1 ? "" : "s")));
      return ExitFailure;
    }
    if (FAILED(hr)) {
      PrintFailure(hr, served);
      return ExitFailure;
    }
    const std::optional<std::size_t> shown = ExternalToShow(graph.Get(), filter.Get(), options, external);
    if (options.ListTracks) {
      PrintTracks(TracksBehind(filter.Get()), external, shown);
      return ExitComplete;
    }
    // A second source beside the media; what goes wrong with it is a line
    // of the log, and the media plays on.
    if (shown)
      AddSubtitleSource(graph.Get(), external.Files()[*shown].Path,
                        [](const std::string& text) { std::printf("%s\n", text.c_str()); });
    AttachSubtitleTextConverter(graph.Get());
  }
  if (options.Frames) {
    for (const TComPtr<IBaseFilter>& filter : FiltersOf(graph.Get()))
      if (auto video = filter.As<IVideoRendererControl>()) (void)video->SetFrameSink(&frames);
  }

  if (options.NoClock) graph.As<IMediaFilter>()->SetSyncSource(nullptr);
  if (options.SeekSeconds) {
    LONGLONG target = static_cast<LONGLONG>(*options.SeekSeconds * UNITS);
    hr = seeking->SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
    if (FAILED(hr)) {
      std::fprintf(stderr, "%s\n", DSErrorMessage(hr).c_str());
      return ExitFailure;
    }
  }
  if (options.Speed) {
    hr = seeking->SetRate(*options.Speed);
    if (FAILED(hr)) {
      std::fprintf(stderr, "--speed: %s\n", DSErrorMessage(hr).c_str());
      return ExitFailure;
    }
  }
  hr = control->Run();
  if (FAILED(hr)) {
    std::fprintf(stderr, "%s\n", DSErrorMessage(hr).c_str());
    control->Stop();
    return ExitFailure;
  }

  using namespace std::chrono;
  constexpr auto tick = milliseconds(300);
  auto nextTick = steady_clock::now() + tick;
  TPositionLine line(stdout, TPositionLine::IsTerminal(stdout));
  int exitCode = -1;
  std::optional<TWakeRegistration> wake;
  wake.emplace(interruption, graph.As<IMediaEventSink>().Get());
  std::optional<TControlSession> session;
  // The session's sink takes the renderer's place and hands every picture on
  // to the frame printer when --frames asked for one.
  if (options.Control)
    session.emplace(graph.Get(), 0, options.FrameEvents, options.SeekSeconds.value_or(0),
                    options.Frames ? &frames : nullptr);
  while (exitCode < 0) {
    if (interruption.Requested.load()) {
      line.Print("Interrupted");
      exitCode = ExitInterrupted;
      break;
    }
    auto wakeAt = nextTick;
    if (session) {
      // The session's own timer (the audio-clock events) shortens the wait.
      const auto due = steady_clock::time_point(duration_cast<steady_clock::duration>(
          duration<double, std::milli>(session->OnTimer())));
      wakeAt = std::min(wakeAt, due);
    }
    const auto wait = duration_cast<milliseconds>(wakeAt - steady_clock::now()).count();
    LONG code = 0;
    LONG_PTR param1 = 0, param2 = 0;
    if (events->GetEvent(&code, &param1, &param2, static_cast<LONG>(wait > 0 ? wait : 0)) == S_OK) {
      if (interruption.Requested.load()) {  // the watcher's wake-up, or an event beside it
        events->FreeEventParams(code, param1, param2);
        continue;
      }
      if (session && code == TControlSession::kWakeEvent) {
        events->FreeEventParams(code, param1, param2);
        if (session->OnWake()) exitCode = ExitComplete;
        continue;
      }
      line.Print(GraphEventText(code));
      if (session) session->OnGraphEvent(code);
      if (code == EC_COMPLETE) {
        exitCode = ExitComplete;
        PrintPosition(seeking.Get(), line);
      } else if (code == EC_ERRORABORT || code == EC_USERABORT) {
        line.Clear();
        PrintFailure(static_cast<HRESULT>(param1), served);
        exitCode = ExitStreamError;
      }
      events->FreeEventParams(code, param1, param2);
    }
    if (steady_clock::now() >= nextTick) {
      PrintPosition(seeking.Get(), line);
      nextTick += tick;
    }
  }
  line.Finish();
  session.reset();
  wake.reset();  // from here on a signal ends the process at once

  control->Stop();
  for (const std::string& report : SubtitleTrackTextReports(graph.Get())) std::printf("%s\n", report.c_str());
  if (options.Stats)
    PrintStats(graph.Get(), served, url ? &requests : nullptr, duration<double>(steady_clock::now() - started).count());
  return exitCode;
}

}  // namespace

int main(int argc, char** argv) {
  int exitCode = ExitComplete;
  const auto options = ParseOptions(argc, argv, exitCode);
  if (!options) return exitCode;
  // First, before any thread starts: they all inherit its signal mask.
  TInterruption interruption;
  const TSignalWatcher watcher([&interruption](int) { Interrupt(interruption); });

  const HRESULT init = CoInitialize(nullptr);
  RegisterRuntimeClasses();
  if (options->DemuxOnly) RegisterNullRenderer(MEDIASUBTYPE_FFmpegPacket);
  const int code = Play(*options, interruption);
  if (SUCCEEDED(init)) CoUninitialize();
  std::fflush(stdout);
  return code;
}
