/*
 * Runs control commands against a playing graph and reports the results as timestamped lines. The
 * reader's wake posts an event to the graph's queue; the main loop answers with OnWake, which
 * parses the batch and runs each command in order. Pictures and sounds arrive on other threads
 * through the sink methods, which add the segment's start to their times to get media time. A seek
 * or a track switch therefore arms its flags and moves that start under FLock, so that the next
 * picture is told as the first one and with the right position. A step ends later, through
 * OnGraphEvent.
 */
#include "player/control_session.h"

#include <chrono>
#include <cstdio>

#include "platform/dshow/error_text.h"
#include "platform/dshow/graph_walk.h"
#include "player/playback_speed.h"
#include "player/source_open.h"
#include "player/track_switch.h"

namespace {

std::string Fixed(double value) {
  // snprintf cuts a value too long for the buffer, such as 1e100, instead of writing past it.
  char text[48];
  std::snprintf(text, sizeof text, "%.3f", value);
  return text;
}

// REFERENCE_TIME counts 100 ns units, UNITS of them a second: 15,000,000 gives "1.500".
std::string Seconds(REFERENCE_TIME t) { return Fixed(static_cast<double>(t) / UNITS); }

}  // namespace

double TControlSession::NowMs() {
  using namespace std::chrono;
  return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

TControlSession::TControlSession(IFilterGraph2* graph, int fd, bool frameEvents, double startSeconds,
                                 IVideoFrameSink* forward)
    : FGraph(graph), FFrameEvents(frameEvents), FForward(forward) {
  TComPtr<IFilterGraph2> g(graph);
  FControl = g.As<IMediaControl>();
  FSeeking = g.As<IMediaSeeking>();
  {
    TMutexLock lock(FLock);
    // Set before the sinks are attached, since a streaming thread may present a picture as soon as
    // they are.
    FSegmentStart = static_cast<REFERENCE_TIME>(startSeconds * UNITS);
  }
  for (const TComPtr<IBaseFilter>& filter : FiltersOf(graph)) {
    // Only renderers that took the sink are kept, so the destructor detaches exactly those.
    if (auto renderer = filter.As<IVideoRendererControl>(); renderer && SUCCEEDED(renderer->SetFrameSink(this)))
      FRenderers.push_back(renderer);
  }
  WatchAudio();
  TComPtr<IMediaEventSink> sink = g.As<IMediaEventSink>();
  // Made last, when all that OnWake uses is in place. The wake only posts an event, so the
  // commands themselves run on the main thread.
  FReader = std::make_unique<TControlReader>(fd, [sink] { (void)sink->Notify(kWakeEvent, 0, 0); });
}

TControlSession::~TControlSession() {
  // Stops and joins the reader first, so no wake is posted during the rest of the teardown.
  FReader.reset();
  // Once SetFrameSink returns the renderer no longer calls this sink.
  for (const TComPtr<IVideoRendererControl>& renderer : FRenderers) (void)renderer->SetFrameSink(nullptr);
  for (const TComPtr<IAudioRendererControl>& renderer : FAudioRenderers) (void)renderer->SetStartSink(nullptr);
}

// Builds the list anew from the filters now in the graph, so it can be called again after an audio
// switch has changed them. FPlayout is renewed with it and stays null when no filter offers
// IAudioPlayout.
void TControlSession::WatchAudio() {
  for (const TComPtr<IAudioRendererControl>& renderer : FAudioRenderers) (void)renderer->SetStartSink(nullptr);
  FAudioRenderers.clear();
  FPlayout = nullptr;
  for (const TComPtr<IBaseFilter>& filter : FiltersOf(FGraph)) {
    if (auto renderer = filter.As<IAudioRendererControl>(); renderer && SUCCEEDED(renderer->SetStartSink(this)))
      FAudioRenderers.push_back(renderer);
    if (!FPlayout) FPlayout = filter.As<IAudioPlayout>();
  }
}

bool TControlSession::OnWake() {
  const TControlReader::TBatch batch = FReader->Take();
  std::vector<TControlCommand> commands;
  bool quit = false;
  // Runs and empties what has been collected so far. An error line therefore splits a run of
  // seeks: seek 1, seek 2, a bad line, seek 3 gives seek 2, the error, seek 3. A blank line does
  // not split it. Commands after "quit" are dropped.
  auto runAll = [&] {
    for (const TControlCommand& c : CoalesceSeeks(commands)) {
      if (c.Kind == TControlCommand::TKind::Quit) {
        Print("quit");
        quit = true;
        return;
      }
      Run(c);
    }
    commands.clear();
  };
  for (const std::string& line : batch.Lines) {
    TControlParse parsed = ParseControlLine(line);
    if (parsed.Command) {
      commands.push_back(*parsed.Command);
      continue;
    }
    if (parsed.Error.empty()) continue;  // a blank line
    // Errors keep their place among the commands.
    runAll();
    if (quit) return true;
    Print("error \"" + parsed.Error + "\"");
  }
  runAll();
  if (quit) return true;
  // The closed channel is told once: the reader wakes no more after it.
  if (batch.Closed) Print("control-closed");
  return false;
}

void TControlSession::OnGraphEvent(LONG code) {
  // Without a step under way the event is not this session's to report.
  if (code != EC_STEP_COMPLETE || !FStep.Busy()) return;
  const std::optional<REFERENCE_TIME> shown = FStep.Completed(FGraph);
  Print("step-done pts=" + (shown ? Seconds(*shown) : std::string("none")));
}

double TControlSession::OnTimer() {
  const double now = NowMs();
  // Nothing to report: the next time is put 1e9 ms (over eleven days) ahead, so that it does not
  // shorten the caller's wait.
  if (!FFrameEvents || !FPlayout) return now + 1e9;
  if (now < FNextAudioClock) return FNextAudioClock;
  // Counted from now, not from the time missed, so a late call causes no burst of lines. Set
  // before GetPlayout, so a failed reading is also tried again only after a period.
  FNextAudioClock = now + kAudioClockPeriod;
  REFERENCE_TIME streamTime = 0, at = 0;
  if (FPlayout->GetPlayout(&streamTime, &at) != S_OK) return FNextAudioClock;
  double rate = 1.0;
  if (FAILED(FSeeking->GetRate(&rate)) || rate <= 0) rate = 1.0;
  TMutexLock lock(FLock);
  // A segment starting at 10 s, 2 s of stream time and rate 2 give 100,000,000 + 20,000,000 * 2 =
  // 140,000,000 units, printed as 14000.000 ms.
  const double media = static_cast<double>(FSegmentStart) + static_cast<double>(streamTime) * rate;
  PrintLocked("audio-clock pts=" + Fixed(media / (UNITS / 1000)) + " at=" + Fixed(static_cast<double>(at) / (UNITS / 1000)));
  return FNextAudioClock;
}

// Cases that return print their own outcome; those that break leave a failed hr to the shared
// error line at the end.
void TControlSession::Run(const TControlCommand& command) {
  using K = TControlCommand::TKind;
  HRESULT hr = S_OK;
  switch (command.Kind) {
    case K::Seek:
      Seek(command);
      return;
    case K::Pause:
      hr = FControl->Pause();
      if (SUCCEEDED(hr)) Print("paused pos=" + Fixed(PositionSeconds()));
      break;
    case K::Play:
      // Comes before Run, and its failure leaves the graph as it is.
      hr = FStep.BeforeRun(FGraph);
      if (SUCCEEDED(hr)) hr = FControl->Run();
      if (SUCCEEDED(hr)) Print("playing pos=" + Fixed(PositionSeconds()));
      break;
    case K::Rate:
      ChangeRate(command.Rate);
      return;
    case K::Step: {
      // A running graph is paused first, as "pause" does it.
      OAFilterState state = State_Stopped;
      (void)FControl->GetState(0, &state);
      if (state == State_Running) {
        hr = FControl->Pause();
        if (FAILED(hr)) break;
        Print("paused pos=" + Fixed(PositionSeconds()));
      }
      // Only starts the step; "step-done" is printed when EC_STEP_COMPLETE reaches OnGraphEvent.
      hr = FStep.Request(FGraph, command.Back ? TFrameStep::TDirection::Back : TFrameStep::TDirection::Forward);
      if (FAILED(hr)) return Print("error \"step: " + DSErrorMessage(hr) + "\"");
      return;
    }
    case K::Audio:
    case K::Subtitle:
      SwitchTrack(command);
      return;
    case K::Quit:
      return;  // OnWake's
  }
  if (FAILED(hr)) Print("error \"" + DSErrorMessage(hr) + "\"");
}

void TControlSession::Seek(const TControlCommand& command) {
  FStep.Reset();  // a seek gives a step up
  // Goes in as the time asked for and, with AM_SEEKING_ReturnTime, comes back as the time the
  // graph settled on.
  LONGLONG target = static_cast<LONGLONG>(command.Seconds * UNITS);
  REFERENCE_TIME before = 0;
  {
    // Armed before the seek: the picture that lands comes while
    // SetPositions is still waiting for the renderers to be ready. The
    // seek pauses the renderers before the parser flushes, so no earlier
    // picture follows.
    TMutexLock lock(FLock);
    FAwaitingFrame = true;
    FSeekInFlight = true;
    before = FSegmentStart;
  }
  const DWORD flags = AM_SEEKING_AbsolutePositioning | AM_SEEKING_ReturnTime |
                      (command.KeyFrame ? AM_SEEKING_SeekToKeyFrame : 0);
  const HRESULT hr = FSeeking->SetPositions(&target, flags, nullptr, AM_SEEKING_NoPositioning);
  TMutexLock lock(FLock);
  // Cleared under the same lock that takes the held pictures and sets the new start, so each
  // picture is either held or printed against the right start.
  FSeekInFlight = false;
  std::vector<THeldFrame> held = std::move(FHeld);
  FHeld.clear();
  if (FAILED(hr)) {
    // The pictures held were the old segment's, which goes on.
    FAwaitingFrame = false;
    FSegmentStart = before;
    for (const THeldFrame& f : held) PrintFrameLocked(f.Time, f.Shown);
    PrintLocked("error \"seek: " + DSErrorMessage(hr) + "\"");
    return;
  }
  // A key-frame seek to 12 s may land at 10 s; a held picture with time 400,000 is then told as
  // pts=10.040, not 12.040.
  FSegmentStart = target;  // where the graph put it
  PrintLocked("seek-done pos=" + Seconds(target));
  for (const THeldFrame& f : held) PrintFrameLocked(f.Time, f.Shown);
}

void TControlSession::ChangeRate(double rate) {
  // Written as a negated range so that NaN, which fails both comparisons, is refused too.
  if (!(rate >= playback_speed::kMin && rate <= playback_speed::kMax))
    return Print("error \"rate: " + Fixed(rate) + " is outside 0.25..4\"");
  OAFilterState state = State_Stopped;
  (void)FControl->GetState(0, &state);
  double current = 1.0;
  (void)FSeeking->GetRate(&current);
  LONGLONG here = 0;
  if (FAILED(FSeeking->GetCurrentPosition(&here))) here = 0;
  // A stopped graph or an unchanged rate leaves the start alone. Otherwise it is stored before
  // SetRate, so a picture of the new segment that comes before the call returns already counts
  // from it.
  if (state != State_Stopped && rate != current) {
    // Paused or running, a new rate starts a new segment where the graph
    // is (the same reading, microseconds later): frame times count from
    // there.
    TMutexLock lock(FLock);
    FSegmentStart = here;
  }
  const HRESULT hr = FSeeking->SetRate(rate);
  if (FAILED(hr)) return Print("error \"rate: " + DSErrorMessage(hr) + "\"");
  Print("rate-done rate=" + Fixed(rate));
}

void TControlSession::SwitchTrack(const TControlCommand& command) {
  const bool audio = command.Kind == TControlCommand::TKind::Audio;
  const std::string kind = audio ? "audio" : "sub";
  TComPtr<IBaseFilter> source;
  HRESULT hr = FGraph->FindFilterByName(kSourceFilterName, source.Put());
  if (SUCCEEDED(hr)) {
    hr = SwitchTrackWherePlaybackStands(FGraph, source.Get(), audio ? TTrackKind::Audio : TTrackKind::Subtitle,
                                        command.Track, [&](LONGLONG resumeAt) {
                                          // Armed with the graph stopped: no picture of the old run follows.
                                          {
                                            // Held for the flags and the start only: WatchAudio
                                            // calls into the filters, which must not happen under
                                            // FLock.
                                            TMutexLock lock(FLock);
                                            FAwaitingFrame = true;
                                            FAwaitingSound = audio;
                                            FSegmentStart = resumeAt;
                                          }
                                          // The switch may have replaced the audio renderer, so
                                          // the start sink has to be attached again before its
                                          // first sound.
                                          if (audio) WatchAudio();
                                        });
  }
  if (FAILED(hr)) {
    TMutexLock lock(FLock);
    // Disarmed, or a later picture or sound would be told as the result of a switch that failed.
    FAwaitingFrame = FAwaitingSound = false;
    PrintLocked("error \"" + kind + ": " +
                (hr == E_INVALIDARG ? std::string("no such track") : DSErrorMessage(hr)) + "\"");
    return;
  }
  // S_FALSE: that track was on already; nothing restarted, nothing to await.
  Print("track-switched kind=" + kind + " n=" + (command.Track ? std::to_string(*command.Track + 1) : "off") +
        (hr == S_FALSE ? " unchanged" : ""));
}

double TControlSession::PositionSeconds() {
  LONGLONG position = 0;
  if (FAILED(FSeeking->GetCurrentPosition(&position))) position = 0;
  return static_cast<double>(position) / UNITS;
}

// For callers that do not hold FLock; those that do use PrintLocked.
void TControlSession::Print(const std::string& text) {
  TMutexLock lock(FLock);
  PrintLocked(text);
}

void TControlSession::PrintLocked(const std::string& text) {
  // The clock is read under FLock, so t= never goes back from one line to the next.
  std::printf("t=%.3f %s\n", NowMs(), text.c_str());
  // Stdout into a pipe is buffered in blocks; without the flush a driver would get the events
  // late.
  std::fflush(stdout);
}

void TControlSession::PresentFrame(const TVideoFrame& frame) {
  // Read before taking FLock, so that waiting for the lock does not make the picture seem later.
  const double shown = NowMs();
  {
    TMutexLock lock(FLock);
    if (FSeekInFlight)
      FHeld.push_back({frame.Time, shown});
    else
      PrintFrameLocked(frame.Time, shown);
  }
  // Called outside FLock, so the other sink's work does not hold up the main thread's event lines.
  if (FForward) FForward->PresentFrame(frame);
}

void TControlSession::PrintFrameLocked(REFERENCE_TIME time, double shown) {
  const std::string where = "pts=" + Seconds(FSegmentStart + time) + " shown=" + Fixed(shown);
  // The flag is used up by one picture. With frame events on, that picture gets a second, ordinary
  // "frame" line as well.
  if (FAwaitingFrame) {
    FAwaitingFrame = false;
    PrintLocked("first-frame-after-seek " + where);
  }
  if (FFrameEvents) PrintLocked("frame " + where);
}

void TControlSession::SoundStarting(REFERENCE_TIME streamTime, REFERENCE_TIME heardIn) {
  // heardIn is in 100 ns units, 10,000 to the millisecond: 200,000 means heard 20 ms from now.
  const double heard = NowMs() + static_cast<double>(heardIn) / 10'000;
  TMutexLock lock(FLock);
  // Sounds start for other reasons too; only the first one after an audio switch is reported.
  if (!FAwaitingSound) return;
  FAwaitingSound = false;
  PrintLocked("first-sample-after-switch pts=" + Seconds(FSegmentStart + streamTime) + " heard=" + Fixed(heard));
}

void TControlSession::ClearFrame() {
  if (FForward) FForward->ClearFrame();
}
