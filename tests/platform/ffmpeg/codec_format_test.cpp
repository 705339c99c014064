// The packet media type: parameters of real streams survive the trip
// through the format block, and malformed blocks are refused without
// touching the caller's parameters.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/dshow/errors.h"
#include "platform/dshow/uuids.h"
#include "platform/dshow/subtitle_sample.h"
#include "platform/ffmpeg/codec_format.h"
#include "platform/ffmpeg/ffmpeg_ptr.h"
#include "tests/platform/ffmpeg/parser_test_support.h"

namespace {

// Takes each stream of each file through the media type and back, comparing the result with what
// libavformat reported. The time base and frame rate have no place in AVCodecParameters, so they
// are checked in the format block itself.
TEST(CodecFormatTest, StreamParametersRoundTrip) {
  for (const char* name : {"clip.mp4", "clip.mkv", "tone.wav"}) {
    SCOPED_TRACE(name);
    AVFormatContext* raw = nullptr;
    ASSERT_EQ(avformat_open_input(&raw, MediaPath(name).c_str(), nullptr, nullptr), 0);
    // Owning the context from here on closes the file even when a later ASSERT leaves the test
    // early.
    TAVFormatContextPtr format(raw);
    ASSERT_GE(avformat_find_stream_info(format.get(), nullptr), 0);
    for (unsigned i = 0; i < format->nb_streams; ++i) {
      const AVStream* stream = format->streams[i];
      const AVCodecParameters* in = stream->codecpar;
      const TMediaType mt = CodecParametersToMediaType(in, stream->time_base, stream->avg_frame_rate);
      // Whatever is not video is expected to be audio, so a file with a subtitle or data stream
      // would fail here.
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
      // Channel layouts are compared through the library, where 0 means equal; a layout can own a
      // channel map, so comparing raw bytes would not do.
      EXPECT_EQ(av_channel_layout_compare(&out->ch_layout, &in->ch_layout), 0);
      // The sizes must match before the bytes are compared, or memcmp could read past the shorter
      // block. The test for zero below it avoids handing memcmp null pointers.
      ASSERT_EQ(out->extradata_size, in->extradata_size);
      if (in->extradata_size) {
        EXPECT_EQ(std::memcmp(out->extradata, in->extradata, static_cast<std::size_t>(in->extradata_size)), 0);
      }
    }
  }
}

// Every field the block carries comes back as it went, each with a value of
// its own so that two fields swapped or one left out shows.
TEST(CodecFormatTest, EveryCarriedFieldArrivesAsItWent) {
  TAVCodecParametersPtr in = MakeAVCodecParameters();
  in->codec_type = AVMEDIA_TYPE_VIDEO;
  in->codec_id = AV_CODEC_ID_H264;
  in->codec_tag = 0x31637661;
  in->format = 3;
  in->profile = 100;
  in->level = 41;
  in->bits_per_coded_sample = 24;
  // Needs more than 32 bits: cut to 32 it would come back as 705032704.
  in->bit_rate = 5'000'000'000LL;
  in->bits_per_raw_sample = 10;
  in->width = 1920;
  in->height = 1080;
  in->sample_aspect_ratio = AVRational{4, 3};
  in->field_order = AV_FIELD_TB;
  in->color_range = AVCOL_RANGE_JPEG;
  in->color_primaries = AVCOL_PRI_BT2020;
  in->color_trc = AVCOL_TRC_SMPTE2084;
  in->color_space = AVCOL_SPC_BT2020_NCL;
  in->chroma_location = AVCHROMA_LOC_TOPLEFT;
  in->video_delay = 2;
  // From here on the values are for audio, though the stream is video: the block has to carry them
  // whatever the codec type.
  in->sample_rate = 48000;
  in->block_align = 4;
  in->frame_size = 1024;
  in->initial_padding = 1105;
  in->trailing_padding = 7;
  in->seek_preroll = 3840;
  av_channel_layout_default(&in->ch_layout, 6);
  const TMediaType mt = CodecParametersToMediaType(in.get(), AVRational{1, 90000}, AVRational{30000, 1001});
  ASSERT_NE(CodecFormatOf(mt), nullptr);

  TAVCodecParametersPtr out = MakeAVCodecParameters();
  ASSERT_EQ(MediaTypeToCodecParameters(mt, out.get()), S_OK);
  EXPECT_EQ(out->codec_type, in->codec_type);
  EXPECT_EQ(out->codec_id, in->codec_id);
  EXPECT_EQ(out->codec_tag, in->codec_tag);
  EXPECT_EQ(out->format, in->format);
  EXPECT_EQ(out->profile, in->profile);
  EXPECT_EQ(out->level, in->level);
  EXPECT_EQ(out->bits_per_coded_sample, in->bits_per_coded_sample);
  EXPECT_EQ(out->bit_rate, in->bit_rate);
  EXPECT_EQ(out->bits_per_raw_sample, in->bits_per_raw_sample);
  EXPECT_EQ(out->width, in->width);
  EXPECT_EQ(out->height, in->height);
  // AVRational has no equality operator, so its two parts are compared one by one. Literal values
  // also show a swap of the two.
  EXPECT_EQ(out->sample_aspect_ratio.num, 4);
  EXPECT_EQ(out->sample_aspect_ratio.den, 3);
  EXPECT_EQ(out->field_order, in->field_order);
  EXPECT_EQ(out->color_range, in->color_range);
  EXPECT_EQ(out->color_primaries, in->color_primaries);
  EXPECT_EQ(out->color_trc, in->color_trc);
  EXPECT_EQ(out->color_space, in->color_space);
  EXPECT_EQ(out->chroma_location, in->chroma_location);
  EXPECT_EQ(out->video_delay, in->video_delay);
  EXPECT_EQ(out->sample_rate, in->sample_rate);
  EXPECT_EQ(out->block_align, in->block_align);
  EXPECT_EQ(out->frame_size, in->frame_size);
  EXPECT_EQ(out->initial_padding, in->initial_padding);
  EXPECT_EQ(out->trailing_padding, in->trailing_padding);
  EXPECT_EQ(out->seek_preroll, in->seek_preroll);
  EXPECT_EQ(av_channel_layout_compare(&out->ch_layout, &in->ch_layout), 0);
}

// Builds one good audio type with five bytes of extradata and spoils a copy of it in one way per
// row. The same source parameters then serve for the other stream kinds, with only codec_type
// changed, so the order of the steps below matters.
TEST(CodecFormatTest, MalformedBlocksAreRefusedAndLeaveTheParametersAlone) {
  TAVCodecParametersPtr source = MakeAVCodecParameters();
  source->codec_type = AVMEDIA_TYPE_AUDIO;
  source->codec_id = AV_CODEC_ID_AAC;
  source->sample_rate = 44100;
  const std::uint8_t extra[5] = {1, 2, 3, 4, 5};
  // The parameters free their extradata with FFmpeg's allocator, so it has to come from there too.
  // The zeroed padding is what libavcodec asks for after extradata, and extradata_size leaves it
  // out.
  source->extradata = static_cast<std::uint8_t*>(av_mallocz(sizeof extra + AV_INPUT_BUFFER_PADDING_SIZE));
  std::memcpy(source->extradata, extra, sizeof extra);
  source->extradata_size = sizeof extra;
  const TMediaType good = CodecParametersToMediaType(source.get(), AVRational{1, 44100});
  // The extradata follows the struct directly and without its padding. The row that takes one byte
  // off cbFormat relies on this: it cuts off the last extradata byte.
  ASSERT_EQ(good.cbFormat, sizeof(TFFmpegCodecFormat) + sizeof extra);

  // Each row breaks one thing and leaves the rest good, so a refusal points to that check. The
  // huge size also catches a sum done in 32 bits: the struct's size plus 0xFFFFFFFF wraps to one
  // less than the struct's size, which would seem to fit the block.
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
    // Some rows write through pbFormat, so the copy needs a block of its own; otherwise one row's
    // damage would reach the next.
    TMediaType bad = good;
    row.Spoil(bad);
    TAVCodecParametersPtr out = MakeAVCodecParameters();
    // A marker that differs from the source's AAC, so that even a partial write before the refusal
    // shows.
    out->codec_id = AV_CODEC_ID_MP3;
    EXPECT_EQ(MediaTypeToCodecParameters(bad, out.get()), VFW_E_INVALIDMEDIATYPE);
    EXPECT_EQ(out->codec_id, AV_CODEC_ID_MP3);
    EXPECT_EQ(out->extradata, nullptr);
  }
  EXPECT_EQ(MediaTypeToCodecParameters(good, nullptr), E_POINTER);
  // Data gets no type at all; subtitles get theirs, with the file's fonts
  // after the extradata (the type of any other stream carries none).
  source->codec_type = AVMEDIA_TYPE_DATA;
  // The codec id is still AAC here, so it is the stream kind that denies the type.
  EXPECT_TRUE(IsEqualGUID(CodecParametersToMediaType(source.get(), AVRational{1, 1000}).majortype, GUID_NULL));
  const std::vector<std::uint8_t> fonts = PackSubtitleFonts({{"a.ttf", {1, 2, 3}}});
  source->codec_type = AVMEDIA_TYPE_SUBTITLE;
  // The frame rate 0/1 stands for none; it is given only to reach the fonts argument after it.
  const TMediaType subtitle = CodecParametersToMediaType(source.get(), AVRational{1, 1000}, {0, 1}, fonts);
  EXPECT_TRUE(IsEqualGUID(subtitle.majortype, MEDIATYPE_Subtitle));
  EXPECT_EQ(CodecFormatFonts(subtitle), fonts);
  TAVCodecParametersPtr back = MakeAVCodecParameters();
  ASSERT_EQ(MediaTypeToCodecParameters(subtitle, back.get()), S_OK);
  // Still five: the font bytes behind the extradata must not be counted as part of it.
  EXPECT_EQ(back->extradata_size, source->extradata_size);
  source->codec_type = AVMEDIA_TYPE_AUDIO;
  EXPECT_TRUE(CodecFormatFonts(CodecParametersToMediaType(source.get(), AVRational{1, 1000}, {0, 1}, fonts)).empty());
  // Font bytes that run past the block are refused like extradata that does.
  TMediaType cut = subtitle;
  // The fonts come last in the block, so one byte less cuts into them and leaves the extradata
  // whole.
  cut.cbFormat -= 1;
  EXPECT_EQ(CodecFormatOf(cut), nullptr);
}

// Files declare colour and field values that no enumerator names (an AVI
// with colour primaries 205, say); they travel as "unspecified", both ways,
// while every named value arrives as it was.
TEST(CodecFormatTest, ColourAndFieldValuesOutsideTheirEnumsTravelAsUnspecified) {
  // The fields have different enum types, so each is reached by its byte offset, once in
  // AVCodecParameters and once in the format block, and one loop serves them all. The unspecified
  // value is given per row because it differs: 0 for the range, 2 for the primaries.
  struct TRow {
    const char* What;
    std::size_t Offset;  // of the enum field in AVCodecParameters
    std::size_t FormatOffset;
    std::int32_t Last;  // the highest named value
    std::int32_t Unspecified;
  } rows[] = {
      {"field order", offsetof(AVCodecParameters, field_order), offsetof(TFFmpegCodecFormat, FieldOrder), AV_FIELD_BT,
       AV_FIELD_UNKNOWN},
      {"range", offsetof(AVCodecParameters, color_range), offsetof(TFFmpegCodecFormat, ColorRange),
       AVCOL_RANGE_NB - 1, AVCOL_RANGE_UNSPECIFIED},
      {"primaries", offsetof(AVCodecParameters, color_primaries), offsetof(TFFmpegCodecFormat, ColorPrimaries),
       AVCOL_PRI_NB - 1, AVCOL_PRI_UNSPECIFIED},
      {"transfer", offsetof(AVCodecParameters, color_trc), offsetof(TFFmpegCodecFormat, ColorTrc), AVCOL_TRC_NB - 1,
       AVCOL_TRC_UNSPECIFIED},
      {"space", offsetof(AVCodecParameters, color_space), offsetof(TFFmpegCodecFormat, ColorSpace), AVCOL_SPC_NB - 1,
       AVCOL_SPC_UNSPECIFIED},
      {"chroma location", offsetof(AVCodecParameters, chroma_location), offsetof(TFFmpegCodecFormat, ChromaLocation),
       AVCHROMA_LOC_NB - 1, AVCHROMA_LOC_UNSPECIFIED},
  };
  const auto field = [](void* base, std::size_t offset) { return static_cast<std::uint8_t*>(base) + offset; };
  // Values are copied as bytes, since converting a number outside an enum's range to that enum is
  // undefined in C++.
  const auto get = [](const std::uint8_t* at) {
    std::int32_t v = 0;
    std::memcpy(&v, at, sizeof v);
    return v;
  };
  const auto put = [](std::uint8_t* at, std::int32_t v) { std::memcpy(at, &v, sizeof v); };
  for (const TRow& row : rows) {
    // Both ends of the named range, the first value past it, one far past it and a negative one.
    // For the colour range, whose highest named value is 2, the values 0 and 2 stay, while 3, 205
    // and -1 become 0.
    for (const std::int32_t given : {0, row.Last, row.Last + 1, 205, -1}) {
      SCOPED_TRACE(std::string(row.What) + " " + std::to_string(given));
      const bool named = given >= 0 && given <= row.Last;
      TAVCodecParametersPtr source = MakeAVCodecParameters();
      source->codec_type = AVMEDIA_TYPE_VIDEO;
      source->codec_id = AV_CODEC_ID_MPEG4;
      put(field(source.get(), row.Offset), given);
      TMediaType mt = CodecParametersToMediaType(source.get(), AVRational{1, 25});
      ASSERT_NE(CodecFormatOf(mt), nullptr);
      // Read from the block before any conversion back, so that a reader which corrects the value
      // cannot hide a writer that let it through.
      EXPECT_EQ(get(mt.pbFormat + row.FormatOffset), named ? given : row.Unspecified);

      // The other way: a block carrying the value as given.
      put(mt.pbFormat + row.FormatOffset, given);
      TAVCodecParametersPtr out = MakeAVCodecParameters();
      // An unnamed value does not make the block malformed: unlike a wrong size, it is accepted
      // and replaced, so the stream stays usable.
      ASSERT_EQ(MediaTypeToCodecParameters(mt, out.get()), S_OK);
      EXPECT_EQ(get(field(out.get(), row.Offset)), named ? given : row.Unspecified);
    }
  }
}

}  // namespace
