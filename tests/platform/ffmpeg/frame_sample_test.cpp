/*
 * Checks that a libav frame can be wrapped as a media sample without copying its planes.
 * PatternFrame builds frames with predictable bytes, and ownership then moves into
 * TFrameSample::Create. One test compares Fits with Create over matching and mismatched formats.
 * The other reads a sample back through IPicturePlanes and through GetPointer, then counts buffer
 * references to see when the frame is freed.
 */
#include "platform/ffmpeg/frame_sample.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

extern "C" {
#include <libavutil/imgutils.h>
}

namespace {

TPictureFormat I420(int width, int height) {
  TPictureFormat f;
  f.Layout = TPixelLayout::I420;
  f.Width = width;
  f.Height = height;
  return f;
}

// A frame with its own buffers (rows padded as libavcodec pads them),
// every byte set from its plane, row and column.
TAVFramePtr PatternFrame(AVPixelFormat format, int width, int height) {
  TAVFramePtr frame = MakeAVFrame();
  frame->format = format;
  frame->width = width;
  frame->height = height;
  EXPECT_EQ(av_frame_get_buffer(frame.get(), 64), 0);
  for (int plane = 0; plane < 4 && frame->data[plane]; ++plane) {
    // Only 4:2:0 chroma has half the rows: at height 20, planes 1 and 2 get 10. The 4:2:2 chroma
    // planes keep full height.
    const int rows = plane == 0 || format != AV_PIX_FMT_YUV420P ? height : height / 2;
    // The fill runs over linesize, not width, so the padding holds pattern bytes too and a copy
    // that dragged it along would not match. The cast wraps sums above 255; plane 1, row 2, column
    // 3 gives 80 + 14 + 3 = 97.
    for (int y = 0; y < rows; ++y)
      for (int x = 0; x < frame->linesize[plane]; ++x)
        frame->data[plane][y * frame->linesize[plane] + x] = static_cast<std::uint8_t>(plane * 80 + y * 7 + x);
  }
  return frame;
}

TEST(FrameSample, FitsOnlyAFrameInTheFormatsLayoutAndSize) {
  TPictureFormat bottomUp;
  bottomUp.Width = 64;
  bottomUp.Height = 32;
  bottomUp.BottomUp = true;
  TPictureFormat rgb = bottomUp;
  rgb.BottomUp = false;
  struct TCase {
    const char* Name;
    AVPixelFormat Pixels;
    int Width, Height;
    TPictureFormat Format;
    bool Fits;
  } cases[] = {
      {"I420 at the same size", AV_PIX_FMT_YUV420P, 64, 32, I420(64, 32), true},
      {"I420, another width", AV_PIX_FMT_YUV420P, 66, 32, I420(64, 32), false},
      {"I420, another height", AV_PIX_FMT_YUV420P, 64, 30, I420(64, 32), false},
      {"4:2:2 for I420", AV_PIX_FMT_YUV422P, 64, 32, I420(64, 32), false},
      {"BGRA for RGB32", AV_PIX_FMT_BGRA, 64, 32, rgb, true},
      {"BGRA for bottom-up RGB32", AV_PIX_FMT_BGRA, 64, 32, bottomUp, false},
      {"I420 for RGB32", AV_PIX_FMT_YUV420P, 64, 32, rgb, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TAVFramePtr frame = PatternFrame(c.Pixels, c.Width, c.Height);
    EXPECT_EQ(TFrameSample::Fits(*frame, c.Format), c.Fits);
    IMediaSample* made = nullptr;
    // Fits has to be asked first, because the frame is moved away here and can't be dereferenced
    // afterwards.
    const HRESULT hr = TFrameSample::Create(std::move(frame), c.Format, &made);
    EXPECT_EQ(hr, c.Fits ? S_OK : E_INVALIDARG);
    if (made) made->Release();
  }
}

TEST(FrameSample, OffersThePlanesInPlaceAndTheContiguousPictureOnRequest) {
  const TPictureFormat format = I420(48, 20);
  TAVFramePtr frame = PatternFrame(AV_PIX_FMT_YUV420P, 48, 20);
  ASSERT_GT(frame->linesize[0], 48) << "the rows should be padded, or the copy would look like the planes";
  // This extra reference keeps the buffer alive and lets its count be read after the frame has
  // been moved into the sample.
  AVBufferRef* watch = av_buffer_ref(frame->buf[0]);
  const std::uint8_t* y = frame->data[0];
  const int yStride = frame->linesize[0];

  // What the contiguous layout must hold: the planes without their padding.
  std::vector<std::uint8_t> expected(format.ImageSize());
  std::uint8_t* planes[4] = {expected.data(), expected.data() + format.UOffset(), expected.data() + format.VOffset(),
                             nullptr};
  int strides[4] = {format.Stride(), format.ChromaStride(), format.ChromaStride(), 0};
  // Copies 48 bytes per luma row and 24 per chroma row, stepping over the source padding by its
  // own linesize.
  av_image_copy(planes, strides, const_cast<const std::uint8_t**>(frame->data), frame->linesize,
                AV_PIX_FMT_YUV420P, 48, 20);

  IMediaSample* made = nullptr;
  ASSERT_EQ(TFrameSample::Create(std::move(frame), format, &made), S_OK);
  TComPtr<IMediaSample> sample = TComPtr<IMediaSample>::Adopt(made);
  EXPECT_EQ(sample->GetSize(), static_cast<LONG>(format.ImageSize()));
  EXPECT_EQ(sample->GetActualDataLength(), static_cast<LONG>(format.ImageSize()));

  // This second interface holds its own reference to the sample, which the release checks at the
  // end depend on.
  TComPtr<IPicturePlanes> own = sample.As<IPicturePlanes>();
  ASSERT_TRUE(own);
  const BYTE* got[3] = {};
  LONG gotStrides[3] = {};
  ASSERT_EQ(own->GetPlanes(got, gotStrides), S_OK);
  EXPECT_EQ(got[0], y);  // the frame's own memory
  EXPECT_EQ(gotStrides[0], yStride);
  EXPECT_NE(got[1], nullptr);
  EXPECT_NE(got[2], nullptr);

  BYTE* data = nullptr;
  ASSERT_EQ(sample->GetPointer(&data), S_OK);
  ASSERT_NE(data, nullptr);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), data));
  BYTE* again = nullptr;
  ASSERT_EQ(sample->GetPointer(&again), S_OK);
  EXPECT_EQ(again, data) << "copied once";

  // The frame lives as long as any reference to the sample.
  sample.Reset();
  // Two remain: the watch and the frame, still held through the planes interface. Dropping that
  // leaves only the watch.
  EXPECT_EQ(av_buffer_get_ref_count(watch), 2);
  own.Reset();
  EXPECT_EQ(av_buffer_get_ref_count(watch), 1);
  av_buffer_unref(&watch);
}

}  // namespace
