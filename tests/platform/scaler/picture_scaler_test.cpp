// TPictureScaler through our own picture types: an I420 picture comes out
// as the RGB its matrix and range say, whatever the sizes, one scaler going
// from one colour to the next (its context must follow the colour, not only
// the sizes); RGB32 keeps its bytes' order through a resize; a picture it
// cannot take is refused and the output left alone.

#include "platform/scaler/picture_scaler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// One flat-coloured picture and the memory behind it.
struct TFlatPicture {
  std::vector<std::uint8_t> Bytes;
  TPictureView View;
};

TFlatPicture FlatI420(int width, int height, std::uint8_t y, std::uint8_t u, std::uint8_t v) {
  TFlatPicture p;
  const std::size_t luma = static_cast<std::size_t>(width) * height;
  p.Bytes.assign(luma + luma / 2, y);
  std::fill(p.Bytes.begin() + static_cast<std::ptrdiff_t>(luma), p.Bytes.begin() + static_cast<std::ptrdiff_t>(luma + luma / 4), u);
  std::fill(p.Bytes.begin() + static_cast<std::ptrdiff_t>(luma + luma / 4), p.Bytes.end(), v);
  p.View.Layout = TPixelLayout::I420;
  p.View.Width = width;
  p.View.Height = height;
  p.View.Planes[0] = p.Bytes.data();
  p.View.Planes[1] = p.Bytes.data() + luma;
  p.View.Planes[2] = p.Bytes.data() + luma + luma / 4;
  p.View.Strides[0] = width;
  p.View.Strides[1] = p.View.Strides[2] = width / 2;
  return p;
}

// RGB32 filled with one BGRA value.
TFlatPicture FlatRgb32(int width, int height, std::uint32_t bgra) {
  TFlatPicture p;
  p.Bytes.resize(static_cast<std::size_t>(width) * height * 4);
  for (std::size_t i = 0; i < p.Bytes.size(); ++i) p.Bytes[i] = static_cast<std::uint8_t>(bgra >> (8 * (i % 4)));
  p.View.Width = width;
  p.View.Height = height;
  p.View.Planes[0] = p.Bytes.data();
  p.View.Strides[0] = width * 4;
  return p;
}

// The largest difference of B, G and R from the expected values over every
// pixel (alpha is not looked at).
int Deviation(const TFlatPicture& rgb, double r, double g, double b) {
  int worst = 0;
  for (std::size_t i = 0; i + 3 < rgb.Bytes.size(); i += 4) {
    const double want[3] = {b, g, r};
    for (int c = 0; c < 3; ++c)
      worst = std::max(worst, static_cast<int>(std::lround(std::abs(rgb.Bytes[i + c] - want[c]))));
  }
  return worst;
}

TEST(PictureScaler, I420BecomesTheRgbItsMatrixAndRangeSay) {
  struct TCase {
    std::string Name;
    std::uint8_t Y, U, V;
    TColorMatrix Matrix;
    bool FullRange;
    int OutWidth, OutHeight;
    double R, G, B;  // from the standards' equations
  };
  const TCase cases[] = {
      {"grey, limited range", 128, 128, 128, TColorMatrix::Bt601, false, 16, 8, 130.4, 130.4, 130.4},
      {"BT.601, limited range", 110, 150, 190, TColorMatrix::Bt601, false, 16, 8, 208.4, 50.4, 153.8},
      {"BT.709, limited range", 110, 150, 190, TColorMatrix::Bt709, false, 16, 8, 220.6, 71.7, 155.9},
      {"BT.601, full range", 110, 150, 190, TColorMatrix::Bt601, true, 16, 8, 196.9, 58.2, 149.0},
      {"BT.709, halved", 110, 150, 190, TColorMatrix::Bt709, false, 8, 4, 220.6, 71.7, 155.9},
      {"BT.601, doubled", 110, 150, 190, TColorMatrix::Bt601, false, 32, 16, 208.4, 50.4, 153.8},
  };
  TPictureScaler scaler;  // one for all: each case changes colour or size
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TFlatPicture in = FlatI420(16, 8, c.Y, c.U, c.V);
    in.View.Matrix = c.Matrix;
    in.View.FullRange = c.FullRange;
    TFlatPicture out = FlatRgb32(c.OutWidth, c.OutHeight, 0);
    ASSERT_TRUE(scaler.Scale(in.View, out.View));
    EXPECT_LE(Deviation(out, c.R, c.G, c.B), 3);
  }
}

TEST(PictureScaler, Rgb32KeepsItsByteOrderThroughAResize) {
  TPictureScaler scaler;
  const TFlatPicture in = FlatRgb32(6, 4, 0xFF1E140A);  // B 10, G 20, R 30
  TFlatPicture out = FlatRgb32(12, 10, 0);
  ASSERT_TRUE(scaler.Scale(in.View, out.View));
  EXPECT_EQ(Deviation(out, 30, 20, 10), 0);
}

TEST(PictureScaler, APictureItCannotTakeIsRefusedAndTheOutputLeftAlone) {
  struct TCase {
    std::string Name;
    int InWidth, InHeight, OutWidth, OutHeight;
    bool NullIn, NullOut;
  };
  const TCase cases[] = {
      {"empty source", 0, 4, 8, 8, false, false},
      {"negative source height", 4, -4, 8, 8, false, false},
      {"empty output", 4, 4, 8, 0, false, false},
      {"no source bytes", 4, 4, 8, 8, true, false},
      {"no output bytes", 4, 4, 8, 8, false, true},
  };
  TPictureScaler scaler;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TFlatPicture in = FlatRgb32(4, 4, 0xFFFFFFFF);
    in.View.Width = c.InWidth;
    in.View.Height = c.InHeight;
    if (c.NullIn) in.View.Planes[0] = nullptr;
    TFlatPicture out = FlatRgb32(8, 8, 0x01020304);
    const std::vector<std::uint8_t> before = out.Bytes;
    out.View.Width = c.OutWidth;
    out.View.Height = c.OutHeight;
    if (c.NullOut) out.View.Planes[0] = nullptr;
    EXPECT_FALSE(scaler.Scale(in.View, out.View));
    EXPECT_EQ(out.Bytes, before);
  }
  // And it still works afterwards.
  const TFlatPicture in = FlatRgb32(4, 4, 0xFF1E140A);
  TFlatPicture out = FlatRgb32(8, 8, 0);
  ASSERT_TRUE(scaler.Scale(in.View, out.View));
  EXPECT_EQ(Deviation(out, 30, 20, 10), 0);
}

}  // namespace
