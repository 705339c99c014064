// TAudioRenderer (CLSID_DSoundRender): plays 16-bit PCM (FORMAT_WaveFormatEx)
// through an audio output (SDL2, else the silent real-time fallback), and
// offers the graph a reference clock (TAudioClock) that follows the sound
// actually played.
//
// Design: a sample's time is segment-relative media time; at a segment
// rate other than 1 it is placed at stream time time / rate (TRenderTiming)
// and its PCM, time-stretched upstream, plays as it is. Sound before stream
// time 0 (the run-up from the key frame before
// a seek target) is dropped on arrival, a sample across 0 losing its early
// frames, so that playback, and consumption without a clock, begins at 0.
// Receive appends each sample to a bounded ring buffer, blocking while it
// is full, so that the ring always holds a gap-free run of frames whose
// first frame has a known stream time: a sample that starts later than the
// ring's end is preceded by silence, one that overlaps it loses its head.
// The output pulls from the ring on its own thread; the first frame after
// Run, after a pause or after running dry is placed at FStart plus its
// stream time (silence first when it is early, dropped frames when it is
// late), and from then on frames follow each other and the clock is slewed
// toward the time they imply. Without a graph clock samples are consumed
// as soon as they arrive. Pause stops the output and holds the data; Stop
// and flushes empty the ring. End of stream completes once the ring has
// played out. Volume and balance are applied as the output pulls.
//
// Threads: the graph thread (state, clock, connection, IBasicAudio), the
// upstream streaming thread (Receive, EndOfStream, flushes), the output's
// thread (Pull), any thread (statistics, position, the playout, the clock).
// Each pull that carries sound is kept as a TPullRecord (under the timing
// lock) with the output's queued PCM and delay, so that GetPlayout can say
// which stream time the listener hears now; pause, stop and flushes forget
// it.
// Locks, in order: FLock (filter) -> the output's device lock -> the timing
// lock (FTiming, which also guards the ring and everything marked below)
// -> the clock's lock. FOutput is touched only on the graph thread with
// FLock held, and never with the timing lock held: pausing or closing an
// output waits for a pull in flight, which needs the timing lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "platform/dshow/audio_sink.h"
#include "platform/dshow/playback_statistics.h"
#include "platform/render/audio_clock.h"
#include "platform/render/audio_output.h"
#include "platform/render/pcm_mix.h"
#include "platform/render/pcm_ring_buffer.h"
#include "platform/render/playout_point.h"
#include "platform/render/renderer_base.h"

class TAudioRenderer final : public TRendererBase,
                             public IBasicAudio,
                             public IAudioRendererStatistics,
                             public IAudioRendererControl,
                             public IAudioPlayout {
 public:
  // Samples that start within this of the ring's end are appended as they
  // are (time stamps jitter); further off, silence or trimming.
  static constexpr REFERENCE_TIME kGapTolerance = 30 * MILLISECONDS;
  // The ring holds this much audio.
  static constexpr REFERENCE_TIME kRingDuration = 500 * MILLISECONDS;

  TAudioRenderer();
  // factory: how outputs are opened (null output: the silent one);
  // systemTime: the time base of the renderer's clock.
  explicit TAudioRenderer(TAudioOutputFactory factory, TAudioClock::TTimeSource systemTime = MonotonicTime);
  ~TAudioRenderer() override;

  FLUVORA_DECLARE_IUNKNOWN
  // Adds IBasicAudio, IAudioRendererStatistics, IAudioRendererControl, IAudioPlayout, and
  // IReferenceClock, which
  // is answered with the renderer's clock object (a separate identity).
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // IBasicAudio: E_INVALIDARG outside -10000..0 / -10000..10000.
  HRESULT put_Volume(LONG volume) override;
  HRESULT get_Volume(LONG* volume) override;
  HRESULT put_Balance(LONG balance) override;
  HRESULT get_Balance(LONG* balance) override;

  // IAudioRendererStatistics
  HRESULT GetStatistics(LONGLONG* samplesReceived, LONGLONG* framesPlayed, LONGLONG* bytesPlayed) override;
  HRESULT IsSilent() override;

  // IAudioRendererControl: the sink is called from Pull, under the timing lock.
  HRESULT SetStartSink(IAudioStartSink* sink) override;
  // IAudioPlayout: from the latest pull (platform/render/playout_point.h).
  HRESULT GetPlayout(REFERENCE_TIME* streamTime, REFERENCE_TIME* at) override;

  TAudioClock* Clock() const { return FClock.Get(); }

 protected:
  HRESULT CheckInputType(const AM_MEDIA_TYPE& mt) override;
  HRESULT SetInputType(const AM_MEDIA_TYPE& mt) override;
  void ClearInputType() override;
  HRESULT RenderSample(IMediaSample* sample) override;
  bool WaitForEnd(TRenderTiming::TLock& lock, std::uint64_t gen) REQUIRES(FTiming.Mutex()) override;
  void OnBeginFlush() override;
  HRESULT OnActivating() override;
  void OnPaused(FILTER_STATE previous) override;
  void OnRunning() override;
  void OnStopped() override;
  void OnClockChanged(IReferenceClock* clock) override;
  // Ready once sound of the new stretch is in the ring (or there is nothing
  // to wait for: no format, no clock); the lead is the output's start
  // delay, so that the first frame is not already late when the output
  // first pulls after Run.
  bool ReadyToRun(const TRenderTiming::TLock& lock) const override REQUIRES(FTiming.Mutex());
  REFERENCE_TIME StartLead(const TRenderTiming::TLock& lock) const override REQUIRES(FTiming.Mutex());

 private:
  static bool ParseFormat(const AM_MEDIA_TYPE& mt, TAudioFormat* format);

  // The output's pull (output thread).
  void Pull(std::uint8_t* out, std::size_t bytes);
  // Appends frames (null data: silence), waiting for room. False when
  // aborted.
  bool WriteFrames(TRenderTiming::TLock& lock, std::uint64_t gen, const std::uint8_t* data, std::size_t frames)
      REQUIRES(FTiming.Mutex());
  // Empties the ring and forgets where the stream was.
  void ResetStream(const TRenderTiming::TLock& lock) REQUIRES(FTiming.Mutex());
  // Stream time of the frame `frames` into the run since the reset.
  REFERENCE_TIME TimeAt(std::uint64_t frames) const REQUIRES(FTiming.Mutex());
  std::size_t FramesFor(REFERENCE_TIME duration) const REQUIRES(FTiming.Mutex());
  // How many of `frames` frames from stream time `start` begin before 0.
  std::size_t FramesBeforeZero(REFERENCE_TIME start, std::size_t frames) const REQUIRES(FTiming.Mutex());

  const TAudioOutputFactory FFactory;
  const TAudioClock::TTimeSource FSystemTime;  // the clock's time base, for the playout
  const TComPtr<TAudioClock> FClock;

  // Guarded by the timing lock (FTiming.Mutex()):
  TAudioFormat FFormat GUARDED_BY(FTiming.Mutex());        // Rate 0 while unconnected
  TPcmRingBuffer FRing GUARDED_BY(FTiming.Mutex());
  bool FHasBase GUARDED_BY(FTiming.Mutex()) = false;       // FBaseTime is known
  REFERENCE_TIME FBaseTime GUARDED_BY(FTiming.Mutex()) = 0;     // stream time of the first frame since the reset
  std::uint64_t FFramesWritten GUARDED_BY(FTiming.Mutex()) = 0; // frames put in the ring since the reset (silence included)
  std::uint64_t FFramesTaken GUARDED_BY(FTiming.Mutex()) = 0;   // frames taken out (played or dropped late)
  bool FStarted GUARDED_BY(FTiming.Mutex()) = false;       // the output is playing the ring continuously
  bool FOwnClock GUARDED_BY(FTiming.Mutex()) = false;      // the graph clock is FClock
  REFERENCE_TIME FLatency GUARDED_BY(FTiming.Mutex()) = 0; // of the open output: its queued PCM and its delay
  std::size_t FQueuedBytes GUARDED_BY(FTiming.Mutex()) = 0;
  REFERENCE_TIME FDeviceLatency GUARDED_BY(FTiming.Mutex()) = 0;
  // The latest pull that carried sound; none while nothing is heard
  // (stopped, paused, flushed, not yet started).
  std::optional<TPullRecord> FLastPull GUARDED_BY(FTiming.Mutex());
  REFERENCE_TIME FStartDelay GUARDED_BY(FTiming.Mutex()) = 0; // of the open output
  LONG FVolume GUARDED_BY(FTiming.Mutex()) = kVolumeFull;
  LONG FBalance GUARDED_BY(FTiming.Mutex()) = 0;
  TChannelGains FGains GUARDED_BY(FTiming.Mutex());
  IAudioStartSink* FStartSink GUARDED_BY(FTiming.Mutex()) = nullptr;

  std::atomic<LONGLONG> FSamplesReceived{0};
  std::atomic<LONGLONG> FFramesPlayed{0};
  std::atomic<LONGLONG> FBytesPlayed{0};
  std::atomic<bool> FSilent{false};

  // Graph thread, FLock held; declared last so that it is closed first.
  std::unique_ptr<TAudioOutput> FOutput;
};
