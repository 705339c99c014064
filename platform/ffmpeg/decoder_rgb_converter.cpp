#include "platform/ffmpeg/decoder_rgb_converter.h"

TRgbFrameConverter::TRgbFrameConverter(int width, int height) : FWidth(width), FHeight(height) {}

bool TRgbFrameConverter::Convert(const AVFrame& frame, std::uint8_t* dst, std::size_t dstSize) {
  if (!dst || dstSize < ImageSize() || frame.width <= 0 || frame.height <= 0 || FWidth <= 0 || FHeight <= 0)
    return false;
  const auto format = static_cast<AVPixelFormat>(frame.format);
  SwsContext* previous = FScaler.get();
  // sws_getCachedContext frees the context it is given when it makes a new
  // one, so ownership passes through it.
  SwsContext* scaler = sws_getCachedContext(FScaler.release(), frame.width, frame.height, format, FWidth,
                                            FHeight, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
  FScaler.reset(scaler);
  if (!scaler) return false;

  if (scaler != previous || frame.colorspace != FColorSpace || frame.color_range != FColorRange) {
    FColorSpace = frame.colorspace;
    FColorRange = frame.color_range;
    // Unspecified colour spaces fall back to swscale's default (BT.601);
    // an RGB source ignores the details.
    const int* coefficients = sws_getCoefficients(frame.colorspace);
    const int srcFullRange = frame.color_range == AVCOL_RANGE_JPEG ? 1 : 0;
    sws_setColorspaceDetails(scaler, coefficients, srcFullRange, sws_getCoefficients(SWS_CS_DEFAULT), 1, 0,
                             1 << 16, 1 << 16);
  }

  std::uint8_t* planes[4] = {dst, nullptr, nullptr, nullptr};
  int strides[4] = {Stride(), 0, 0, 0};
  const int rows = sws_scale(scaler, frame.data, frame.linesize, 0, frame.height, planes, strides);
  return rows == FHeight;
}
