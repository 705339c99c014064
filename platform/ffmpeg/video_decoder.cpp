#include "platform/ffmpeg/video_decoder.h"

#include <algorithm>
#include <cstdlib>

#include "platform/dshow/errors.h"

extern "C" {
#include <libavutil/rational.h>
}

namespace {
// The output needs a concrete size; a picture beyond this would not fit a
// sample's 32-bit length.
constexpr int kMaxDimension = 16384;

REFERENCE_TIME FrameDuration(AVRational frameRate) {
  if (frameRate.num <= 0 || frameRate.den <= 0) return 0;
  return av_rescale(UNITS, frameRate.den, frameRate.num);
}
}  // namespace

TFFmpegVideoDecoder::TFFmpegVideoDecoder()
    : TFFmpegDecoderBase(L"FFmpeg video decoder", CLSID_FFmpegVideoDecoder, MEDIATYPE_Video) {}

TFFmpegVideoDecoder::~TFFmpegVideoDecoder() = default;

HRESULT TFFmpegVideoDecoder::MakeOutputType(const TFFmpegCodec& codec, const TFFmpegCodecFormat& format,
                                            TMediaType* out) {
  const AVCodecContext* context = codec.Context();
  const int width = context->width > 0 ? context->width : format.Width;
  const int height = context->height > 0 ? context->height : format.Height;
  if (width <= 0 || height <= 0 || width > kMaxDimension || height > kMaxDimension)
    return VFW_E_TYPE_NOT_ACCEPTED;

  AVRational sar = context->sample_aspect_ratio;
  if (sar.num <= 0 || sar.den <= 0) sar = AVRational{format.SampleAspectNum, format.SampleAspectDen};
  if (sar.num <= 0 || sar.den <= 0) sar = AVRational{1, 1};
  int aspectX = 1;
  int aspectY = 1;
  av_reduce(&aspectX, &aspectY, static_cast<std::int64_t>(width) * sar.num,
            static_cast<std::int64_t>(height) * sar.den, 1 << 30);

  REFERENCE_TIME avgTimePerFrame = FrameDuration(AVRational{format.FrameRateNum, format.FrameRateDen});
  if (avgTimePerFrame == 0) avgTimePerFrame = FrameDuration(context->framerate);

  const DWORD imageSize = static_cast<DWORD>(width) * static_cast<DWORD>(height) * 4;
  VIDEOINFOHEADER2 vih{};
  vih.rcSource = RECT{0, 0, width, height};
  vih.rcTarget = vih.rcSource;
  vih.AvgTimePerFrame = avgTimePerFrame;
  vih.dwBitRate = avgTimePerFrame > 0
                      ? static_cast<DWORD>(std::min<std::int64_t>(
                            av_rescale(static_cast<std::int64_t>(imageSize) * 8, UNITS, avgTimePerFrame), 0xFFFFFFFF))
                      : 0;
  vih.dwPictAspectRatioX = static_cast<DWORD>(aspectX);
  vih.dwPictAspectRatioY = static_cast<DWORD>(aspectY);
  vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  vih.bmiHeader.biWidth = width;
  vih.bmiHeader.biHeight = -height;  // top-down rows
  vih.bmiHeader.biPlanes = 1;
  vih.bmiHeader.biBitCount = 32;
  vih.bmiHeader.biCompression = BI_RGB;
  vih.bmiHeader.biSizeImage = imageSize;

  TMediaType mt;
  mt.majortype = MEDIATYPE_Video;
  mt.subtype = MEDIASUBTYPE_RGB32;
  mt.bFixedSizeSamples = TRUE;
  mt.bTemporalCompression = FALSE;
  mt.lSampleSize = imageSize;
  if (!mt.SetFormat(FORMAT_VideoInfo2, &vih, sizeof(vih))) return E_OUTOFMEMORY;
  *out = std::move(mt);
  return S_OK;
}

void TFFmpegVideoDecoder::ChooseBuffers(const AM_MEDIA_TYPE& outType, ALLOCATOR_PROPERTIES* props) {
  // One held by a paused renderer, one being filled, one in between.
  constexpr LONG kMinBuffers = 3;
  props->cbBuffer = std::max(props->cbBuffer, static_cast<LONG>(outType.lSampleSize));
  if (props->cBuffers < kMinBuffers) props->cBuffers = kMinBuffers;
  if (props->cbAlign < 1) props->cbAlign = 1;
}

void TFFmpegVideoDecoder::OutputConnected(const AM_MEDIA_TYPE& outType) {
  const auto* vih = outType.cbFormat >= sizeof(VIDEOINFOHEADER2)
                        ? reinterpret_cast<const VIDEOINFOHEADER2*>(outType.pbFormat)
                        : nullptr;
  if (!vih) return;
  FAvgTimePerFrame = vih->AvgTimePerFrame;
  FConverter = std::make_unique<TRgbFrameConverter>(vih->bmiHeader.biWidth, std::abs(vih->bmiHeader.biHeight));
}

void TFFmpegVideoDecoder::OutputDisconnected() { FConverter.reset(); }

void TFFmpegVideoDecoder::QueueFrames(std::vector<TAVFramePtr>& frames) {
  for (TAVFramePtr& frame : frames) FPending.push_back(std::move(frame));
  frames.clear();
}

HRESULT TFFmpegVideoDecoder::FillSample(IMediaSample* sample) {
  TAVFramePtr frame = std::move(FPending.front());
  FPending.pop_front();

  REFERENCE_TIME start = frame->best_effort_timestamp;
  if (start == AV_NOPTS_VALUE) start = FNextTime;
  REFERENCE_TIME duration = frame->pkt_duration > 0 ? frame->pkt_duration : FAvgTimePerFrame;
  if (duration <= 0) duration = 1;
  REFERENCE_TIME stop = start + duration;
  FNextTime = stop;

  BYTE* buffer = nullptr;
  if (!FConverter || FAILED(sample->GetPointer(&buffer)) || sample->GetSize() < 0 ||
      !FConverter->Convert(*frame, buffer, static_cast<std::size_t>(sample->GetSize()))) {
    CountDamaged();
    return S_FALSE;
  }
  sample->SetActualDataLength(static_cast<LONG>(FConverter->ImageSize()));
  sample->SetTime(&start, &stop);
  return S_OK;
}

void TFFmpegVideoDecoder::ResetOutput() {
  FPending.clear();
  FNextTime = 0;
}
