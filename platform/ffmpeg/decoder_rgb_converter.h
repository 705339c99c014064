// Turns decoded pictures into the video decoder's output format: RGB32
// (BGRA bytes, alpha 255), rows top-down, stride width * 4, always at the
// size the output pin was connected with. A picture whose size or pixel
// format changes mid-stream is scaled to that size (the connection is not
// renegotiated).
//
// Threads: not locked; the video decoder uses it under its streaming lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/ffmpeg/ffmpeg_ptr.h"

class TRgbFrameConverter {
 public:
  // width and height: the output picture, both > 0.
  TRgbFrameConverter(int width, int height);

  int Width() const { return FWidth; }
  int Height() const { return FHeight; }
  int Stride() const { return FWidth * 4; }
  std::size_t ImageSize() const { return static_cast<std::size_t>(Stride()) * static_cast<std::size_t>(FHeight); }

  // Writes frame into dst, which holds at least ImageSize() bytes (else
  // false, dst untouched). false too when libswscale cannot convert the
  // frame's pixel format or size.
  [[nodiscard]] bool Convert(const AVFrame& frame, std::uint8_t* dst, std::size_t dstSize);

 private:
  int FWidth;
  int FHeight;
  TSwsContextPtr FScaler;
  // What the scaler's colour details were last set for, so that they are
  // set again only when the context or the source's colour changes.
  int FColorSpace = -1;
  int FColorRange = -1;
};
