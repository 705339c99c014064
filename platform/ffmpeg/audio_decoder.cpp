/*
 * Turns decoded audio frames into timed 16-bit PCM samples. QueueFrames converts each frame and
 * QueueBlock appends the result to FPending, by way of FTempo when the segment is stretched;
 * FillSample then copies the front block out, in pieces if need be. FConverter, made when the
 * output connects, fixes the sample rate and block size that the time sums rest on, so queueing
 * and filling need it. At the end of the stream the converter is emptied first, then the tempo
 * filters, since the one feeds the other.
 */
#include "platform/ffmpeg/audio_decoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "platform/dshow/errors.h"

TFFmpegAudioDecoder::TFFmpegAudioDecoder()
    : TFFmpegDecoderBase(L"FFmpeg audio decoder", CLSID_FFmpegAudioDecoder, MEDIATYPE_Audio) {}

TFFmpegAudioDecoder::~TFFmpegAudioDecoder() = default;

HRESULT TFFmpegAudioDecoder::MakeOutputTypes(const TFFmpegCodec& codec, const TFFmpegCodecFormat& format,
                                             std::vector<TMediaType>* out) {
  // The codec context's rate and channel count win over those of the format block, which fill in
  // only where the context has none. A 48 kHz source with six channels gives 2 channels, a block
  // of 4 bytes and 192000 bytes a second.
  const AVCodecContext* context = codec.Context();
  const int rate = context->sample_rate > 0 ? context->sample_rate : format.SampleRate;
  const int sourceChannels = context->ch_layout.nb_channels > 0 ? context->ch_layout.nb_channels : format.Channels;
  if (rate <= 0 || sourceChannels <= 0) return VFW_E_TYPE_NOT_ACCEPTED;
  const int channels = TPcmFrameConverter::OutputChannels(sourceChannels);

  WAVEFORMATEX wfx{};
  wfx.wFormatTag = WAVE_FORMAT_PCM;
  wfx.nChannels = static_cast<std::uint16_t>(channels);
  wfx.nSamplesPerSec = static_cast<DWORD>(rate);
  wfx.wBitsPerSample = 16;
  wfx.nBlockAlign = static_cast<std::uint16_t>(channels * 2);
  wfx.nAvgBytesPerSec = wfx.nSamplesPerSec * wfx.nBlockAlign;
  wfx.cbSize = 0;

  TMediaType mt;
  mt.majortype = MEDIATYPE_Audio;
  mt.subtype = MEDIASUBTYPE_PCM;
  mt.bFixedSizeSamples = TRUE;
  mt.bTemporalCompression = FALSE;
  mt.lSampleSize = wfx.nBlockAlign;
  if (!mt.SetFormat(FORMAT_WaveFormatEx, &wfx, sizeof(wfx))) return E_OUTOFMEMORY;
  out->clear();
  out->push_back(std::move(mt));
  return S_OK;
}

void TFFmpegAudioDecoder::ChooseBuffers(const AM_MEDIA_TYPE& outType, ALLOCATOR_PROPERTIES* props) {
  // A tenth of a second a buffer, and enough of them for the renderer to
  // queue ahead of the clock.
  constexpr LONG kMinBuffers = 8;
  const auto* wfx = reinterpret_cast<const WAVEFORMATEX*>(outType.pbFormat);
  // A missing or short format block, or a zero nBlockAlign, counts as 4 bytes a frame, so the
  // remainder below never divides by zero.
  const LONG blockAlign = wfx && outType.cbFormat >= sizeof(WAVEFORMATEX) && wfx->nBlockAlign ? wfx->nBlockAlign : 4;
  const LONG rate = wfx && outType.cbFormat >= sizeof(WAVEFORMATEX) ? static_cast<LONG>(wfx->nSamplesPerSec) : 48000;
  // At 48 kHz stereo this is 4800 * 4 = 19200 bytes. It is a multiple of blockAlign, so rounding
  // cbBuffer down to whole frames cannot take it below this size.
  const LONG tenth = std::max<LONG>(rate / 10, 256) * blockAlign;
  if (props->cbBuffer < tenth) props->cbBuffer = tenth;
  props->cbBuffer -= props->cbBuffer % blockAlign;
  if (props->cBuffers < kMinBuffers) props->cBuffers = kMinBuffers;
  if (props->cbAlign < 1) props->cbAlign = 1;
}

void TFFmpegAudioDecoder::OutputConnected(const AM_MEDIA_TYPE& outType) {
  if (outType.cbFormat < sizeof(WAVEFORMATEX) || !outType.pbFormat) return;
  const auto* wfx = reinterpret_cast<const WAVEFORMATEX*>(outType.pbFormat);
  FConverter = std::make_unique<TPcmFrameConverter>(static_cast<int>(wfx->nSamplesPerSec), wfx->nChannels);
}

void TFFmpegAudioDecoder::OutputDisconnected() { FConverter.reset(); }

REFERENCE_TIME TFFmpegAudioDecoder::SamplesToTime(std::int64_t samples) const {
  return av_rescale(samples, UNITS, FConverter->SampleRate());
}

REFERENCE_TIME TFFmpegAudioDecoder::SpanOf(std::int64_t samples, double rate) const {
  // Rate 1 stays in integers; other rates go through double: 480 frames at 48 kHz and rate 2 span
  // 200000 units, 20 ms of media.
  if (rate == 1.0) return SamplesToTime(samples);
  return std::llround(static_cast<double>(samples) * rate * UNITS / FConverter->SampleRate());
}

void TFFmpegAudioDecoder::QueueBlock(std::vector<std::uint8_t> data, int samples, REFERENCE_TIME start) {
  // Counted in unstretched frames, since FNextTime stands in for an input time.
  FNextTime = start + SamplesToTime(samples);
  if (FTempo) {
    // A jump in the input's times (a gap in the stream): what the filters
    // hold goes out at the old reckoning, and the output is counted from
    // the new time on, so the sound never drifts from its times.
    if (FTempoAnchored && samples > 0 &&
        std::llabs(start - (FTempoStart + SamplesToTime(FTempoIn))) > kTempoGapTolerance) {
      // Must run before the anchor moves, because QueueStretched stamps by the old FTempoStart and
      // FTempoOut. With 48000 frames fed at 48 kHz from time 0, a block at 1.02 s carries on and
      // one at 1.04 s comes here.
      std::vector<std::uint8_t> rest;
      const int made = FTempo->Drain(rest);
      if (made < 0) CountDamaged();
      QueueStretched(std::move(rest), made);
      FTempoAnchored = false;
    }
    if (!FTempoAnchored && samples > 0) {
      FTempoStart = start;
      FTempoAnchored = true;
      FTempoIn = 0;
      FTempoOut = 0;
    }
    FTempoIn += samples > 0 ? samples : 0;
    std::vector<std::uint8_t> stretched;
    const int made = samples > 0 ? FTempo->Push(data.data(), samples, stretched) : 0;
    if (made < 0) {
      CountDamaged();
      return;
    }
    QueueStretched(std::move(stretched), made);
    return;
  }
  if (samples <= 0) return;
  TBlock block;
  block.Data = std::move(data);
  block.Start = start;
  FPending.push_back(std::move(block));
}

void TFFmpegAudioDecoder::QueueStretched(std::vector<std::uint8_t> data, int samples) {
  if (samples <= 0) return;
  TBlock block;
  block.Data = std::move(data);
  // After 4800 frames out at 48 kHz and rate 2, the next block starts 200 ms plus the 21.3 ms lead
  // after FTempoStart.
  block.Start = FTempoStart + FTempo->Lead() + SpanOf(FTempoOut, FRate);
  // Kept per block, because StartSegment can change FRate while blocks still wait in FPending.
  block.Rate = FRate;
  FTempoOut += samples;
  FPending.push_back(std::move(block));
}

void TFFmpegAudioDecoder::QueueFrames(std::vector<TAVFramePtr>& frames) {
  for (TAVFramePtr& frame : frames) {
    if (!FConverter) {
      CountDamaged();
      continue;
    }
    std::vector<std::uint8_t> pcm;
    const int samples = FConverter->Convert(*frame, pcm);
    if (samples < 0) {
      CountDamaged();
      continue;
    }
    const REFERENCE_TIME start =
        frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : FNextTime;
    QueueBlock(std::move(pcm), samples, start);
  }
  frames.clear();
}

void TFFmpegAudioDecoder::QueueEndOfStream() {
  if (!FConverter) return;
  std::vector<std::uint8_t> pcm;
  const int samples = FConverter->Drain(pcm);
  QueueBlock(std::move(pcm), samples, FNextTime);
  if (FTempo) {
    std::vector<std::uint8_t> rest;
    const int made = FTempo->Drain(rest);
    if (made < 0) CountDamaged();
    QueueStretched(std::move(rest), made);
  }
}

HRESULT TFFmpegAudioDecoder::FillSample(IMediaSample* sample) {
  TBlock& block = FPending.front();
  const std::size_t blockAlign = static_cast<std::size_t>(FConverter->BlockAlign());
  BYTE* buffer = nullptr;
  const LONG size = sample->GetSize();
  // Rounded down to whole frames, so that no sample ends inside one; a buffer too small for a
  // single frame costs the whole block.
  const std::size_t capacity = size > 0 ? static_cast<std::size_t>(size) - static_cast<std::size_t>(size) % blockAlign : 0;
  if (FAILED(sample->GetPointer(&buffer)) || capacity == 0) {
    FPending.pop_front();
    CountDamaged();
    return S_FALSE;
  }
  const std::size_t bytes = std::min(capacity, block.Data.size() - block.Offset);
  std::memcpy(buffer, block.Data.data() + block.Offset, bytes);
  // Times from sample positions, so that pieces of one frame meet exactly.
  const auto first = static_cast<std::int64_t>(block.Offset / blockAlign);
  const auto last = static_cast<std::int64_t>((block.Offset + bytes) / blockAlign);
  // A block of 10000 frames at 48 kHz and rate 1, with room for 4800 a sample, goes out as 0 to
  // 100 ms, 100 to 200 ms and 200 to 208.3 ms.
  REFERENCE_TIME start = block.Start + SpanOf(first, block.Rate);
  REFERENCE_TIME stop = block.Start + SpanOf(last, block.Rate);
  sample->SetActualDataLength(static_cast<LONG>(bytes));
  sample->SetTime(&start, &stop);
  block.Offset += bytes;
  if (block.Offset >= block.Data.size()) FPending.pop_front();
  return S_OK;
}

void TFFmpegAudioDecoder::ResetOutput() {
  FPending.clear();
  if (FConverter) FConverter->Reset();
  FNextTime = 0;
  if (FTempo && !FTempo->Reset()) FTempo.reset();
  FTempoAnchored = false;
}

void TFFmpegAudioDecoder::StartSegment(double rate) {
  FTempoAnchored = false;
  // At an unchanged rate the filters are only emptied. A null FTempo at a rate other than 1, as a
  // failed rebuild in ResetOutput leaves it, falls through to a new attempt.
  if (FRate == rate && (FTempo || rate == 1.0)) {
    if (FTempo && !FTempo->Reset()) FTempo.reset();
    return;
  }
  FRate = rate;
  FTempo.reset();
  if (rate == 1.0 || !FConverter) return;
  FTempo = TAudioTempo::Create(FConverter->SampleRate(), FConverter->Channels(), rate);
  if (!FTempo) CountDamaged();
}
