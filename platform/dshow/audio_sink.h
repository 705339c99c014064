// The seam through which a program learns when sound starts: the audio
// renderer tells an IAudioStartSink each time its output begins playing a
// run of the stream (after Run, a pause, a seek or running dry), with the
// stream time of the first frame and how long before it is heard. Reached
// through IAudioRendererControl, a COM interface on the renderer filter.
// Declared here, below the renderers and the programs.
//
// Threads: SoundStarting runs on the audio output's thread under the
// renderer's timing lock (it must not call into the graph or the
// renderer); SetStartSink may be called from any thread and takes the same
// lock, so once it returns the old sink is no longer called.
#pragma once

#include "platform/com/com.h"
#include "platform/dshow/types.h"

class IAudioStartSink {  // plain C++ interface, not COM
 public:
  // streamTime: the first frame's sample time (segment-relative media
  // time: at a rate other than 1 not the renderer's own stream time); heardIn:
  // from now until that frame leaves the output (its latency and any
  // silence put before it).
  virtual void SoundStarting(REFERENCE_TIME streamTime, REFERENCE_TIME heardIn) = 0;

 protected:
  ~IAudioStartSink() = default;
};

FLUVORA_INTERFACE(IAudioRendererControl, 0x6B0D3E52, 0x1C4F, 0x4A8B, 0x9E, 0x27, 0x5D, 0x81, 0x3A, 0xC4, 0x70, 0x19);
struct IAudioRendererControl : IUnknown {
  static constexpr GUID IID = IID_IAudioRendererControl;
  using Base = IUnknown;

  // null detaches; the sink must outlive its attachment.
  virtual HRESULT SetStartSink(IAudioStartSink* sink) = 0;

 protected:
  ~IAudioRendererControl() = default;
};
