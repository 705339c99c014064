// TFFmpegAudioDecoder: decodes a parser's audio packets with libavcodec and
// delivers signed 16-bit interleaved PCM (WAVEFORMATEX) at the stream's
// rate with one or two channels (wider layouts are mixed down to stereo).
// A decoded frame larger than an output buffer goes out in several
// samples; sample times follow the frame's time and the sample count.
//
// A segment at a rate other than 1 (NewSegment) is time-stretched with the
// pitch kept (TAudioTempo): its PCM lasts 1/rate of the media it carries,
// and the sample times stay media times, counted from the first time of
// the segment (or of a gap in the input's times) by the frames put out
// times the rate, so that the renderer,
// which places media time t at stream time t / rate, keeps them gap-free
// and in step with the pictures.
//
// Threads and locks: those of TFFmpegDecoderBase; FPending, FConverter,
// FNextTime and the tempo state are guarded by its streaming lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "platform/ffmpeg/audio_tempo.h"
#include "platform/ffmpeg/decoder_base.h"
#include "platform/ffmpeg/decoder_pcm_converter.h"

// {085956F5-4673-4A40-8DCB-708B3D919E8D}
inline constexpr GUID CLSID_FFmpegAudioDecoder = {
    0x085956F5, 0x4673, 0x4A40, {0x8D, 0xCB, 0x70, 0x8B, 0x3D, 0x91, 0x9E, 0x8D}};

class TFFmpegAudioDecoder final : public TFFmpegDecoderBase {
 public:
  // Input times further than this from where the input so far ends are a
  // gap: the stretched output is counted afresh from there.
  static constexpr REFERENCE_TIME kTempoGapTolerance = 30 * MILLISECONDS;

  TFFmpegAudioDecoder();
  ~TFFmpegAudioDecoder() override;

 protected:
  HRESULT MakeOutputTypes(const TFFmpegCodec& codec, const TFFmpegCodecFormat& format,
                          std::vector<TMediaType>* out) override;
  void ChooseBuffers(const AM_MEDIA_TYPE& outType, ALLOCATOR_PROPERTIES* props) override;
  void OutputConnected(const AM_MEDIA_TYPE& outType) override;
  void OutputDisconnected() override;
  void QueueFrames(std::vector<TAVFramePtr>& frames) override;
  void QueueEndOfStream() override;
  bool HasPendingOutput() const override { return !FPending.empty(); }
  HRESULT FillSample(IMediaSample* sample) override;
  void ResetOutput() override;
  void StartSegment(double rate) override;

 private:
  // The PCM of one decoded frame, sent from Offset on.
  struct TBlock {
    std::vector<std::uint8_t> Data;
    std::size_t Offset = 0;
    REFERENCE_TIME Start = 0;  // time of Data[0]
    double Rate = 1.0;         // media time per frame time (stretched PCM)
  };
  // Appends a block with converted samples, starting at start (through
  // the tempo change when there is one).
  void QueueBlock(std::vector<std::uint8_t> data, int samples, REFERENCE_TIME start);
  // Appends stretched samples at the media time the output has reached.
  void QueueStretched(std::vector<std::uint8_t> data, int samples);
  REFERENCE_TIME SamplesToTime(std::int64_t samples) const;
  // The media time `samples` frames of output at `rate` span.
  REFERENCE_TIME SpanOf(std::int64_t samples, double rate) const;

  std::deque<TBlock> FPending;
  std::unique_ptr<TPcmFrameConverter> FConverter;  // null while the output is not connected
  // Where the next frame starts when libavcodec knows no time for it.
  REFERENCE_TIME FNextTime = 0;
  // Null at rate 1 (and when it could not be made: the sound then plays
  // unstretched, counted as damaged once).
  std::unique_ptr<TAudioTempo> FTempo;
  double FRate = 1.0;
  bool FTempoAnchored = false;       // FTempoStart is known
  REFERENCE_TIME FTempoStart = 0;    // media time of the first input since the segment or a gap
  std::int64_t FTempoIn = 0;         // frames fed in since then
  std::int64_t FTempoOut = 0;        // frames put out since then
};
