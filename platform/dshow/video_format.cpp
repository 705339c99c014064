/*
 * Translates both ways between a DirectShow video media type and a TPictureFormat.
 * ParsePictureFormat checks the type, the format block and the sizes in that order, collects the
 * result in a local and hands it over after the last check passes. MakePictureType goes the other
 * way and builds a VIDEOINFOHEADER2 from the struct. ReadColor and ColorFlags are the two halves
 * of one bit layout, so a change to one must be matched in the other.
 */
#include "platform/dshow/video_format.h"

#include <algorithm>
#include <numeric>

namespace {
constexpr DWORD kFourccI420 = 0x30323449;  // 'I420'

// The extended-format bits of dwControlFlags that name a picture's colour.
constexpr DWORD kControlUsed = 0x01;
constexpr DWORD kControlColorInfoPresent = 0x80;
constexpr int kRangeShift = 12;   // 3 bits: 1 full (0-255), 2 limited (16-235)
constexpr int kMatrixShift = 15;  // 3 bits: 1 BT.709, 2 BT.601
constexpr DWORD kRangeFull = 1, kRangeLimited = 2;
constexpr DWORD kMatrixBt709 = 1, kMatrixBt601 = 2;

// Needs both marker bits; if either is missing, format keeps the colour it came with. A range
// other than 1 counts as limited, and a matrix other than 1 as BT.601. For example 0xA081 has
// range 2 and matrix 1: limited range, BT.709.
void ReadColor(DWORD flags, TPictureFormat* format) {
  if ((flags & (kControlUsed | kControlColorInfoPresent)) != (kControlUsed | kControlColorInfoPresent)) return;
  format->FullRange = ((flags >> kRangeShift) & 7) == kRangeFull;
  format->Matrix = ((flags >> kMatrixShift) & 7) == kMatrixBt709 ? TColorMatrix::Bt709 : TColorMatrix::Bt601;
}

// Full range with BT.601 gives 0x81 | 0x1000 | 0x10000 = 0x11081.
DWORD ColorFlags(const TPictureFormat& format) {
  return kControlUsed | kControlColorInfoPresent | ((format.FullRange ? kRangeFull : kRangeLimited) << kRangeShift) |
         ((format.Matrix == TColorMatrix::Bt709 ? kMatrixBt709 : kMatrixBt601) << kMatrixShift);
}
}  // namespace

std::size_t TPictureFormat::ImageSize() const {
  // Both factors are widened before the multiplication, so the product is not formed in int.
  if (Layout == TPixelLayout::Rgb32) return static_cast<std::size_t>(Stride()) * static_cast<std::size_t>(Height);
  // Each chroma plane is a quarter of the Y plane, so 1920 x 1080 takes 2073600 + 1036800 =
  // 3110400 bytes.
  return UOffset() + UOffset() / 2;
}

// A null format makes this a pure check. On false, *format is untouched.
bool ParsePictureFormat(const AM_MEDIA_TYPE& mt, TPictureFormat* format) {
  if (!IsEqualGUID(mt.majortype, MEDIATYPE_Video) || !mt.pbFormat) return false;
  TPictureFormat f;
  if (IsEqualGUID(mt.subtype, MEDIASUBTYPE_RGB32))
    f.Layout = TPixelLayout::Rgb32;
  else if (IsEqualGUID(mt.subtype, MEDIASUBTYPE_I420))
    f.Layout = TPixelLayout::I420;
  else
    return false;
  const BITMAPINFOHEADER* bmi = nullptr;
  DWORD aspectX = 0, aspectY = 0;
  // The block length is tested before the cast, so no header field is read past the end of a short
  // block.
  if (IsEqualGUID(mt.formattype, FORMAT_VideoInfo2) && mt.cbFormat >= sizeof(VIDEOINFOHEADER2)) {
    const auto* vih = reinterpret_cast<const VIDEOINFOHEADER2*>(mt.pbFormat);
    bmi = &vih->bmiHeader;
    aspectX = vih->dwPictAspectRatioX;
    aspectY = vih->dwPictAspectRatioY;
    f.AvgTimePerFrame = vih->AvgTimePerFrame;
    ReadColor(vih->dwControlFlags, &f);
  } else if (IsEqualGUID(mt.formattype, FORMAT_VideoInfo) && mt.cbFormat >= sizeof(VIDEOINFOHEADER)) {
    const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat);
    bmi = &vih->bmiHeader;
    // This older header has no aspect ratio or colour flags: the aspect stays 0 and is filled in
    // from the picture size below, and the colour keeps its defaults.
    f.AvgTimePerFrame = vih->AvgTimePerFrame;
  } else {
    return false;
  }
  if (bmi->biWidth <= 0 || bmi->biWidth > kMaxPictureDimension) return false;
  // The lower bound also makes the negation below valid, since the most negative LONG has no
  // positive counterpart.
  if (bmi->biHeight == 0 || bmi->biHeight > kMaxPictureDimension || bmi->biHeight < -kMaxPictureDimension)
    return false;
  f.Width = bmi->biWidth;
  f.Height = bmi->biHeight < 0 ? -bmi->biHeight : bmi->biHeight;
  if (f.Layout == TPixelLayout::Rgb32) {
    if (bmi->biBitCount != 32) return false;
    f.BottomUp = bmi->biHeight > 0;
  } else {
    // YUV rows are top-down whatever the sign says; the chroma planes need
    // even sizes.
    if (bmi->biBitCount != 12 || bmi->biCompression != kFourccI420) return false;
    if (f.Width % 2 != 0 || f.Height % 2 != 0) return false;
  }
  // A missing ratio, or one too large for int, is replaced by the picture size, which means square
  // pixels. Both terms are then nonzero, so the divisor is too: 1920 and 1080 share 120 and give
  // 16:9.
  if (aspectX == 0 || aspectY == 0 || aspectX > 0x7FFFFFFF || aspectY > 0x7FFFFFFF) {
    aspectX = static_cast<DWORD>(f.Width);
    aspectY = static_cast<DWORD>(f.Height);
  }
  const DWORD divisor = std::gcd(aspectX, aspectY);
  f.AspectX = static_cast<int>(aspectX / divisor);
  f.AspectY = static_cast<int>(aspectY / divisor);
  if (format) *format = f;
  return true;
}

// BottomUp is not consulted. *out is assigned only once the format block has been set, so a
// failure leaves it as it was.
bool MakePictureType(const TPictureFormat& format, TMediaType* out) {
  const bool rgb = format.Layout == TPixelLayout::Rgb32;
  // Within kMaxPictureDimension the largest picture is 16384 x 16384 x 4 = 2^30 bytes, which fits
  // a DWORD.
  const auto imageSize = static_cast<DWORD>(format.ImageSize());
  VIDEOINFOHEADER2 vih{};
  vih.rcSource = RECT{0, 0, format.Width, format.Height};
  vih.rcTarget = vih.rcSource;
  vih.AvgTimePerFrame = format.AvgTimePerFrame;
  // Bits per picture times pictures per second, capped at what a DWORD holds; an unknown frame
  // time gives 0. With 3110400 bytes and 400000 units a frame (25 a second) it is 622080000.
  vih.dwBitRate = format.AvgTimePerFrame > 0
                      ? static_cast<DWORD>(std::min<std::int64_t>(
                            static_cast<std::int64_t>(static_cast<double>(imageSize) * 8 * UNITS /
                                                      static_cast<double>(format.AvgTimePerFrame)),
                            0xFFFFFFFF))
                      : 0;
  vih.dwPictAspectRatioX = static_cast<DWORD>(format.AspectX);
  vih.dwPictAspectRatioY = static_cast<DWORD>(format.AspectY);
  if (!rgb) vih.dwControlFlags = ColorFlags(format);
  vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  vih.bmiHeader.biWidth = format.Width;
  // The negative height marks RGB rows as top-down.
  vih.bmiHeader.biHeight = rgb ? -format.Height : format.Height;
  vih.bmiHeader.biPlanes = 1;
  vih.bmiHeader.biBitCount = rgb ? 32 : 12;
  vih.bmiHeader.biCompression = rgb ? BI_RGB : kFourccI420;
  vih.bmiHeader.biSizeImage = imageSize;

  TMediaType mt;
  mt.majortype = MEDIATYPE_Video;
  mt.subtype = rgb ? MEDIASUBTYPE_RGB32 : MEDIASUBTYPE_I420;
  mt.bFixedSizeSamples = TRUE;
  mt.bTemporalCompression = FALSE;
  mt.lSampleSize = imageSize;
  if (!mt.SetFormat(FORMAT_VideoInfo2, &vih, sizeof(vih))) return false;
  *out = std::move(mt);
  return true;
}
