// The subtitle decoder between a fake packet source and the real subtitle
// renderer: the corpus's SubRip and mov_text lines and a DVD and a DVB
// bitmap subtitle encoded here with libavcodec's encoders (DVB cleared by an
// empty page) each become an event that the renderer shows over the lower part of the picture, at the
// display size asked for, inside its interval and nowhere outside it; a
// flush drops what was shown. Of a track with very many lines, the
// renderer keeps the present's and the future's, not the long past's.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "platform/dshow/subtitle_overlay.h"
#include "platform/ffmpeg/codec_format.h"
#include "platform/ffmpeg/subtitle_decoder.h"
#include "platform/render/subtitle_renderer.h"
#include "tests/platform/ffmpeg/bitmap_subtitle_encoding.h"
#include "tests/platform/ffmpeg/decoder_test_support.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {

constexpr int kVideoWidth = 320, kVideoHeight = 240;

// One bitmap subtitle (DVD or DVB): a 100x20 white box at (110, 200) of a
// 320x240 canvas, shown from 1 to 3 s (DVB: cleared by an empty page at 3 s).
bool MakeBitmapStream(AVCodecID codec, TTestStream* stream, std::string* error) {
  TEncodedBitmapSubtitles encoded;
  if (!EncodeBitmapSubtitles(codec, TBitmapSubtitleBox{}, &encoded, error)) return false;
  stream->Type = CodecParametersToMediaType(encoded.Parameters.get(), AVRational{1, 1000});
  TTestPacket packet;
  packet.Data = std::move(encoded.Box);
  packet.HasTime = true;
  packet.Start = 1 * UNITS;
  packet.Stop = 3 * UNITS;
  packet.Key = true;
  stream->Packets.push_back(std::move(packet));
  if (!encoded.Clear.empty()) {
    TTestPacket clear;
    clear.Data = std::move(encoded.Clear);
    clear.HasTime = true;
    clear.Start = clear.Stop = 3 * UNITS;
    clear.Key = true;
    stream->Packets.push_back(std::move(clear));
  }
  return true;
}

// Source -> subtitle decoder -> subtitle renderer, connected; taken apart
// at the end (pins hold their peers).
struct TSubtitleChain {
  TComPtr<TFakePacketSource> Source;
  TComPtr<TFFmpegSubtitleDecoder> Decoder{new TFFmpegSubtitleDecoder()};
  TComPtr<TSubtitleRenderer> Renderer{new TSubtitleRenderer()};

  explicit TSubtitleChain(const TTestStream& stream) {
    LONG largest = 1;
    for (const TTestPacket& p : stream.Packets) largest = std::max(largest, static_cast<LONG>(p.Data.size()));
    Source = TComPtr<TFakePacketSource>(new TFakePacketSource(stream.Type, largest));
  }
  ~TSubtitleChain() {
    for (IBaseFilter* f : {static_cast<IBaseFilter*>(Renderer.Get()), static_cast<IBaseFilter*>(Decoder.Get()),
                           static_cast<IBaseFilter*>(Source.Get())})
      f->Stop();
    Source->Pin()->Disconnect();
    Decoder->GetPin(0)->Disconnect();
    Decoder->GetPin(1)->Disconnect();
    Renderer->GetPin(0)->Disconnect();
  }
  HRESULT Connect() {
    if (HRESULT hr = Source->Pin()->Connect(Decoder->GetPin(0), nullptr); FAILED(hr)) return hr;
    return Decoder->GetPin(1)->Connect(Renderer->GetPin(0), nullptr);
  }
  HRESULT Pause() {
    HRESULT hr = Renderer->Pause();
    if (SUCCEEDED(hr)) hr = Decoder->Pause();
    if (SUCCEEDED(hr)) hr = Source->Pause();
    return hr;
  }
};

// Opaque pixels of the overlay at time for a picture shown at twice its
// size, and the box they span.
struct TCoverage {
  long long Pixels = 0;
  int Left = 1 << 30, Top = 1 << 30, Right = -1, Bottom = -1;
};
TCoverage Coverage(ISubtitleOverlay* overlay, REFERENCE_TIME time) {
  std::shared_ptr<const TSubtitleOverlay> shown;
  EXPECT_EQ(overlay->GetOverlay(time, 2 * kVideoWidth, 2 * kVideoHeight, kVideoWidth, kVideoHeight, &shown), S_OK);
  TCoverage c;
  if (!shown) return c;
  EXPECT_EQ(shown->Width, 2 * kVideoWidth);
  for (const TSubtitleImage& image : shown->Images)
    for (int y = 0; y < image.Height; ++y)
      for (int x = 0; x < image.Width; ++x)
        if (image.Pixels[static_cast<std::size_t>(y) * image.Width + x] >> 24) {
          ++c.Pixels;
          c.Left = std::min(c.Left, image.X + x);
          c.Right = std::max(c.Right, image.X + x);
          c.Top = std::min(c.Top, image.Y + y);
          c.Bottom = std::max(c.Bottom, image.Y + y);
        }
  return c;
}

TEST(SubtitleDecoderTest, EachCodecsLineIsShownInItsIntervalOverTheLowerPictureAndAFlushDropsIt) {
  struct TRow {
    const char* Name;
    AVCodecID Bitmap;  // AV_CODEC_ID_NONE: the corpus file's text track
    int Events;
  };
  const TRow rows[] = {{"subs.mkv", AV_CODEC_ID_NONE, 1},
                       {"subs.mp4", AV_CODEC_ID_NONE, 1},
                       {"dvdsub", AV_CODEC_ID_DVD_SUBTITLE, 1},
                       {"dvbsub", AV_CODEC_ID_DVB_SUBTITLE, 2}};
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    TTestStream stream;
    std::string error;
    const bool made = row.Bitmap != AV_CODEC_ID_NONE ? MakeBitmapStream(row.Bitmap, &stream, &error)
                                 : ReadTestStream(TestMediaPath(row.Name), AVMEDIA_TYPE_SUBTITLE, &stream, &error);
    ASSERT_TRUE(made) << error;
    ASSERT_FALSE(stream.Packets.empty());
    TSubtitleChain chain(stream);
    ASSERT_EQ(chain.Connect(), S_OK);
    ASSERT_EQ(chain.Pause(), S_OK);
    // mov_text also carries the empty stretch before the line, which
    // decodes to nothing.
    for (std::size_t i = 0; i < stream.Packets.size(); ++i)
      ASSERT_EQ(chain.Source->Push(stream.Packets[i], i == 0), S_OK);

    LONGLONG events = 0, decoded = 0;
    EXPECT_EQ(chain.Renderer->GetEventsReceived(&events), S_OK);
    EXPECT_EQ(events, row.Events);
    EXPECT_EQ(chain.Decoder->GetDecoderStatistics(nullptr, &decoded, nullptr, nullptr), S_OK);
    EXPECT_EQ(decoded, row.Events);

    ISubtitleOverlay* overlay = chain.Renderer.Get();
    const TCoverage on = Coverage(overlay, 2 * UNITS);
    EXPECT_GT(on.Pixels, 0);
    EXPECT_GT(on.Top, kVideoHeight);  // the lower half of the 480-line display
    if (row.Bitmap != AV_CODEC_ID_NONE) {
      // The box, scaled with the picture.
      EXPECT_EQ(on.Pixels, 200LL * 40);
      EXPECT_EQ(on.Left, 220);
      EXPECT_EQ(on.Top, 400);
      EXPECT_EQ(on.Right, 419);
      EXPECT_EQ(on.Bottom, 439);
    }
    for (REFERENCE_TIME outside : {UNITS / 2, 3 * UNITS + UNITS / 2})
      EXPECT_EQ(Coverage(overlay, outside).Pixels, 0) << outside;

    ASSERT_EQ(chain.Source->Pin()->DeliverBeginFlush(), S_OK);
    ASSERT_EQ(chain.Source->Pin()->DeliverEndFlush(), S_OK);
    EXPECT_EQ(Coverage(overlay, 2 * UNITS).Pixels, 0);
  }
}

TEST(SubtitleDecoderTest, ATextTrackOfVeryManyLinesKeepsOnlyThoseNotLongPast) {
  TTestStream one;
  std::string error;
  ASSERT_TRUE(ReadTestStream(TestMediaPath("subs.mkv"), AVMEDIA_TYPE_SUBTITLE, &one, &error)) << error;
  ASSERT_FALSE(one.Packets.empty());
  // 2,000 lines, one every 0.1 s for 0.05 s: 200 s of them.
  TTestStream stream;
  stream.Type = one.Type;
  for (int i = 0; i < 2000; ++i) {
    TTestPacket packet = one.Packets[0];
    packet.Start = i * UNITS / 10;
    packet.Stop = packet.Start + UNITS / 20;
    stream.Packets.push_back(std::move(packet));
  }
  TSubtitleChain chain(stream);
  ASSERT_EQ(chain.Connect(), S_OK);
  ASSERT_EQ(chain.Pause(), S_OK);
  const auto push = [&](std::size_t first) {
    for (std::size_t i = first; i < stream.Packets.size(); ++i)
      ASSERT_EQ(chain.Source->Push(stream.Packets[i], i == first), S_OK);
  };
  push(0);
  EXPECT_EQ(chain.Renderer->TextEventCount(), 2000u);  // nothing shown yet: nothing is past

  ISubtitleOverlay* overlay = chain.Renderer.Get();
  const REFERENCE_TIME present = 150 * UNITS + UNITS / 50;  // inside line 1,500
  EXPECT_GT(Coverage(overlay, present).Pixels, 0);
  // What ended 10 s or more before is gone (lines up to 1,399); the rest,
  // the future's too, stays and shows.
  EXPECT_EQ(chain.Renderer->TextEventCount(), 600u);
  EXPECT_GT(Coverage(overlay, present).Pixels, 0);
  EXPECT_GT(Coverage(overlay, 199 * UNITS + 9 * UNITS / 10 + UNITS / 50).Pixels, 0);
  EXPECT_GT(Coverage(overlay, 141 * UNITS + UNITS / 50).Pixels, 0);
  EXPECT_EQ(Coverage(overlay, 130 * UNITS + UNITS / 50).Pixels, 0);  // let go (no seek came back to it)

  // A seek back flushes, and the lines delivered again show.
  ASSERT_EQ(chain.Source->Pin()->DeliverBeginFlush(), S_OK);
  ASSERT_EQ(chain.Source->Pin()->DeliverEndFlush(), S_OK);
  push(1000);
  EXPECT_GT(Coverage(overlay, 100 * UNITS + UNITS / 50).Pixels, 0);
  EXPECT_EQ(chain.Renderer->TextEventCount(), 1000u);  // the track had not doubled again
}

}  // namespace
