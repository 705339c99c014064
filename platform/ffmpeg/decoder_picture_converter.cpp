/*
 * Convert lays plane pointers over the caller's one buffer at the format's offsets, then either
 * copies the frame into them or has the scaler write through the same view.
 */
#include "platform/ffmpeg/decoder_picture_converter.h"

extern "C" {
#include <libavutil/imgutils.h>
}

AVPixelFormat PixelFormatOf(TPixelLayout layout) {
  // BGRA names the byte order in memory; any layout other than Rgb32 maps to planar 4:2:0.
  return layout == TPixelLayout::Rgb32 ? AV_PIX_FMT_BGRA : AV_PIX_FMT_YUV420P;
}

bool TPictureConverter::Convert(const AVFrame& frame, std::uint8_t* dst, std::size_t dstSize) {
  if (!dst || dstSize < ImageSize() || frame.width <= 0 || frame.height <= 0 || FFormat.Width <= 0 ||
      FFormat.Height <= 0)
    return false;
  TPictureView out;
  out.Layout = FFormat.Layout;
  out.Width = FFormat.Width;
  out.Height = FFormat.Height;
  out.Planes[0] = dst;
  out.Strides[0] = FFormat.Stride();
  if (FFormat.Layout == TPixelLayout::I420) {
    out.Planes[1] = dst + FFormat.UOffset();
    out.Planes[2] = dst + FFormat.VOffset();
    out.Strides[1] = out.Strides[2] = FFormat.ChromaStride();
  }
  const auto format = static_cast<AVPixelFormat>(frame.format);
  // A YUVJ420P frame has a different format value, so it is scaled even at equal size.
  if (format == PixelFormatOf(FFormat.Layout) && frame.width == out.Width && frame.height == out.Height) {
    std::uint8_t* planes[4] = {out.Planes[0], out.Planes[1], out.Planes[2], nullptr};
    int strides[4] = {out.Strides[0], out.Strides[1], out.Strides[2], 0};
    // Rows are copied using both strides, so the decoder's row padding may differ from the
    // output's.
    av_image_copy(planes, strides, const_cast<const std::uint8_t**>(frame.data), frame.linesize, format, frame.width,
                  frame.height);
    return true;
  }
  return FScaler.Scale(frame, out);
}
