// The packet media type: parameters of real streams survive the trip
// through the format block, and malformed blocks are refused without
// touching the caller's parameters.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/dshow/errors.h"
#include "platform/dshow/uuids.h"
#include "platform/ffmpeg/codec_format.h"
#include "platform/ffmpeg/ffmpeg_ptr.h"
#include "tests/platform/ffmpeg/parser_test_support.h"

namespace {

TEST(CodecFormatTest, StreamParametersRoundTrip) {
  for (const char* name : {"clip.mp4", "clip.mkv", "tone.wav"}) {
    SCOPED_TRACE(name);
    AVFormatContext* raw = nullptr;
    ASSERT_EQ(avformat_open_input(&raw, MediaPath(name).c_str(), nullptr, nullptr), 0);
    TAVFormatContextPtr format(raw);
    ASSERT_GE(avformat_find_stream_info(format.get(), nullptr), 0);
    for (unsigned i = 0; i < format->nb_streams; ++i) {
      const AVStream* stream = format->streams[i];
      const AVCodecParameters* in = stream->codecpar;
      const TMediaType mt = CodecParametersToMediaType(in, stream->time_base, stream->avg_frame_rate);
      EXPECT_TRUE(IsEqualGUID(mt.majortype, in->codec_type == AVMEDIA_TYPE_VIDEO ? MEDIATYPE_Video : MEDIATYPE_Audio));
      const TFFmpegCodecFormat* f = CodecFormatOf(mt);
      ASSERT_NE(f, nullptr);
      EXPECT_EQ(f->TimeBaseNum, stream->time_base.num);
      EXPECT_EQ(f->TimeBaseDen, stream->time_base.den);
      EXPECT_EQ(f->FrameRateNum, stream->avg_frame_rate.num);

      TAVCodecParametersPtr out = MakeAVCodecParameters();
      ASSERT_EQ(MediaTypeToCodecParameters(mt, out.get()), S_OK);
      EXPECT_EQ(out->codec_type, in->codec_type);
      EXPECT_EQ(out->codec_id, in->codec_id);
      EXPECT_EQ(out->format, in->format);
      EXPECT_EQ(out->width, in->width);
      EXPECT_EQ(out->height, in->height);
      EXPECT_EQ(out->sample_rate, in->sample_rate);
      EXPECT_EQ(av_channel_layout_compare(&out->ch_layout, &in->ch_layout), 0);
      ASSERT_EQ(out->extradata_size, in->extradata_size);
      if (in->extradata_size) {
        EXPECT_EQ(std::memcmp(out->extradata, in->extradata, static_cast<std::size_t>(in->extradata_size)), 0);
      }
    }
  }
}

TEST(CodecFormatTest, MalformedBlocksAreRefusedAndLeaveTheParametersAlone) {
  TAVCodecParametersPtr source = MakeAVCodecParameters();
  source->codec_type = AVMEDIA_TYPE_AUDIO;
  source->codec_id = AV_CODEC_ID_AAC;
  source->sample_rate = 44100;
  const std::uint8_t extra[5] = {1, 2, 3, 4, 5};
  source->extradata = static_cast<std::uint8_t*>(av_mallocz(sizeof extra + AV_INPUT_BUFFER_PADDING_SIZE));
  std::memcpy(source->extradata, extra, sizeof extra);
  source->extradata_size = sizeof extra;
  const TMediaType good = CodecParametersToMediaType(source.get(), AVRational{1, 44100});
  ASSERT_EQ(good.cbFormat, sizeof(TFFmpegCodecFormat) + sizeof extra);

  struct TRow {
    const char* What;
    void (*Spoil)(TMediaType&);
  } rows[] = {
      {"other subtype", [](TMediaType& mt) { mt.subtype = MEDIASUBTYPE_PCM; }},
      {"other format type", [](TMediaType& mt) { mt.formattype = FORMAT_WaveFormatEx; }},
      {"block shorter than the struct", [](TMediaType& mt) { mt.cbFormat = sizeof(TFFmpegCodecFormat) - 1; }},
      {"extradata past the block", [](TMediaType& mt) { mt.cbFormat -= 1; }},
      {"size field of another layout", [](TMediaType& mt) { reinterpret_cast<TFFmpegCodecFormat*>(mt.pbFormat)->Size += 4; }},
      {"huge extradata size", [](TMediaType& mt) { reinterpret_cast<TFFmpegCodecFormat*>(mt.pbFormat)->ExtradataSize = 0xFFFFFFFFu; }},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.What);
    TMediaType bad = good;
    row.Spoil(bad);
    TAVCodecParametersPtr out = MakeAVCodecParameters();
    out->codec_id = AV_CODEC_ID_MP3;
    EXPECT_EQ(MediaTypeToCodecParameters(bad, out.get()), VFW_E_INVALIDMEDIATYPE);
    EXPECT_EQ(out->codec_id, AV_CODEC_ID_MP3);
    EXPECT_EQ(out->extradata, nullptr);
  }
  EXPECT_EQ(MediaTypeToCodecParameters(good, nullptr), E_POINTER);
  // Subtitles and data get no type at all.
  source->codec_type = AVMEDIA_TYPE_SUBTITLE;
  EXPECT_TRUE(IsEqualGUID(CodecParametersToMediaType(source.get(), AVRational{1, 1000}).majortype, GUID_NULL));
}

}  // namespace
