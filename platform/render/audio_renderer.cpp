/*
 * Turns timed 16-bit PCM samples into a continuous run of frames and hands it out, mixed and on
 * time, to an output that pulls from another thread. RenderSample trims or pads each sample so
 * that a frame's place in the run gives its stream time, then WriteFrames puts it in the ring;
 * Pull takes frames out, matches the first one to the graph clock and may then correct the
 * renderer's own clock. The ring, the frame counters and the output's delays are shared under the
 * timing lock, and each side wakes the other through FTiming. OnActivating must open the output
 * before OnRunning can start it.
 */
#include "platform/render/audio_renderer.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

TAudioRenderer::TAudioRenderer() : TAudioRenderer(OpenAudioOutput) {}

// systemTime is copied into FSystemTime before it is moved into the clock. This relies on
// FSystemTime being declared ahead of FClock; swapping the members would copy a moved-from
// function.
TAudioRenderer::TAudioRenderer(TAudioOutputFactory factory, TAudioClock::TTimeSource systemTime)
    : TRendererBase(L"audio renderer", CLSID_DSoundRender, L"Audio Input pin"),
      FFactory(std::move(factory)),
      FSystemTime(systemTime),
      FClock(ComPtrFrom(new TAudioClock(std::move(systemTime)))) {}

TAudioRenderer::~TAudioRenderer() {
  FOutput.reset();  // no pull may run into a half-destroyed renderer
}

HRESULT TAudioRenderer::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (IsEqualGUID(riid, IID_IBasicAudio)) return GetInterface(static_cast<IBasicAudio*>(this), ppv);
  if (IsEqualGUID(riid, IID_IAudioRendererStatistics))
    return GetInterface(static_cast<IAudioRendererStatistics*>(this), ppv);
  if (IsEqualGUID(riid, IID_IAudioRendererControl))
    return GetInterface(static_cast<IAudioRendererControl*>(this), ppv);
  if (IsEqualGUID(riid, IID_IAudioPlayout)) return GetInterface(static_cast<IAudioPlayout*>(this), ppv);
  if (IsEqualGUID(riid, IID_IReferenceClock)) return GetInterface(static_cast<IReferenceClock*>(FClock.Get()), ppv);
  return TRendererBase::NonDelegatingQueryInterface(riid, ppv);
}

// Format ---------------------------------------------------------------------

bool TAudioRenderer::ParseFormat(const AM_MEDIA_TYPE& mt, TAudioFormat* format) {
  if (!IsEqualGUID(mt.majortype, MEDIATYPE_Audio) || !IsEqualGUID(mt.subtype, MEDIASUBTYPE_PCM)) return false;
  // The size check stops short of cbSize: a plain PCM block may omit it.
  if (!IsEqualGUID(mt.formattype, FORMAT_WaveFormatEx) || !mt.pbFormat ||
      mt.cbFormat < offsetof(WAVEFORMATEX, cbSize))
    return false;
  WAVEFORMATEX wfx;
  // A block without cbSize leaves that field of wfx unset, so nothing below may read it.
  std::memcpy(&wfx, mt.pbFormat, std::min<std::size_t>(mt.cbFormat, sizeof wfx));
  if (wfx.wFormatTag != WAVE_FORMAT_PCM || wfx.wBitsPerSample != 16) return false;
  // The block alignment must equal channels * 2 because TAudioFormat::BytesPerFrame assumes it
  // wherever bytes and frames are converted.
  if (wfx.nChannels < 1 || wfx.nChannels > kMaxPcmChannels || wfx.nBlockAlign != wfx.nChannels * 2) return false;
  if (wfx.nSamplesPerSec < 1000 || wfx.nSamplesPerSec > 384000) return false;
  if (format) *format = {static_cast<int>(wfx.nSamplesPerSec), wfx.nChannels};
  return true;
}

HRESULT TAudioRenderer::CheckInputType(const AM_MEDIA_TYPE& mt) {
  return ParseFormat(mt, nullptr) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT TAudioRenderer::SetInputType(const AM_MEDIA_TYPE& mt) {
  TAudioFormat format;
  if (!ParseFormat(mt, &format)) return VFW_E_TYPE_NOT_ACCEPTED;
  TRenderTiming::TLock lock(FTiming.Mutex());
  // Setting the same format again leaves the ring and the stream position alone, so it is harmless
  // while playing.
  if (FFormat.Rate == format.Rate && FFormat.Channels == format.Channels) return S_OK;
  // The output was opened for the old format: change only while stopped.
  if (FFormat.Rate != 0 && FTiming.State(lock) != State_Stopped) return VFW_E_TYPE_NOT_ACCEPTED;
  FFormat = format;
  // FFormat must be set first, since FramesFor uses its rate. At 48000 Hz stereo, 500 ms is 24000
  // frames of 4 bytes, so 96000 bytes.
  FRing.Resize(FramesFor(kRingDuration) * static_cast<std::size_t>(format.BytesPerFrame()));
  ResetStream(lock);
  FGains = GainsFor(FVolume, FBalance, FFormat.Channels);
  return S_OK;
}

void TAudioRenderer::ClearInputType() {
  TRenderTiming::TLock lock(FTiming.Mutex());
  // Rate 0 marks the renderer as unconnected: RenderSample then refuses data and Pull returns
  // silence before anything divides by the rate.
  FFormat = {};
  FRing.Resize(0);
  ResetStream(lock);
}

// Works from the total frame count instead of adding up durations, so rounding never accumulates.
// With base 0 at 48000 Hz, frame 480 is at 480 * 10000000 / 48000 = 100000, which is 10 ms. The
// rate must not be 0.
REFERENCE_TIME TAudioRenderer::TimeAt(std::uint64_t frames) const {
  return FBaseTime + static_cast<REFERENCE_TIME>(frames) * UNITS / FFormat.Rate;
}

std::size_t TAudioRenderer::FramesFor(REFERENCE_TIME duration) const {
  // Rounds down to whole frames; a negative duration gives 0 rather than wrapping to a huge
  // unsigned count.
  return duration <= 0 ? 0 : static_cast<std::size_t>(duration * FFormat.Rate / UNITS);
}

std::size_t TAudioRenderer::FramesBeforeZero(REFERENCE_TIME start, std::size_t frames) const {
  if (start >= 0) return 0;
  const REFERENCE_TIME length = static_cast<REFERENCE_TIME>(frames) * UNITS / FFormat.Rate;
  // Written so that no start, however far below 0, overflows; past this
  // test -start * rate is bounded by frames * UNITS.
  if (-(start + 1) >= length) return frames;
  // Rounds up, so a frame that begins even slightly before 0 counts as early. At 48000 Hz a start
  // of -100000 gives exactly 480 frames, and -100001 gives 481.
  const REFERENCE_TIME early = (-start * FFormat.Rate + UNITS - 1) / UNITS;
  return std::min(frames, static_cast<std::size_t>(early));
}

// The ring and the counters must be cleared together: TimeAt(FFramesTaken) has to name the ring's
// first frame and TimeAt(FFramesWritten) its end. Clearing FHasBase lets the next sample set a new
// base. Waiters are not woken here; OnBeginFlush and OnStopped do that.
void TAudioRenderer::ResetStream(const TRenderTiming::TLock& lock) {
  FRing.Clear();
  FHasBase = false;
  FBaseTime = 0;
  FFramesWritten = 0;
  FFramesTaken = 0;
  FStarted = false;
  FLastPull.reset();
  (void)lock;
}

// Streaming ----------------------------------------------------------------

bool TAudioRenderer::WriteFrames(TRenderTiming::TLock& lock, std::uint64_t gen, const std::uint8_t* data,
                                 std::size_t frames) {
  const std::size_t frameBytes = static_cast<std::size_t>(FFormat.BytesPerFrame());
  while (frames > 0) {
    // Checked again on each pass, because a flush or stop may have happened while waiting for
    // room. Frames already written by then are not taken back here.
    if (FTiming.Aborted(lock, gen)) return false;
    const std::size_t room = FRing.Free() / frameBytes;
    if (room == 0) {
      if (!FTiming.WaitForChange(lock, gen)) return false;
      continue;
    }
    const std::size_t n = std::min(room, frames);
    FRing.Write(data, n * frameBytes);
    if (data) data += n * frameBytes;
    frames -= n;
    FFramesWritten += n;
  }
  return true;
}

HRESULT TAudioRenderer::RenderSample(IMediaSample* sample) {
  BYTE* data = nullptr;
  if (HRESULT hr = sample->GetPointer(&data); FAILED(hr)) return hr;
  const LONG actual = sample->GetActualDataLength();
  REFERENCE_TIME start = 0, stop = 0;
  const bool timed = SUCCEEDED(sample->GetTime(&start, &stop));
  // Counted before the checks below, so samples they reject are included.
  FSamplesReceived.fetch_add(1);

  TRenderTiming::TLock lock(FTiming.Mutex());
  if (FTiming.EndOfStream(lock)) return VFW_E_SAMPLE_REJECTED_EOS;
  // Taken under the lock before any wait, so that later waits can tell whether the stream they
  // belong to has been given up.
  const std::uint64_t gen = FTiming.Generation(lock);
  if (FFormat.Rate == 0) return VFW_E_NOT_CONNECTED;
  const std::size_t frameBytes = static_cast<std::size_t>(FFormat.BytesPerFrame());
  // Bytes after the last whole frame are ignored.
  std::size_t frames = actual > 0 ? static_cast<std::size_t>(actual) / frameBytes : 0;
  // From here on the sample's start is stream time: its media time at the
  // segment's rate (the PCM itself was stretched upstream to match).
  if (timed) start = FTiming.StreamTimeOf(lock, start);

  if (timed && start < 0) {
    // The run-up from the key frame before a seek target: the segment's
    // sound starts at 0, clock or not.
    const std::size_t early = FramesBeforeZero(start, frames);
    // A sample that is early as a whole sets no base, so the first one kept decides where the run
    // begins.
    if (early == frames) return S_OK;
    data += early * frameBytes;
    frames -= early;
    start += static_cast<REFERENCE_TIME>(early) * UNITS / FFormat.Rate;  // >= 0: early was rounded up
  }

  if (!FTiming.HasClock(lock)) {
    // No clock: as fast as the stream comes, once running.
    while (FTiming.State(lock) == State_Paused)
      if (!FTiming.WaitForChange(lock, gen)) return S_FALSE;
    if (FTiming.Aborted(lock, gen)) return S_FALSE;
    // Without a clock nothing enters the ring; the frames are only counted as played, at the pace
    // they arrive.
    FFramesPlayed.fetch_add(static_cast<LONGLONG>(frames));
    FBytesPlayed.fetch_add(static_cast<LONGLONG>(frames * frameBytes));
    if (timed) SetPresentedTime(FTiming.MediaTimeOf(lock, start));
    return S_OK;
  }

  const bool first = !FHasBase;
  if (first) {
    FBaseTime = timed ? start : 0;
    FHasBase = true;
  } else if (timed) {
    // Measured against the ring's end, so small offsets that were let through still add up and are
    // corrected once past the tolerance. At 48000 Hz with the end at 10000000, a sample at
    // 10200000 (20 ms off) is appended as is, one at 10500000 gets 2400 frames of silence first,
    // and one at 9500000 loses its first 2400 frames.
    const REFERENCE_TIME gap = start - TimeAt(FFramesWritten);
    if (gap > kGapTolerance) {
      if (!WriteFrames(lock, gen, nullptr, FramesFor(gap))) return S_FALSE;
    } else if (gap < -kGapTolerance) {
      // A sample lying wholly before the ring's end shrinks to 0 frames and still succeeds.
      const std::size_t overlap = std::min(frames, FramesFor(-gap));
      data += overlap * frameBytes;
      frames -= overlap;
    }
  }
  if (!WriteFrames(lock, gen, data, frames)) return S_FALSE;
  if (first) FTiming.NotifyAll(lock);  // ready to run now (ReadyToRun)
  return S_OK;
}

bool TAudioRenderer::ReadyToRun(const TRenderTiming::TLock& lock) const {
  return FHasBase || FFormat.Rate == 0 || !FTiming.HasClock(lock);
}

REFERENCE_TIME TAudioRenderer::StartLead(const TRenderTiming::TLock&) const { return FStartDelay; }

bool TAudioRenderer::WaitForEnd(TRenderTiming::TLock& lock, std::uint64_t gen) {
  for (;;) {
    if (FTiming.Aborted(lock, gen)) return false;
    // While paused the end is not reported even if the ring is empty. With a clock, the
    // notification that ends Pull brings this loop back to look at the ring.
    if (FTiming.State(lock) == State_Running && (!FTiming.HasClock(lock) || FRing.Empty())) return true;
    if (!FTiming.WaitForChange(lock, gen)) return false;
  }
}

void TAudioRenderer::OnBeginFlush() {
  TRenderTiming::TLock lock(FTiming.Mutex());
  ResetStream(lock);
  FTiming.NotifyAll(lock);
}

// The output's side ---------------------------------------------------------

void TAudioRenderer::Pull(std::uint8_t* out, std::size_t bytes) {
  // Silence is the default, so the early returns and a short read below leave no stale bytes in
  // the buffer.
  std::memset(out, 0, bytes);
  TRenderTiming::TLock lock(FTiming.Mutex());
  REFERENCE_TIME now = 0;
  if (FTiming.State(lock) != State_Running || FFormat.Rate == 0 || !FTiming.ClockTime(lock, &now)) {
    FStarted = false;
    FLastPull.reset();
    return;
  }
  // Read next to the clock time, from the same source GetPlayout later passes to HeardAt, so the
  // two can be compared.
  const REFERENCE_TIME pulledAt = FSystemTime();
  const std::size_t frameBytes = static_cast<std::size_t>(FFormat.BytesPerFrame());
  const std::size_t wanted = bytes / frameBytes;
  const REFERENCE_TIME start = FTiming.StartTime(lock);
  std::size_t lead = 0;  // frames of silence before the ring's first frame
  const bool resuming = !FStarted;
  if (resuming) {
    if (FRing.Empty()) return;
    // Example at 48000 Hz with a latency of 40 ms: a first frame due 55 ms from now is 15 ms early
    // and gets 720 frames of silence in front; one due 25 ms from now is 15 ms late, so 720 frames
    // are dropped.
    const REFERENCE_TIME due = start + TimeAt(FFramesTaken);  // when the first frame should be heard
    const REFERENCE_TIME heard = now + FLatency;              // when this buffer's first frame will be
    if (due > heard) {
      lead = FramesFor(due - heard);
      // The sound begins beyond this buffer. FStarted stays false, so the next pull measures
      // again.
      if (lead >= wanted) return;
    } else if (const std::size_t late = FramesFor(heard - due); late > 0) {
      // The ring may hold less than was asked for, so FFramesTaken advances by what was really
      // removed.
      const std::size_t dropped = FRing.Read(nullptr, late * frameBytes) / frameBytes;
      FFramesTaken += dropped;
      // Dropping frames made room, and the early return below would otherwise leave a blocked
      // writer asleep.
      FTiming.NotifyAll(lock);
      if (FRing.Empty()) return;
    }
    FStarted = true;
    // FFramesTaken is already past any dropped frames, so the sink is told of the first frame that
    // will really be heard, and how long from now.
    if (FStartSink)
      FStartSink->SoundStarting(FTiming.MediaTimeOf(lock, TimeAt(FFramesTaken)),
                                FLatency + static_cast<REFERENCE_TIME>(lead) * UNITS / FFormat.Rate);
  }
  // Taken before FFramesTaken moves on, as it is the time of the first frame copied.
  const REFERENCE_TIME first = TimeAt(FFramesTaken);
  std::uint8_t* dst = out + lead * frameBytes;
  const std::size_t got = FRing.Read(dst, (wanted - lead) * frameBytes) / frameBytes;
  FFramesTaken += got;
  // Gains are applied on leaving the ring, so a volume change affects the next pull but not PCM
  // the output already holds.
  MixPcm16(reinterpret_cast<std::int16_t*>(dst), got, FFormat.Channels, FGains);
  FFramesPlayed.fetch_add(static_cast<LONGLONG>(got));
  FBytesPlayed.fetch_add(static_cast<LONGLONG>(got * frameBytes));
  // An empty read keeps the previous record, whose sound may still be playing.
  if (got > 0) {
    SetPresentedTime(FTiming.MediaTimeOf(lock, first));
    FLastPull = TPullRecord{pulledAt, first, lead, got, FQueuedBytes, FDeviceLatency, resuming, FFormat.Rate,
                            FFormat.BytesPerFrame()};
  }
  // Only a full buffer that continues the run corrects the clock; a resuming one was itself placed
  // by that clock. With start 1000000, first 5000000 and latency 400000, the clock should read
  // 5600000.
  if (got < wanted - lead) {
    FStarted = false;  // ran dry: the next data is placed at its own time
  } else if (!resuming && FOwnClock) {
    // This buffer's first frame (stream time `first`) will be heard after
    // the output's latency; that says what the clock should read now.
    FClock->SyncTo(start + first - FLatency);
  }
  // Wakes a writer waiting for room and WaitForEnd waiting for an empty ring.
  FTiming.NotifyAll(lock);
}

// State -----------------------------------------------------------------------

HRESULT TAudioRenderer::OnActivating() {
  TAudioFormat format;
  {
    TRenderTiming::TLock lock(FTiming.Mutex());
    format = FFormat;
  }
  // An output that is already open is kept.
  if (format.Rate == 0 || FOutput) return S_OK;
  auto pull = [this](std::uint8_t* out, std::size_t bytes) { Pull(out, bytes); };
  std::unique_ptr<TAudioOutput> output = FFactory ? FFactory(format, pull) : nullptr;
  if (!output) output = OpenSilentAudioOutput(format, pull);
  FSilent.store(output->IsSilent());
  {
    // Outputs start paused, so these values are in place before the first pull uses them.
    TRenderTiming::TLock lock(FTiming.Mutex());
    FQueuedBytes = output->QueuedBytes();
    FDeviceLatency = output->Latency();
    // At 48000 Hz stereo, 4096 queued bytes are 1024 frames, or 213333 units, to which the
    // device's delay is added.
    FLatency = static_cast<REFERENCE_TIME>(FQueuedBytes / static_cast<std::size_t>(format.BytesPerFrame())) * UNITS /
                   format.Rate +
               FDeviceLatency;
    FStartDelay = output->StartDelay();
  }
  FOutput = std::move(output);
  return S_OK;
}

void TAudioRenderer::OnPaused(FILTER_STATE previous) {
  // Must come before the record is cleared, or a pull still in flight could store a new one
  // afterwards.
  if (previous == State_Running && FOutput) FOutput->SetPlaying(false);
  TRenderTiming::TLock lock(FTiming.Mutex());
  FLastPull.reset();  // the output pulls no more: nothing of ours is heard
}

void TAudioRenderer::OnRunning() {
  {
    TRenderTiming::TLock lock(FTiming.Mutex());
    // Must precede SetPlaying(true): FStarted may still be true from before a pause, and the first
    // pull would then skip the placement.
    FStarted = false;  // place the ring's first frame against the new start time
  }
  if (FOutput) FOutput->SetPlaying(true);
}

void TAudioRenderer::OnStopped() {
  std::unique_ptr<TAudioOutput> output = std::move(FOutput);
  // Ends the pulls before the ring and counters are reset.
  output.reset();  // waits for a pull in flight; none after this
  TRenderTiming::TLock lock(FTiming.Mutex());
  ResetStream(lock);
  FTiming.NotifyAll(lock);
}

void TAudioRenderer::OnClockChanged(IReferenceClock* clock) {
  TRenderTiming::TLock lock(FTiming.Mutex());
  // Pull may steer FClock only while the graph runs on it; with another clock, or none, it is left
  // alone.
  FOwnClock = clock && clock == static_cast<IReferenceClock*>(FClock.Get());
}

// IBasicAudio and statistics ---------------------------------------------------

HRESULT TAudioRenderer::put_Volume(LONG volume) {
  if (volume < kVolumeSilent || volume > kVolumeFull) return E_INVALIDARG;
  TRenderTiming::TLock lock(FTiming.Mutex());
  FVolume = volume;
  // Gains combine volume, balance and channel count, so a change to any of them recomputes the
  // whole set.
  FGains = GainsFor(FVolume, FBalance, FFormat.Channels);
  return S_OK;
}

HRESULT TAudioRenderer::get_Volume(LONG* volume) {
  if (!volume) return E_POINTER;
  TRenderTiming::TLock lock(FTiming.Mutex());
  *volume = FVolume;
  return S_OK;
}

HRESULT TAudioRenderer::put_Balance(LONG balance) {
  if (balance < kBalanceLeft || balance > kBalanceRight) return E_INVALIDARG;
  TRenderTiming::TLock lock(FTiming.Mutex());
  FBalance = balance;
  FGains = GainsFor(FVolume, FBalance, FFormat.Channels);
  return S_OK;
}

HRESULT TAudioRenderer::get_Balance(LONG* balance) {
  if (!balance) return E_POINTER;
  TRenderTiming::TLock lock(FTiming.Mutex());
  *balance = FBalance;
  return S_OK;
}

// Each pointer may be null. The totals run on across flushes and stops, and are read one by one,
// so they may not belong to the same instant.
HRESULT TAudioRenderer::GetStatistics(LONGLONG* samplesReceived, LONGLONG* framesPlayed, LONGLONG* bytesPlayed) {
  if (samplesReceived) *samplesReceived = FSamplesReceived.load();
  if (framesPlayed) *framesPlayed = FFramesPlayed.load();
  if (bytesPlayed) *bytesPlayed = FBytesPlayed.load();
  return S_OK;
}

HRESULT TAudioRenderer::IsSilent() { return FSilent.load() ? S_OK : S_FALSE; }

HRESULT TAudioRenderer::SetStartSink(IAudioStartSink* sink) {
  TRenderTiming::TLock lock(FTiming.Mutex());
  // No reference is taken, so the caller must keep the sink alive until it is replaced or set to
  // null. Since Pull calls it under this lock, the old sink is no longer in use once this returns.
  FStartSink = sink;
  return S_OK;
}

HRESULT TAudioRenderer::GetPlayout(REFERENCE_TIME* streamTime, REFERENCE_TIME* at) {
  if (!streamTime || !at) return E_POINTER;
  std::optional<TPullRecord> record;
  {
    TRenderTiming::TLock lock(FTiming.Mutex());
    // Copied so that the calculation runs without holding up the output's thread.
    record = FLastPull;
  }
  if (!record) return S_FALSE;
  const std::optional<TPlayoutPoint> point = HeardAt(*record, FSystemTime());
  if (!point) return S_FALSE;
  *streamTime = point->StreamTime;
  *at = point->At;
  return S_OK;
}
