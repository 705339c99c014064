// The uncompressed picture formats that the video decoder offers and the
// video renderers take: RGB32 (BGRA bytes) and planar 4:2:0 YUV (I420), in
// a FORMAT_VideoInfo2 block (FORMAT_VideoInfo is read too), and how the
// bytes of one picture lie in a sample.
//
// Layout in a sample: RGB32 rows of Width * 4 bytes, top-down when
// biHeight is negative, bottom-up otherwise. I420: the Y plane (Width bytes
// a row, top-down), then the U and the V plane, each (Width / 2) bytes a row
// and Height / 2 rows; width and height are even.
//
// Colour of a YUV picture: VIDEOINFOHEADER2::dwControlFlags carries the
// matrix and the range in the extended-format bits (AMCONTROL_USED |
// AMCONTROL_COLORINFO_PRESENT, nominal range bits 12-14, transfer matrix
// bits 15-17); without them the picture is BT.601, limited range.
//
// Threads: plain functions and values, no state.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/dshow/dshow.h"
#include "platform/dshow/media_type.h"

enum class TPixelLayout { Rgb32, I420 };
// The YUV to RGB matrix of a picture.
enum class TColorMatrix { Bt601, Bt709 };

// Pictures beyond this in either direction are refused: their byte counts
// would not fit a sample's 32-bit length.
inline constexpr int kMaxPictureDimension = 16384;
// The most pixels a decoded picture may have (8192 x 8192, eight times
// 8K UHD): a bound on what one picture, and so a stream, may cost in
// memory. A stream beyond it ends with FLUVORA_E_PICTURE_TOO_LARGE.
inline constexpr std::int64_t kMaxPicturePixels = std::int64_t{8192} * 8192;

struct TPictureFormat {
  TPixelLayout Layout = TPixelLayout::Rgb32;
  int Width = 0, Height = 0;
  bool BottomUp = false;  // RGB32 only
  int AspectX = 1, AspectY = 1;  // display aspect ratio, reduced
  TColorMatrix Matrix = TColorMatrix::Bt601;
  bool FullRange = false;
  REFERENCE_TIME AvgTimePerFrame = 0;

  // Bytes of one picture in a sample.
  [[nodiscard]] std::size_t ImageSize() const;
  // Bytes per row of plane 0 (RGB32 or Y) and of the two chroma planes.
  [[nodiscard]] int Stride() const { return Layout == TPixelLayout::Rgb32 ? Width * 4 : Width; }
  [[nodiscard]] int ChromaStride() const { return Width / 2; }
  // Where the U and V planes start in a sample (I420).
  [[nodiscard]] std::size_t UOffset() const { return static_cast<std::size_t>(Width) * static_cast<std::size_t>(Height); }
  [[nodiscard]] std::size_t VOffset() const { return UOffset() + UOffset() / 4; }
};

// Reads a video type of one of the two layouts; false for anything else
// (other subtypes or bit counts, sizes beyond kMaxPictureDimension, odd
// YUV sizes, a bottom-up YUV picture, a short format block).
[[nodiscard]] bool ParsePictureFormat(const AM_MEDIA_TYPE& mt, TPictureFormat* format);
// The type for format: FORMAT_VideoInfo2, fixed-size samples of
// ImageSize() bytes, RGB32 rows top-down. false when out of memory.
[[nodiscard]] bool MakePictureType(const TPictureFormat& format, TMediaType* out);
