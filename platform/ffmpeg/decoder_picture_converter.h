// Turns decoded pictures into the video decoder's connected output format
// (RGB32 rows top-down, or I420; see video_format.h), always at the size
// the output pin was connected with. A frame already in that layout and
// size is copied plane by plane; any other (another pixel format, or a size
// or format change mid-stream, since the connection is not renegotiated)
// goes through one threaded libswscale pass.
//
// Threads: not locked; the video decoder uses it under its streaming lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/dshow/video_format.h"
#include "platform/ffmpeg/ffmpeg_ptr.h"
#include "platform/scaler/picture_scaler.h"

class TPictureConverter {
 public:
  // format: the connected output; its width and height are > 0.
  explicit TPictureConverter(const TPictureFormat& format) : FFormat(format) {}

  const TPictureFormat& Format() const { return FFormat; }
  std::size_t ImageSize() const { return FFormat.ImageSize(); }

  // Writes frame into dst, which holds at least ImageSize() bytes (else
  // false, dst untouched). false too when libswscale cannot convert the
  // frame's pixel format or size.
  [[nodiscard]] bool Convert(const AVFrame& frame, std::uint8_t* dst, std::size_t dstSize);

 private:
  TPictureFormat FFormat;
  TPictureScaler FScaler;
};

// The libavutil pixel format of a layout.
AVPixelFormat PixelFormatOf(TPixelLayout layout);
