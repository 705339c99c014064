// The counters that renderers answer for fluvora-play --stats, as COM
// interfaces on the renderer filter (QueryInterface on its IBaseFilter):
// the audio renderer's (IAudioRendererStatistics, and IAudioPlayout, where
// its sound stands for the listener) and the null renderer's
// (INullRendererStatistics). The video renderer's counts are part of
// IVideoRendererControl (video_sink.h). Declared here so that a program
// reads them without knowing the renderers' classes.
//
// Threads: any thread; each implementation keeps its counts atomic or
// under its own lock (see its header).
#pragma once

#include "platform/com/com.h"
#include "platform/dshow/types.h"

FLUVORA_INTERFACE(IAudioRendererStatistics, 0xD2802DD4, 0x3C23, 0x4965, 0x95, 0x77, 0x33, 0xEF, 0x9D, 0x97, 0xA6, 0x1B);
// Counters of the audio renderer.
struct IAudioRendererStatistics : IUnknown {
  static constexpr GUID IID = IID_IAudioRendererStatistics;
  using Base = IUnknown;

  // samplesReceived: media samples taken in; framesPlayed / bytesPlayed:
  // PCM handed to the output (silence filling a gap in the stream
  // included; sound before time 0 is never played), or consumed at once
  // when the graph has no clock. Each pointer may be null. Counts run from
  // the renderer's creation.
  virtual HRESULT GetStatistics(LONGLONG* samplesReceived, LONGLONG* framesPlayed, LONGLONG* bytesPlayed) = 0;
  // S_OK while playing through the silent fallback (no device could be
  // opened), S_FALSE otherwise.
  virtual HRESULT IsSilent() = 0;

 protected:
  ~IAudioRendererStatistics() = default;
};

FLUVORA_INTERFACE(IAudioPlayout, 0x6B0F3A1E, 0x52C4, 0x4E0D, 0x8F, 0x3B, 0x1D, 0x7A, 0xC2, 0x95, 0x40, 0xE6);
// What the listener hears: the audio renderer's output position with the
// output's latency (the PCM queued in it, the device's delay) accounted for.
struct IAudioPlayout : IUnknown {
  static constexpr GUID IID = IID_IAudioPlayout;
  using Base = IUnknown;

  // streamTime: the stream time (segment-relative, as the samples' times)
  // of the sound heard at monotonic time `at` (CLOCK_MONOTONIC, 100 ns),
  // which is now. S_FALSE, nothing written, while no sound of the stream is
  // being heard (stopped, paused, before the first buffer of a run has
  // reached the device). Both pointers are required.
  virtual HRESULT GetPlayout(REFERENCE_TIME* streamTime, REFERENCE_TIME* at) = 0;

 protected:
  ~IAudioPlayout() = default;
};

FLUVORA_INTERFACE(IVideoRendererStatistics, 0x0E5C7B2D, 0x9A13, 0x4F6E, 0xB4, 0x21, 0x5C, 0x8D, 0x33, 0x07, 0xF1, 0x9A);
// The video renderer's timing counts, beside IVideoRendererControl's shown
// and dropped.
struct IVideoRendererStatistics : IUnknown {
  static constexpr GUID IID = IID_IVideoRendererStatistics;
  using Base = IUnknown;

  // late: frames presented more than the renderer's lateness bound
  // (TFramePolicy::LateAfter) after their time on the clock; qualityEvents:
  // the EC_QUALITY_CHANGE events it posted for dropped frames. Each
  // pointer may be null. Counts run from the renderer's creation.
  virtual HRESULT GetTimingStatistics(LONGLONG* late, LONGLONG* qualityEvents) = 0;

 protected:
  ~IVideoRendererStatistics() = default;
};

FLUVORA_INTERFACE(INullRendererStatistics, 0x49957568, 0x0A9C, 0x43AF, 0x93, 0xCA, 0xAA, 0xD5, 0xC2, 0x41, 0x35, 0xAD);
// Counters of the null renderer (fluvora-play --demux-only).
struct INullRendererStatistics : IUnknown {
  static constexpr GUID IID = IID_INullRendererStatistics;
  using Base = IUnknown;

  // samples: media samples taken in; bytes: their actual data lengths,
  // summed. Each pointer may be null. Counts run from the renderer's
  // creation.
  virtual HRESULT GetStatistics(LONGLONG* samples, LONGLONG* bytes) = 0;

 protected:
  ~INullRendererStatistics() = default;
};
