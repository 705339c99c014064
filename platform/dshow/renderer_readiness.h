// IRendererReadiness: how soon a renderer can run. The graph asks it
// before it runs a paused graph (a Run after a Pause, and the run again
// after a seek while running): a renderer that already holds the first
// sample of its stream needs no more than its own start-up lead before
// that sample is due, so the run need not wait the graph's full
// RunLatency, which covers samples still on their way.
//
// Threads: any thread (the graph calls it with its own lock held, so an
// implementation waits only for its streaming thread, which never takes
// the graph lock); each renderer answers under its own timing lock.
#pragma once

#include "platform/com/com.h"
#include "platform/dshow/types.h"

FLUVORA_INTERFACE(IRendererReadiness, 0x073A6AEA, 0x38DC, 0x4739, 0xB4, 0x13, 0xCF, 0xB2, 0x80, 0xD3, 0x5E, 0xAC);
struct IRendererReadiness : IUnknown {
  static constexpr GUID IID = IID_IRendererReadiness;
  using Base = IUnknown;

  // Waits up to `timeout` (100 ns) until the renderer is ready to run: it
  // holds its first sample since the last stop or flush, or its stream
  // ended, or it has nothing to wait for. S_OK with *lead, how long after
  // Run the renderer needs before the stream time of that first sample
  // for it to be presented on time (an audio device's start-up and
  // buffer); S_FALSE when not ready in time (*lead untouched).
  virtual HRESULT WaitUntilReady(REFERENCE_TIME timeout, REFERENCE_TIME* lead) = 0;

 protected:
  ~IRendererReadiness() = default;
};
