/*
 * Describes a presented picture to the scaler by pointer, without copying it, and makes a
 * screenshot by letting the scaler write straight into a newly allocated QImage.
 */
#include "platform/qt/picture_image.h"

#include <cstdlib>


TPictureView PictureViewOf(const TVideoFrame& frame) {
  TPictureView view;
  view.Layout = frame.Layout;
  view.Width = frame.Width;
  view.Height = frame.Height;
  // The scaler only reads a source; its view type serves both directions.
  view.Planes[0] = const_cast<std::uint8_t*>(frame.Data);
  view.Strides[0] = frame.Stride;
  // For other layouts the chroma planes, matrix and range keep the defaults of TPictureView.
  if (frame.Layout == TPixelLayout::I420) {
    view.Planes[1] = const_cast<std::uint8_t*>(frame.U);
    view.Planes[2] = const_cast<std::uint8_t*>(frame.V);
    view.Strides[1] = view.Strides[2] = frame.ChromaStride;
    view.Matrix = frame.Matrix;
    view.FullRange = frame.FullRange;
  }
  return view;
}

QImage PictureImage(const TVideoFrame& frame) {
  if (frame.Width <= 0 || frame.Height <= 0 || !frame.Data) return {};
  const bool i420 = frame.Layout == TPixelLayout::I420;
  // Only the stride's magnitude counts, so a negative one passes too: width 640 needs at least
  // 2560 bytes either way.
  if (!i420 && std::abs(frame.Stride) < frame.Width * 4) return {};
  // Chroma rows are half the width rounded up, so width 5 needs a ChromaStride of 3; negative
  // strides are refused here.
  if (i420 && (!frame.U || !frame.V || frame.Stride < frame.Width || frame.ChromaStride < (frame.Width + 1) / 2))
    return {};
  QImage image(frame.Width, frame.Height, QImage::Format_RGB32);
  if (image.isNull()) return {};
  const TPictureView in = PictureViewOf(frame);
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
