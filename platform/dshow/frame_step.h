// Frame stepping and the picture on show, as a COM interface on the video
// renderer filter (QueryInterface on its IBaseFilter), so that the window
// and fluvora-play step frames and take screenshots without knowing the
// renderer's class.
//
// A step is the renderer letting exactly one more picture through while
// the graph is paused: the picture it holds goes back upstream and the
// next one the decoder delivers is shown at once and held in turn. The
// renderer then posts EC_STEP_COMPLETE (Param1 0); when the stream ends
// before another picture comes, it posts EC_STEP_COMPLETE with Param1 1
// and the picture stays. A step armed for a seek (kStepAfterSeek) is
// completed by the first picture presented after the seek's flush, the
// preroll picture of the new position: that is how a step backwards (an
// exact seek to just before the picture shown) reports its end. A flush
// other than that, and a stop, cancel the step (nothing is posted).
//
// Threads: any thread; the renderer keeps the step under its timing lock
// and the picture under its presentation lock, and posts the event with
// neither held.
#pragma once

#include "platform/com/com.h"
#include "platform/dshow/types.h"
#include "platform/dshow/video_sink.h"

// Param1 of EC_STEP_COMPLETE when the stream ended before another picture.
inline constexpr LONG_PTR kStepAtEnd = 1;

FLUVORA_INTERFACE(IVideoFrameStep, 0x0C94E194, 0xF34A, 0x4DE8, 0xA4, 0xC5, 0xF1, 0x7F, 0x3D, 0xF6, 0x5C, 0xB4);
struct IVideoFrameStep : IUnknown {
  static constexpr GUID IID = IID_IVideoFrameStep;
  using Base = IUnknown;

  enum TStepKind : DWORD { kStepNext = 0, kStepAfterSeek = 1 };

  // Arms one step. VFW_E_NOT_CONNECTED without an input, VFW_E_NOT_PAUSED
  // unless paused, E_INVALIDARG for another kind. A step armed already is
  // replaced. kStepNext at the end of the stream completes at once (Param1
  // kStepAtEnd).
  virtual HRESULT Step(DWORD kind) = 0;
  // Disarms the step; nothing is posted.
  virtual HRESULT CancelStep() = 0;
  // The picture on show: its start and stop as media times (the segment's
  // start plus the sample's times; stop is start when the sample has none).
  // S_FALSE, with both 0, when nothing is shown. Either pointer may be null.
  virtual HRESULT GetShownFrameTimes(REFERENCE_TIME* start, REFERENCE_TIME* stop) = 0;
  // Hands the picture on show to visitor (on the calling thread, under the
  // renderer's presentation lock: the visitor copies what it keeps and calls
  // nothing of the renderer's). S_FALSE when nothing is shown.
  virtual HRESULT VisitShownFrame(IVideoFrameSink* visitor) = 0;

 protected:
  ~IVideoFrameStep() = default;
};
