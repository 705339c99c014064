// TFFmpegVideoDecoder: decodes a parser's video packets with libavcodec and
// delivers pictures at the size the stream starts with, one sample per
// frame, with the display aspect ratio from the stream's sample aspect
// ratio. It offers the codec's own planar 4:2:0 YUV first (I420), and
// RGB32 after it (rows top-down, converted on libswscale's slice threads);
// see video_format.h for both layouts. A frame already in the connected
// layout and size goes downstream as it is, in a TFrameSample (no copy);
// any other is converted into a buffer of the output's allocator.
//
// Memory bound: a picture of more than kMaxPicturePixels (declared by the
// stream or met while decoding) ends the stream with EC_ERRORABORT and
// FLUVORA_E_PICTURE_TOO_LARGE; libavcodec is told the same bound, so it
// never allocates such a frame.
//
// Threads and locks: those of TFFmpegDecoderBase; FPending, FConverter and
// FNextTime are guarded by its streaming lock, FAvgTimePerFrame is written
// while the output connects (filter lock) and read under the streaming lock.
#pragma once

#include <deque>
#include <memory>

#include "platform/ffmpeg/decoder_base.h"
#include "platform/ffmpeg/decoder_picture_converter.h"

// {BC3C8523-C3C9-4096-89AA-D2EAD151337D}
inline constexpr GUID CLSID_FFmpegVideoDecoder = {
    0xBC3C8523, 0xC3C9, 0x4096, {0x89, 0xAA, 0xD2, 0xEA, 0xD1, 0x51, 0x33, 0x7D}};

class TFFmpegVideoDecoder final : public TFFmpegDecoderBase {
 public:
  TFFmpegVideoDecoder();
  ~TFFmpegVideoDecoder() override;

 protected:
  HRESULT MakeOutputTypes(const TFFmpegCodec& codec, const TFFmpegCodecFormat& format,
                          std::vector<TMediaType>* out) override;
  void ChooseBuffers(const AM_MEDIA_TYPE& outType, ALLOCATOR_PROPERTIES* props) override;
  void OutputConnected(const AM_MEDIA_TYPE& outType) override;
  void OutputDisconnected() override;
  HRESULT CheckCodec(const TFFmpegCodec& codec) override;
  void QueueFrames(std::vector<TAVFramePtr>& frames) override;
  bool HasPendingOutput() const override { return !FPending.empty(); }
  HRESULT FillSample(IMediaSample* sample) override;
  TComPtr<IMediaSample> TakeOwnSample() override;
  void ResetOutput() override;

 private:
  // The next frame's start and stop (100 ns), extrapolated when libavcodec
  // knows no time for it.
  void TakeTimes(const AVFrame& frame, REFERENCE_TIME* start, REFERENCE_TIME* stop);

  std::deque<TAVFramePtr> FPending;
  std::unique_ptr<TPictureConverter> FConverter;  // null while the output is not connected
  REFERENCE_TIME FAvgTimePerFrame = 0;            // 0 when the stream names no frame rate
  std::int64_t FDeclaredPixels = 0;               // the connected picture's
  // Where the next frame starts when libavcodec knows no time for it.
  REFERENCE_TIME FNextTime = 0;
};
