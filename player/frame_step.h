// TFrameStep: one frame on or back while the graph is paused, for the
// window's '.' and ',' and fluvora-play's "step" and "step back".
//
// Forward, the video renderer lets exactly one more picture through
// (IVideoFrameStep::Step, platform/dshow/frame_step.h): the decoder goes on
// from where it is, so a step costs one decoded picture however long the
// group of pictures is, and the picture is the very next one the stream
// has. Back, the graph makes an exact seek to just before the picture shown
// (1 ms, or half a picture when pictures are shorter): the picture before
// it is the first whose time reaches that target.
// Forward steps also become such a seek (to the picture's stop time, the
// next one's start) once the picture is kStepSeekAfter ahead of where the
// graph paused: until then the sound the paused audio renderer holds, and
// the parser's queues behind it, take what the demuxer reads; past that
// they would fill and the demuxer would wait with the next picture unread.
// The graph's position stays where it paused while steps go forward, so a
// run after them starts with an exact seek to the picture shown
// (BeforeRun): sound and picture go on together from there.
//
// Sound stays silent throughout: the graph is paused, and a seek while
// paused plays nothing.
//
// A step is under way from Request until the graph's EC_STEP_COMPLETE is
// handed to Completed; requests meanwhile are counted and made in turn.
// With no video the request fails (VFW_E_NOT_CONNECTED); at the first
// picture a step back completes at once where it is (the unit posts the
// event itself), at the last a step on completes where it is (the
// renderer sees the end of the stream).
//
// Threads: main thread only (the graph's control thread); it takes no
// lock. The graph's interfaces are asked for at each call: the window's
// graph stays one object while files come and go.
#pragma once

#include <optional>

#include "platform/com/com.h"
#include "platform/dshow/dshow.h"

class TFrameStep {
 public:
  static constexpr REFERENCE_TIME kStepSeekAfter = 2 * UNITS;

  enum class TDirection { Forward, Back };

  // Pauses a graph that is not paused, then steps (or counts the step when
  // one is under way). S_OK when under way or counted; a failure leaves
  // nothing under way.
  HRESULT Request(IFilterGraph* graph, TDirection direction);
  // EC_STEP_COMPLETE reached the application: the step is over. Returns the
  // media time of the picture now shown (none without one), and starts the
  // next counted step, if any (its failure drops the rest).
  std::optional<REFERENCE_TIME> Completed(IFilterGraph* graph);
  // Before the graph runs: a picture stepped ahead of the graph's position
  // (by the renderer, since the last Reset) is sought to exactly, so that
  // playing goes on from it.
  HRESULT BeforeRun(IFilterGraph* graph);
  // A new file, a seek or a stop: whatever was under way or counted is
  // forgotten.
  void Reset();

  bool Busy() const { return FBusy; }
  // The picture shown, as a media time (none without one).
  static std::optional<REFERENCE_TIME> ShownFrameTime(IFilterGraph* graph);

 private:
  HRESULT Start(IFilterGraph* graph, TDirection direction);

  bool FBusy = false;
  int FQueued = 0;  // steps asked for while busy: forward positive, back negative
  bool FSteppedOn = false;  // the renderer stepped on since the last seek, stop or run
};
