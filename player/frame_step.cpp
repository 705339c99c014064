#include "player/frame_step.h"

#include <algorithm>

#include "platform/dshow/frame_step.h"
#include "platform/dshow/graph_walk.h"

namespace {

// The video renderer whose input is connected, and where it stands.
struct TShown {
  TComPtr<IVideoFrameStep> Renderer;
  bool Any = false;  // a picture is shown
  REFERENCE_TIME Start = 0, Stop = 0;
};

TShown FindShown(IFilterGraph* graph) {
  TShown shown;
  if (!graph) return shown;
  for (const TComPtr<IBaseFilter>& filter : FiltersOf(graph)) {
    const auto renderer = filter.As<IVideoFrameStep>();
    if (!renderer) continue;
    const HRESULT hr = renderer->GetShownFrameTimes(&shown.Start, &shown.Stop);
    bool connected = false;
    for (const TComPtr<IPin>& pin : PinsOf(filter.Get())) {
      TComPtr<IPin> peer;
      if (SUCCEEDED(pin->ConnectedTo(peer.Put())) && peer) connected = true;
    }
    if (!connected) continue;
    shown.Renderer = renderer;
    shown.Any = hr == S_OK;
    return shown;
  }
  return {};
}

HRESULT SeekExactly(IFilterGraph* graph, REFERENCE_TIME target) {
  const auto seeking = ComPtrFrom(graph).As<IMediaSeeking>();
  if (!seeking) return E_NOINTERFACE;
  LONGLONG at = target;
  return seeking->SetPositions(&at, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
}

}  // namespace

std::optional<REFERENCE_TIME> TFrameStep::ShownFrameTime(IFilterGraph* graph) {
  const TShown shown = FindShown(graph);
  if (!shown.Any) return std::nullopt;
  return shown.Start;
}

HRESULT TFrameStep::Request(IFilterGraph* graph, TDirection direction) {
  if (FBusy) {
    FQueued += direction == TDirection::Forward ? 1 : -1;
    return S_OK;
  }
  return Start(graph, direction);
}

HRESULT TFrameStep::Start(IFilterGraph* graph, TDirection direction) {
  const TShown shown = FindShown(graph);
  if (!shown.Renderer) return VFW_E_NOT_CONNECTED;
  const auto control = ComPtrFrom(graph).As<IMediaControl>();
  const auto seeking = ComPtrFrom(graph).As<IMediaSeeking>();
  if (!control || !seeking) return E_NOINTERFACE;
  OAFilterState state = State_Stopped;
  (void)control->GetState(0, &state);
  if (state != State_Paused)
    if (HRESULT hr = control->Pause(); FAILED(hr)) return hr;

  // A step that becomes a seek: armed first, so that the seek's own preroll
  // picture is the one that completes it.
  const auto stepBySeek = [&](REFERENCE_TIME target) -> HRESULT {
    if (HRESULT hr = shown.Renderer->Step(IVideoFrameStep::kStepAfterSeek); FAILED(hr)) return hr;
    if (HRESULT hr = SeekExactly(graph, target); FAILED(hr)) {
      (void)shown.Renderer->CancelStep();
      return hr;
    }
    FSteppedOn = false;  // the graph stands where the picture is
    return S_OK;
  };

  HRESULT hr = S_OK;
  if (direction == TDirection::Back) {
    if (!shown.Any || shown.Start <= 0) {
      // Nothing before the first picture: the step ends where it is.
      const auto sink = ComPtrFrom(graph).As<IMediaEventSink>();
      if (!sink) return E_NOINTERFACE;
      hr = sink->Notify(EC_STEP_COMPLETE, kStepAtEnd, 0);
    } else {
      // Just before the picture: within the one before it, even when the
      // times of the two, rounded to 100 ns, leave a unit between them.
      const REFERENCE_TIME before = std::clamp<REFERENCE_TIME>((shown.Stop - shown.Start) / 2, 1, MILLISECONDS);
      hr = stepBySeek(shown.Start - before);
    }
  } else {
    LONGLONG paused = 0;
    if (FAILED(seeking->GetCurrentPosition(&paused))) paused = 0;
    if (shown.Any && shown.Stop > shown.Start && shown.Start - paused >= kStepSeekAfter) {
      hr = stepBySeek(shown.Stop);
    } else {
      hr = shown.Renderer->Step(IVideoFrameStep::kStepNext);
      FSteppedOn = FSteppedOn || SUCCEEDED(hr);
    }
  }
  if (SUCCEEDED(hr)) FBusy = true;
  return hr;
}

std::optional<REFERENCE_TIME> TFrameStep::Completed(IFilterGraph* graph) {
  FBusy = false;
  const std::optional<REFERENCE_TIME> shown = ShownFrameTime(graph);
  while (FQueued != 0) {
    const TDirection next = FQueued > 0 ? TDirection::Forward : TDirection::Back;
    FQueued += FQueued > 0 ? -1 : 1;
    if (SUCCEEDED(Start(graph, next))) break;
    FQueued = 0;
  }
  return shown;
}

HRESULT TFrameStep::BeforeRun(IFilterGraph* graph) {
  const bool stepped = FSteppedOn;
  Reset();
  if (!stepped) return S_OK;
  const TShown shown = FindShown(graph);
  const auto seeking = ComPtrFrom(graph).As<IMediaSeeking>();
  if (!shown.Any || !seeking) return S_OK;
  LONGLONG position = 0;
  if (FAILED(seeking->GetCurrentPosition(&position))) return S_OK;
  // Ahead by more than half a picture: stepped there. (After a pause or a
  // seek the picture starts at or before the position.)
  const REFERENCE_TIME half = (shown.Stop - shown.Start) / 2;
  if (shown.Start <= position + half) return S_OK;
  return SeekExactly(graph, shown.Start);
}

void TFrameStep::Reset() {
  FBusy = false;
  FQueued = 0;
  FSteppedOn = false;
}
