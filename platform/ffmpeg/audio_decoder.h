// TFFmpegAudioDecoder: decodes a parser's audio packets with libavcodec and
// delivers signed 16-bit interleaved PCM (WAVEFORMATEX) at the stream's
// rate with one or two channels (wider layouts are mixed down to stereo).
// A decoded frame larger than an output buffer goes out in several
// samples; sample times follow the frame's time and the sample count.
//
// Threads and locks: those of TFFmpegDecoderBase; FPending, FConverter and
// FNextTime are guarded by its streaming lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "platform/ffmpeg/decoder_base.h"
#include "platform/ffmpeg/decoder_pcm_converter.h"

// {085956F5-4673-4A40-8DCB-708B3D919E8D}
inline constexpr GUID CLSID_FFmpegAudioDecoder = {
    0x085956F5, 0x4673, 0x4A40, {0x8D, 0xCB, 0x70, 0x8B, 0x3D, 0x91, 0x9E, 0x8D}};

class TFFmpegAudioDecoder final : public TFFmpegDecoderBase {
 public:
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

 private:
  // The PCM of one decoded frame, sent from Offset on.
  struct TBlock {
    std::vector<std::uint8_t> Data;
    std::size_t Offset = 0;
    REFERENCE_TIME Start = 0;  // time of Data[0]
  };
  // Appends a block with converted samples, starting at start.
  void QueueBlock(std::vector<std::uint8_t> data, int samples, REFERENCE_TIME start);
  REFERENCE_TIME SamplesToTime(std::int64_t samples) const;

  std::deque<TBlock> FPending;
  std::unique_ptr<TPcmFrameConverter> FConverter;  // null while the output is not connected
  // Where the next frame starts when libavcodec knows no time for it.
  REFERENCE_TIME FNextTime = 0;
};
