// TPictureScaler: converts and scales one picture into another in a single
// libswscale pass (bilinear), on libswscale's slice threads, so that a
// change of size and of pixel format costs one walk over the pixels. The
// video decoder turns its frames into the connected output format with it;
// the window turns presented pictures into display-sized RGB with it. It
// sits in a library of its own, below both, as the one piece of libswscale
// they share, and speaks our own picture types (video_format.h): libswscale
// and libavutil stay inside it, so the window sees no FFmpeg. The decoder
// hands over its AVFrame as it is, in whatever pixel format and colour
// libavcodec gave it; the header only names the type.
//
// The context is kept while sizes, formats and colour stay the same and
// made again when one changes.
//
// Threads: not locked; one owner at a time (the decoder under its streaming
// lock, the window's sink on the renderer's streaming thread). Its slice
// threads are its own and idle between calls.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/dshow/video_format.h"

struct AVFrame;  // libavutil/frame.h

// A picture in memory that the scaler reads or writes, in one of the two
// layouts: RGB32 (BGRA bytes) in plane 0, or I420 with Y, U and V in planes
// 0, 1 and 2. It does not own the bytes. Plane strides in bytes; the matrix
// and the range are read for an I420 source only.
struct TPictureView {
  TPixelLayout Layout = TPixelLayout::Rgb32;
  int Width = 0, Height = 0;
  std::uint8_t* Planes[3] = {};
  int Strides[3] = {};
  TColorMatrix Matrix = TColorMatrix::Bt601;
  bool FullRange = false;
};

class TPictureScaler {
 public:
  TPictureScaler();
  ~TPictureScaler();
  TPictureScaler(const TPictureScaler&) = delete;
  TPictureScaler& operator=(const TPictureScaler&) = delete;

  // Writes src into dst (RGB output is full range); false when libswscale
  // cannot convert between the two (format, size) or runs out of memory.
  [[nodiscard]] bool Scale(const TPictureView& src, const TPictureView& dst);
  // The same for a decoded frame, read with its own pixel format, colour
  // space and range (an unspecified colour space: BT.601).
  [[nodiscard]] bool Scale(const AVFrame& src, const TPictureView& dst);

 private:
  struct TState;  // the libswscale context and what it was made for
  const std::unique_ptr<TState> FState;
};
