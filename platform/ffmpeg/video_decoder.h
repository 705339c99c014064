// TFFmpegVideoDecoder: decodes a parser's video packets with libavcodec and
// delivers RGB32 pictures (VIDEOINFOHEADER2, rows top-down, stride width * 4)
// at the size the stream starts with, one sample per frame, with the
// display aspect ratio from the stream's sample aspect ratio.
//
// Threads and locks: those of TFFmpegDecoderBase; FPending, FConverter and
// FNextTime are guarded by its streaming lock, FAvgTimePerFrame is written
// while the output connects (filter lock) and read under the streaming lock.
#pragma once

#include <deque>
#include <memory>

#include "platform/ffmpeg/decoder_base.h"
#include "platform/ffmpeg/decoder_rgb_converter.h"

// {BC3C8523-C3C9-4096-89AA-D2EAD151337D}
inline constexpr GUID CLSID_FFmpegVideoDecoder = {
    0xBC3C8523, 0xC3C9, 0x4096, {0x89, 0xAA, 0xD2, 0xEA, 0xD1, 0x51, 0x33, 0x7D}};

class TFFmpegVideoDecoder final : public TFFmpegDecoderBase {
 public:
  TFFmpegVideoDecoder();
  ~TFFmpegVideoDecoder() override;

 protected:
  HRESULT MakeOutputType(const TFFmpegCodec& codec, const TFFmpegCodecFormat& format, TMediaType* out) override;
  void ChooseBuffers(const AM_MEDIA_TYPE& outType, ALLOCATOR_PROPERTIES* props) override;
  void OutputConnected(const AM_MEDIA_TYPE& outType) override;
  void OutputDisconnected() override;
  void QueueFrames(std::vector<TAVFramePtr>& frames) override;
  bool HasPendingOutput() const override { return !FPending.empty(); }
  HRESULT FillSample(IMediaSample* sample) override;
  void ResetOutput() override;

 private:
  std::deque<TAVFramePtr> FPending;
  std::unique_ptr<TRgbFrameConverter> FConverter;  // null while the output is not connected
  REFERENCE_TIME FAvgTimePerFrame = 0;             // 0 when the stream names no frame rate
  // Where the next frame starts when libavcodec knows no time for it.
  REFERENCE_TIME FNextTime = 0;
};
