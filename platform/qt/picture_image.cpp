#include "platform/qt/picture_image.h"

#include <cstdlib>

#include "platform/scaler/picture_scaler.h"

QImage PictureImage(const TVideoFrame& frame) {
  if (frame.Width <= 0 || frame.Height <= 0 || !frame.Data) return {};
  const bool i420 = frame.Layout == TPixelLayout::I420;
  if (!i420 && std::abs(frame.Stride) < frame.Width * 4) return {};
  if (i420 && (!frame.U || !frame.V || frame.Stride < frame.Width || frame.ChromaStride < (frame.Width + 1) / 2))
    return {};
  QImage image(frame.Width, frame.Height, QImage::Format_RGB32);
  if (image.isNull()) return {};
  TPictureView in;
  in.Layout = frame.Layout;
  in.Width = frame.Width;
  in.Height = frame.Height;
  in.Planes[0] = const_cast<std::uint8_t*>(frame.Data);
  in.Strides[0] = frame.Stride;
  if (i420) {
    in.Planes[1] = const_cast<std::uint8_t*>(frame.U);
    in.Planes[2] = const_cast<std::uint8_t*>(frame.V);
    in.Strides[1] = in.Strides[2] = frame.ChromaStride;
    in.Matrix = frame.Matrix;
    in.FullRange = frame.FullRange;
  }
  TPictureView out;
  out.Layout = TPixelLayout::Rgb32;
  out.Width = frame.Width;
  out.Height = frame.Height;
  out.Planes[0] = image.bits();
  out.Strides[0] = static_cast<int>(image.bytesPerLine());
  TPictureScaler scaler;
  if (!scaler.Scale(in, out)) return {};
  return image;
}
