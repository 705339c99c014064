#include "player/control_session.h"

#include <chrono>
#include <cstdio>

#include "platform/dshow/error_text.h"
#include "platform/dshow/graph_walk.h"

namespace {

std::string Fixed(double value) {
  char text[48];
  std::snprintf(text, sizeof text, "%.3f", value);
  return text;
}

std::string Seconds(REFERENCE_TIME t) { return Fixed(static_cast<double>(t) / UNITS); }

}  // namespace

double TControlSession::NowMs() {
  using namespace std::chrono;
  return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

TControlSession::TControlSession(IFilterGraph2* graph, int fd, bool frameEvents, double startSeconds,
                                 IVideoFrameSink* forward)
    : FFrameEvents(frameEvents), FForward(forward) {
  TComPtr<IFilterGraph2> g(graph);
  FControl = g.As<IMediaControl>();
  FSeeking = g.As<IMediaSeeking>();
  {
    TMutexLock lock(FLock);
    FSegmentStart = static_cast<REFERENCE_TIME>(startSeconds * UNITS);
  }
  for (const TComPtr<IBaseFilter>& filter : FiltersOf(graph)) {
    if (auto renderer = filter.As<IVideoRendererControl>(); renderer && SUCCEEDED(renderer->SetFrameSink(this)))
      FRenderers.push_back(renderer);
    if (!FPlayout) FPlayout = filter.As<IAudioPlayout>();
  }
  TComPtr<IMediaEventSink> sink = g.As<IMediaEventSink>();
  FReader = std::make_unique<TControlReader>(fd, [sink] { (void)sink->Notify(kWakeEvent, 0, 0); });
}

TControlSession::~TControlSession() {
  FReader.reset();
  // Once SetFrameSink returns the renderer no longer calls this sink.
  for (const TComPtr<IVideoRendererControl>& renderer : FRenderers) (void)renderer->SetFrameSink(nullptr);
}

bool TControlSession::OnWake() {
  const TControlReader::TBatch batch = FReader->Take();
  std::vector<TControlCommand> commands;
  bool quit = false;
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

double TControlSession::OnTimer() {
  const double now = NowMs();
  if (!FFrameEvents || !FPlayout) return now + 1e9;
  if (now < FNextAudioClock) return FNextAudioClock;
  FNextAudioClock = now + kAudioClockPeriod;
  REFERENCE_TIME streamTime = 0, at = 0;
  if (FPlayout->GetPlayout(&streamTime, &at) != S_OK) return FNextAudioClock;
  double rate = 1.0;
  if (FAILED(FSeeking->GetRate(&rate)) || rate <= 0) rate = 1.0;
  TMutexLock lock(FLock);
  const double media = static_cast<double>(FSegmentStart) + static_cast<double>(streamTime) * rate;
  PrintLocked("audio-clock pts=" + Fixed(media / (UNITS / 1000)) + " at=" + Fixed(static_cast<double>(at) / (UNITS / 1000)));
  return FNextAudioClock;
}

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
      hr = FControl->Run();
      if (SUCCEEDED(hr)) Print("playing pos=" + Fixed(PositionSeconds()));
      break;
    case K::Rate:
      Print("error \"rate: not supported\"");
      return;
    case K::Step:
      Print("error \"step: not supported\"");
      return;
    case K::Quit:
      return;  // OnWake's
  }
  if (FAILED(hr)) Print("error \"" + DSErrorMessage(hr) + "\"");
}

void TControlSession::Seek(const TControlCommand& command) {
  LONGLONG target = static_cast<LONGLONG>(command.Seconds * UNITS);
  {
    // Armed before the seek: the picture that lands may come while
    // SetPositions is still running the graph again. The seek pauses the
    // renderers before the parser flushes, so no earlier picture follows.
    TMutexLock lock(FLock);
    FAwaitingFrame = true;
    FSegmentStart = target;
  }
  const DWORD flags = AM_SEEKING_AbsolutePositioning | AM_SEEKING_ReturnTime |
                      (command.KeyFrame ? AM_SEEKING_SeekToKeyFrame : 0);
  const HRESULT hr = FSeeking->SetPositions(&target, flags, nullptr, AM_SEEKING_NoPositioning);
  TMutexLock lock(FLock);
  if (FAILED(hr)) {
    FAwaitingFrame = false;
    PrintLocked("error \"seek: " + DSErrorMessage(hr) + "\"");
    return;
  }
  FSegmentStart = target;  // where the graph put it
  PrintLocked("seek-done pos=" + Seconds(target));
}

double TControlSession::PositionSeconds() {
  LONGLONG position = 0;
  if (FAILED(FSeeking->GetCurrentPosition(&position))) position = 0;
  return static_cast<double>(position) / UNITS;
}

void TControlSession::Print(const std::string& text) {
  TMutexLock lock(FLock);
  PrintLocked(text);
}

void TControlSession::PrintLocked(const std::string& text) {
  std::printf("t=%.3f %s\n", NowMs(), text.c_str());
  std::fflush(stdout);
}

void TControlSession::PresentFrame(const TVideoFrame& frame) {
  const double shown = NowMs();
  {
    TMutexLock lock(FLock);
    const std::string where = "pts=" + Seconds(FSegmentStart + frame.Time) + " shown=" + Fixed(shown);
    if (FAwaitingFrame) {
      FAwaitingFrame = false;
      PrintLocked("first-frame-after-seek " + where);
    }
    if (FFrameEvents) PrintLocked("frame " + where);
  }
  if (FForward) FForward->PresentFrame(frame);
}

void TControlSession::ClearFrame() {
  if (FForward) FForward->ClearFrame();
}
