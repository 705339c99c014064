/*
 * Supplies the video side of the decoder base: which picture types to offer, how large the buffers
 * are, and how decoded frames become timed samples. Connecting the output builds the converter for
 * the agreed type. Decoded frames wait in FPending in order and leave it either through
 * TakeOwnSample, which hands the frame itself over, or through FillSample, which converts it into
 * a given buffer. Both take times from TakeTimes, whose FNextTime carries the clock from one frame
 * to the next until ResetOutput.
 */
#include "platform/ffmpeg/video_decoder.h"

#include <algorithm>
#include <cstdlib>

#include "platform/dshow/errors.h"
#include "platform/ffmpeg/frame_sample.h"

extern "C" {
#include <libavutil/rational.h>
}

namespace {
// The length of one frame in 100 ns, or 0 for an unknown rate. At 24000/1001 frames a second it is
// 417,083.
REFERENCE_TIME FrameDuration(AVRational frameRate) {
  if (frameRate.num <= 0 || frameRate.den <= 0) return 0;
  return av_rescale(UNITS, frameRate.den, frameRate.num);
}

// The product is taken in 64 bits, as two large int dimensions could overflow 32.
bool TooLarge(std::int64_t width, std::int64_t height) { return width * height > kMaxPicturePixels; }
}  // namespace

TFFmpegVideoDecoder::TFFmpegVideoDecoder()
    : TFFmpegDecoderBase(L"FFmpeg video decoder", CLSID_FFmpegVideoDecoder, MEDIATYPE_Video) {}

TFFmpegVideoDecoder::~TFFmpegVideoDecoder() = default;

HRESULT TFFmpegVideoDecoder::MakeOutputTypes(const TFFmpegCodec& codec, const TFFmpegCodecFormat& format,
                                             std::vector<TMediaType>* out) {
  const AVCodecContext* context = codec.Context();
  TPictureFormat picture;
  // The opened codec's own size wins; the size in the input format only fills in when the codec
  // does not know it yet.
  picture.Width = context->width > 0 ? context->width : format.Width;
  picture.Height = context->height > 0 ? context->height : format.Height;
  if (picture.Width <= 0 || picture.Height <= 0 || picture.Width > kMaxPictureDimension ||
      picture.Height > kMaxPictureDimension)
    return VFW_E_TYPE_NOT_ACCEPTED;

  // The pixel shape comes from the codec, else from the input format, else pixels count as square.
  AVRational sar = context->sample_aspect_ratio;
  if (sar.num <= 0 || sar.den <= 0) sar = AVRational{format.SampleAspectNum, format.SampleAspectDen};
  if (sar.num <= 0 || sar.den <= 0) sar = AVRational{1, 1};
  // Picture shape is size times pixel shape: 720x576 with 16:15 pixels gives 11520:8640, reduced
  // to 4:3. The limit keeps both terms within an int.
  av_reduce(&picture.AspectX, &picture.AspectY, static_cast<std::int64_t>(picture.Width) * sar.num,
            static_cast<std::int64_t>(picture.Height) * sar.den, 1 << 30);

  picture.AvgTimePerFrame = FrameDuration(AVRational{format.FrameRateNum, format.FrameRateDen});
  if (picture.AvgTimePerFrame == 0) picture.AvgTimePerFrame = FrameDuration(context->framerate);

  out->clear();
  // The codec's own layout first: a renderer that takes it needs no
  // conversion at all.
  const auto pixelFormat = static_cast<AVPixelFormat>(context->pix_fmt != AV_PIX_FMT_NONE ? context->pix_fmt
                                                                                          : format.Format);
  // 4:2:0 chroma has half the width and height, so a picture with an odd side is offered only in
  // the second type.
  if (pixelFormat == AV_PIX_FMT_YUV420P && picture.Width % 2 == 0 && picture.Height % 2 == 0) {
    TPictureFormat yuv = picture;
    yuv.Layout = TPixelLayout::I420;
    // Any colour space other than BT.709, an unspecified one included, is declared as BT.601.
    yuv.Matrix = context->colorspace == AVCOL_SPC_BT709 ? TColorMatrix::Bt709 : TColorMatrix::Bt601;
    yuv.FullRange = context->color_range == AVCOL_RANGE_JPEG;
    TMediaType mt;
    if (!MakePictureType(yuv, &mt)) return E_OUTOFMEMORY;
    out->push_back(std::move(mt));
  }
  // This type is offered for every picture and comes last, as the fallback for a renderer that
  // does not take the codec's layout.
  TMediaType rgb;
  if (!MakePictureType(picture, &rgb)) return E_OUTOFMEMORY;
  out->push_back(std::move(rgb));
  return S_OK;
}

void TFFmpegVideoDecoder::ChooseBuffers(const AM_MEDIA_TYPE& outType, ALLOCATOR_PROPERTIES* props) {
  // One kept by the renderer as its latest picture (shown, or held paused),
  // one it keeps of a seek's run-up, one being filled, one in between.
  constexpr LONG kMinBuffers = 4;
  // Requests are only ever raised, so a downstream filter that asks for more or larger buffers
  // keeps them.
  props->cbBuffer = std::max(props->cbBuffer, static_cast<LONG>(outType.lSampleSize));
  if (props->cBuffers < kMinBuffers) props->cBuffers = kMinBuffers;
  if (props->cbAlign < 1) props->cbAlign = 1;
}

// Keeps what later calls need from the agreed type: the frame time for TakeTimes, the pixel count
// for CheckCodec and the converter for both ways out.
void TFFmpegVideoDecoder::OutputConnected(const AM_MEDIA_TYPE& outType) {
  TPictureFormat format;
  if (!ParsePictureFormat(outType, &format)) return;
  FAvgTimePerFrame = format.AvgTimePerFrame;
  FDeclaredPixels = std::int64_t{format.Width} * format.Height;
  FConverter = std::make_unique<TPictureConverter>(format);
}

void TFFmpegVideoDecoder::OutputDisconnected() {
  FConverter.reset();
  FDeclaredPixels = 0;
}

// Checks the declared size as well as the codec's current one, which may differ from it.
HRESULT TFFmpegVideoDecoder::CheckCodec(const TFFmpegCodec& codec) {
  const AVCodecContext* context = codec.Context();
  if (FDeclaredPixels > kMaxPicturePixels || TooLarge(context->width, context->height))
    return FLUVORA_E_PICTURE_TOO_LARGE;
  return S_OK;
}

// The frames are moved, so the caller's vector is cleared rather than left full of empty pointers.
void TFFmpegVideoDecoder::QueueFrames(std::vector<TAVFramePtr>& frames) {
  for (TAVFramePtr& frame : frames) FPending.push_back(std::move(frame));
  frames.clear();
}

// Call once per frame, in output order: a frame without a timestamp starts where the last one
// stopped. With an average of 400,000, a frame at 1,000,000 without a duration stops at 1,400,000,
// and an untimed one follows from there.
void TFFmpegVideoDecoder::TakeTimes(const AVFrame& frame, REFERENCE_TIME* start, REFERENCE_TIME* stop) {
  *start = frame.best_effort_timestamp;
  if (*start == AV_NOPTS_VALUE) *start = FNextTime;
  REFERENCE_TIME duration = frame.pkt_duration > 0 ? frame.pkt_duration : FAvgTimePerFrame;
  // Keeps stop after start even when no duration is known.
  if (duration <= 0) duration = 1;
  *stop = *start + duration;
  FNextTime = *stop;
}

// An empty result has two meanings: a frame that does not fit the agreed format stays queued, for
// FillSample to convert, while one whose sample could not be made is gone.
TComPtr<IMediaSample> TFFmpegVideoDecoder::TakeOwnSample() {
  if (!FConverter || FPending.empty() || !TFrameSample::Fits(*FPending.front(), FConverter->Format())) return {};
  TAVFramePtr frame = std::move(FPending.front());
  FPending.pop_front();
  REFERENCE_TIME start = 0, stop = 0;
  // The times must be read before Create, which takes the frame away.
  TakeTimes(*frame, &start, &stop);
  IMediaSample* made = nullptr;
  if (FAILED(TFrameSample::Create(std::move(frame), FConverter->Format(), &made))) {
    CountDamaged();  // out of memory: the picture is lost, as a damaged one
    return {};
  }
  TComPtr<IMediaSample> sample = TComPtr<IMediaSample>::Adopt(made);
  sample->SetTime(&start, &stop);
  return sample;
}

// Needs at least one frame in FPending, as the front is taken without a check. S_FALSE means that
// the frame was used up but the sample holds no picture.
HRESULT TFFmpegVideoDecoder::FillSample(IMediaSample* sample) {
  TAVFramePtr frame = std::move(FPending.front());
  FPending.pop_front();
  REFERENCE_TIME start = 0, stop = 0;
  // Taken before the conversion, so that a lost picture still moves FNextTime on and the next
  // untimed frame keeps its place.
  TakeTimes(*frame, &start, &stop);

  BYTE* buffer = nullptr;
  if (!FConverter || FAILED(sample->GetPointer(&buffer)) || sample->GetSize() < 0 ||
      !FConverter->Convert(*frame, buffer, static_cast<std::size_t>(sample->GetSize()))) {
    CountDamaged();
    return S_FALSE;
  }
  // The buffer may be larger than the picture, so the length is set to the picture's own size.
  sample->SetActualDataLength(static_cast<LONG>(FConverter->ImageSize()));
  sample->SetTime(&start, &stop);
  return S_OK;
}

// Drops frames not yet delivered; an untimed frame after this starts at 0.
void TFFmpegVideoDecoder::ResetOutput() {
  FPending.clear();
  FNextTime = 0;
}
