// The libavcodec decoder filters between a fake packet source and a fake
// sink: what comes out of corpus clips matches a plain libavcodec decode of
// the same packets (side data included), the output types, flushing,
// damaged input (its events and counts, and a stream that decodes nothing),
// skip-samples trimming and the types the input refuses.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "decoder_test_support.h"
#include "platform/dshow/decoder_statistics.h"
#include "platform/dshow/error_text.h"
#include "platform/dshow/errors.h"
#include "platform/ffmpeg/codec_format.h"
#include "platform/ffmpeg/decoder_codec.h"
#include "platform/ffmpeg/ffmpeg_decoders.h"
#include "platform/framework/filter_registry.h"
#include "platform/framework/mem_allocator.h"
#include "tests/support/dshow_test_pins.h"

extern "C" {
#include <libavutil/intreadwrite.h>
}

namespace {

class DecoderTest : public ::testing::Test {
 protected:
  // GoogleTest calls this once per suite, and the derived parameterised suites inherit it, so the
  // registration can run several times in one process. The log level is global to libavutil and
  // stays set for the tests that follow.
  static void SetUpTestSuite() {
    RegisterMemoryAllocator();
    av_log_set_level(AV_LOG_FATAL);  // the damaged-packet cases are loud
  }

  // Reads the clip's stream (a corpus file, or a path) or fails the test.
  TTestStream Load(const std::string& file, AVMediaType kind) {
    TTestStream stream;
    const std::string path = file.starts_with('/') ? file : TestMediaPath(file);
    std::string error;
    if (!ReadTestStream(path, kind, &stream, &error)) ADD_FAILURE() << error;
    return stream;
  }
};

// Checks both the format GUID and the block length before the cast, and gives null when either is
// wrong. The pointer leads into the format block of mt, so the media type must outlive it; callers
// keep the type in a local variable for that reason.
const VIDEOINFOHEADER2* VideoInfo(const AM_MEDIA_TYPE& mt) {
  return IsEqualGUID(mt.formattype, FORMAT_VideoInfo2) && mt.cbFormat >= sizeof(VIDEOINFOHEADER2)
             ? reinterpret_cast<const VIDEOINFOHEADER2*>(mt.pbFormat)
             : nullptr;
}
// The audio counterpart of VideoInfo, with the same rule: the result points into mt and is null
// for another format or a block that is too short.
const WAVEFORMATEX* WaveFormat(const AM_MEDIA_TYPE& mt) {
  return IsEqualGUID(mt.formattype, FORMAT_WaveFormatEx) && mt.cbFormat >= sizeof(WAVEFORMATEX)
             ? reinterpret_cast<const WAVEFORMATEX*>(mt.pbFormat)
             : nullptr;
}

// Adds up the recorded Length rather than the size of Data, so it also works with a sink that does
// not keep the bytes.
std::int64_t TotalBytes(const std::vector<TSinkSample>& samples) {
  std::int64_t total = 0;
  for (const TSinkSample& s : samples) total += s.Length;
  return total;
}

// A chain whose decoder posts its events into a recording graph.
struct TWatchedChain : TDecoderChain {
  TComPtr<TEventGraph> Graph{new TEventGraph()};

  TWatchedChain() = default;
  TWatchedChain(const TWatchedChain&) = delete;
  TWatchedChain& operator=(const TWatchedChain&) = delete;
  ~TWatchedChain() {
    if (!Decoder) return;
    (void)Stop();
    Decoder->JoinFilterGraph(nullptr, nullptr);
  }
  HRESULT Build(const TTestStream& stream) {
    if (HRESULT hr = TDecoderChain::Build(stream); FAILED(hr)) return hr;
    return Decoder->JoinFilterGraph(Graph.Get(), L"decoder");
  }
  // param1 of every event with that code, in posting order.
  std::vector<HRESULT> Params(LONG code) {
    std::vector<HRESULT> params;
    for (const TEventGraph::TEvent& e : Graph->Events())
      if (e.Code == code) params.push_back(static_cast<HRESULT>(e.Param1));
    return params;
  }
  struct TStats {
    GUID Major{};
    LONGLONG Frames = -1, Samples = -1, Errors = -1;
  };
  // What the decoder answers through IDecoderStatistics.
  TStats Statistics() {
    TStats stats;
    TComPtr<IDecoderStatistics> statistics;
    EXPECT_EQ(static_cast<IBaseFilter*>(Decoder.Get())->QueryInterface(IID_IDecoderStatistics, statistics.PutVoid()),
              S_OK);
    if (statistics) {
      EXPECT_EQ(statistics->GetDecoderStatistics(&stats.Major, &stats.Frames, &stats.Samples, &stats.Errors), S_OK);
    }
    return stats;
  }
};

// Every byte of every packet from first on becomes zero: no decoder finds a
// header or a start code in that.
void ZeroPackets(TTestStream& stream, std::size_t first = 0) {
  for (std::size_t i = first; i < stream.Packets.size(); ++i)
    std::fill(stream.Packets[i].Data.begin(), stream.Packets[i].Data.end(), std::uint8_t{0});
}

// ---------------------------------------------------------------------------
// Whole clips: the same frames and samples as libavcodec, in the right format.

struct ClipRow {
  const char* File;
  AVMediaType Kind;
  // Video rows pass 0 here; only the audio branch of the test reads it.
  int Channels;  // audio: the output's channel count
};

class DecodeClipTest : public DecoderTest, public ::testing::WithParamInterface<ClipRow> {};

TEST_P(DecodeClipTest, DeliversWhatLibavcodecDecodesThenEndOfStream) {
  const ClipRow row = GetParam();
  const TTestStream stream = Load(row.File, row.Kind);
  ASSERT_FALSE(stream.Packets.empty());
  const TReferenceDecode reference = ReferenceDecode(stream);
  ASSERT_GT(reference.Frames, 0);

  TDecoderChain chain;
  ASSERT_EQ(chain.Build(stream), S_OK);
  ASSERT_EQ(chain.Pause(), S_OK);
  ASSERT_EQ(chain.Source->Pin()->DeliverNewSegment(0, 30 * UNITS, 1.0), S_OK);
  ASSERT_EQ(chain.PushAll(stream), S_OK);
  ASSERT_EQ(chain.Source->Pin()->DeliverEndOfStream(), S_OK);

  const std::vector<TSinkSample> samples = chain.Sink->Samples();
  ASSERT_FALSE(samples.empty());
  EXPECT_EQ(chain.Sink->EndOfStreams(), 1);
  EXPECT_EQ(chain.Sink->SamplesAtEndOfStream(), samples.size()) << "end of stream before the drained frames";
  EXPECT_EQ(chain.Sink->SegmentStarts(), std::vector<REFERENCE_TIME>{0});
  EXPECT_EQ(chain.Decoder->DamagedCount(), 0);

  EXPECT_TRUE(samples.front().Discontinuity);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(samples[i].Sync);
    EXPECT_TRUE(samples[i].HasTime);
    EXPECT_GT(samples[i].Stop, samples[i].Start);
    if (i > 0) {
      EXPECT_FALSE(samples[i].Discontinuity);
      EXPECT_GE(samples[i].Start, samples[i - 1].Start);
    }
  }

  const TMediaType out = chain.OutputType();
  if (row.Kind == AVMEDIA_TYPE_VIDEO) {
    EXPECT_EQ(static_cast<std::int64_t>(samples.size()), reference.Frames);
    std::vector<REFERENCE_TIME> starts;
    for (const TSinkSample& s : samples) starts.push_back(s.Start);
    EXPECT_EQ(starts, reference.Times);
    // Every corpus clip is 8-bit 4:2:0: the codec's own layout is taken.
    EXPECT_EQ(out.subtype, MEDIASUBTYPE_I420);
    const VIDEOINFOHEADER2* vih = VideoInfo(out);
    ASSERT_NE(vih, nullptr);
    EXPECT_EQ(vih->bmiHeader.biWidth, 160);
    EXPECT_EQ(vih->bmiHeader.biHeight, 120);
    EXPECT_EQ(vih->bmiHeader.biBitCount, 12);
    EXPECT_EQ(vih->bmiHeader.biSizeImage, 160u * 120u * 3u / 2u);
    EXPECT_EQ(vih->dwPictAspectRatioX, 4u);
    EXPECT_EQ(vih->dwPictAspectRatioY, 3u);
    EXPECT_EQ(vih->AvgTimePerFrame, UNITS / 25);
    for (const TSinkSample& s : samples) EXPECT_EQ(s.Length, 160 * 120 * 3 / 2);
  } else {
    EXPECT_EQ(out.subtype, MEDIASUBTYPE_PCM);
    const WAVEFORMATEX* wfx = WaveFormat(out);
    ASSERT_NE(wfx, nullptr);
    EXPECT_EQ(wfx->wFormatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(wfx->nSamplesPerSec, 44100u);
    EXPECT_EQ(wfx->nChannels, row.Channels);
    EXPECT_EQ(wfx->wBitsPerSample, 16);
    EXPECT_EQ(wfx->nBlockAlign, row.Channels * 2);
    EXPECT_EQ(TotalBytes(samples), reference.Samples * wfx->nBlockAlign);
    EXPECT_EQ(samples.front().Start, reference.Times.front());
    // Each sample ends where the next begins, give or take the rounding of
    // the container's packet times (well under a millisecond).
    for (std::size_t i = 1; i < samples.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_NEAR(static_cast<double>(samples[i].Start), static_cast<double>(samples[i - 1].Stop),
                  static_cast<double>(MILLISECONDS));
    }
  }
}

// The same file appears once as video and once as audio to cover both decoders. tone.wav is the
// one stereo row.
INSTANTIATE_TEST_SUITE_P(Corpus, DecodeClipTest,
                         ::testing::Values(ClipRow{"clip.mpg", AVMEDIA_TYPE_VIDEO, 0},
                                           ClipRow{"clip.ts", AVMEDIA_TYPE_VIDEO, 0},
                                           ClipRow{"clip.avi", AVMEDIA_TYPE_VIDEO, 0},
                                           ClipRow{"clip.mp4", AVMEDIA_TYPE_VIDEO, 0},
                                           ClipRow{"clip.mkv", AVMEDIA_TYPE_VIDEO, 0},
                                           ClipRow{"clip.mpg", AVMEDIA_TYPE_AUDIO, 1},
                                           ClipRow{"clip.ts", AVMEDIA_TYPE_AUDIO, 1},
                                           ClipRow{"clip.avi", AVMEDIA_TYPE_AUDIO, 1},
                                           ClipRow{"clip.mkv", AVMEDIA_TYPE_AUDIO, 1},
                                           ClipRow{"clip.mp4", AVMEDIA_TYPE_AUDIO, 1},
                                           ClipRow{"audio_only.m4a", AVMEDIA_TYPE_AUDIO, 1},
                                           ClipRow{"tone.wav", AVMEDIA_TYPE_AUDIO, 2},
                                           ClipRow{"tone.mp3", AVMEDIA_TYPE_AUDIO, 1}),
                         [](const auto& info) {
                           // Test names may not contain dots, so they become underscores. The
                           // suffix keeps the two rows of one file apart: clip.mpg gives
                           // clip_mpg_video and clip_mpg_audio.
                           std::string name = info.param.File;
                           for (char& c : name)
                             if (c == '.') c = '_';
                           return name + (info.param.Kind == AVMEDIA_TYPE_VIDEO ? "_video" : "_audio");
                         });

// The picture itself, in each output layout: the first frame as the ffmpeg
// tool delivers it in that pixel format, the codec's own YUV byte for byte,
// BGRA (rows top-down, alpha opaque) as the tool converts it.
TEST_F(DecoderTest, PictureMatchesTheFfmpegToolsInEachLayout) {
  struct TRow {
    const char* Name;
    GUID Subtype;
    const char* PixelFormat;
    std::size_t Bytes;
  };
  const TRow rows[] = {
      {"I420", MEDIASUBTYPE_I420, "yuv420p", 160 * 120 * 3 / 2},
      {"RGB32", MEDIASUBTYPE_RGB32, "bgra", 160 * 120 * 4},
  };
  const std::string path = TestMediaPath("clip.mp4");
  const TTestStream stream = Load("clip.mp4", AVMEDIA_TYPE_VIDEO);
  ASSERT_FALSE(stream.Packets.empty());
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    const std::string command = "ffmpeg -hide_banner -loglevel error -nostdin -i '" + path +
                                "' -frames:v 1 -f rawvideo -sws_flags bilinear -pix_fmt " + row.PixelFormat + " -";
    std::FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::vector<std::uint8_t> expected(row.Bytes);
    const std::size_t got = std::fread(expected.data(), 1, expected.size(), pipe);
    pclose(pipe);
    ASSERT_EQ(got, expected.size()) << "the ffmpeg tool gave no picture";

    TDecoderChain chain;
    ASSERT_EQ(chain.Build(stream, /*keepData=*/true, row.Subtype), S_OK);
    ASSERT_EQ(chain.OutputType().subtype, row.Subtype);
    ASSERT_EQ(chain.DecodeAll(stream), S_OK);
    const std::vector<TSinkSample> samples = chain.Sink->Samples();
    ASSERT_FALSE(samples.empty());
    const std::vector<std::uint8_t>& picture = samples.front().Data;
    ASSERT_EQ(picture.size(), expected.size());
    if (IsEqualGUID(row.Subtype, MEDIASUBTYPE_RGB32)) {
      for (std::size_t i = 3; i < picture.size(); i += 4) ASSERT_EQ(picture[i], 255) << "alpha at byte " << i;
    }
    EXPECT_TRUE(picture == expected);
  }
}

// ---------------------------------------------------------------------------
// Flushing in the middle of a group of pictures.

TEST_F(DecoderTest, FlushResetsTheCodecSoNoFrameFromBeforeComesOut) {
  const TTestStream stream = Load("clip.mp4", AVMEDIA_TYPE_VIDEO);
  ASSERT_FALSE(stream.Packets.empty());
  // The second key frame, as a seek would land on it.
  std::size_t key = 0;
  // Starts at 1 to pass over the opening key frame. A key of 0 doubles as "none found yet" and
  // ends the loop at the first hit.
  for (std::size_t i = 1; i < stream.Packets.size() && key == 0; ++i)
    if (stream.Packets[i].Key) key = i;
  // The key frame must lie beyond the twelve packets pushed before the flush, so that the second
  // push really jumps ahead. This also fails when the clip has no second key frame.
  ASSERT_GT(key, 12u);
  // The reference decoder starts at the key frame and never sees the earlier packets. The chain
  // must give the same times after its flush, so any frame left over from before would make the
  // lists differ.
  const TReferenceDecode fromKey = ReferenceDecode(stream, key);

  TDecoderChain chain;
  ASSERT_EQ(chain.Build(stream), S_OK);
  ASSERT_EQ(chain.Pause(), S_OK);
  // Twelve packets in, the threaded H.264 decoder still holds frames.
  ASSERT_EQ(chain.PushAll(stream, 0, 12), S_OK);
  const std::size_t before = chain.Sink->Samples().size();
  // If all twelve frames were already out, the flush would have nothing to discard and the test
  // would pass without proving anything.
  EXPECT_LT(before, 12u) << "the codec held nothing back; the test shows no fault";
  ASSERT_EQ(chain.Source->Pin()->DeliverBeginFlush(), S_OK);
  ASSERT_EQ(chain.Source->Pin()->DeliverEndFlush(), S_OK);
  EXPECT_EQ(chain.Sink->BeginFlushes(), 1);
  EXPECT_EQ(chain.Sink->EndFlushes(), 1);
  // Frames still in the codec must be thrown away by the flush, not drained to the sink, so the
  // count may not move.
  EXPECT_EQ(chain.Sink->Samples().size(), before) << "the flush delivered frames";

  chain.Sink->ClearSamples();
  ASSERT_EQ(chain.PushAll(stream, key), S_OK);
  ASSERT_EQ(chain.Source->Pin()->DeliverEndOfStream(), S_OK);
  const std::vector<TSinkSample> after = chain.Sink->Samples();
  std::vector<REFERENCE_TIME> starts;
  for (const TSinkSample& s : after) starts.push_back(s.Start);
  EXPECT_EQ(starts, fromKey.Times);
  ASSERT_FALSE(after.empty());
  EXPECT_TRUE(after.front().Discontinuity);
  EXPECT_EQ(chain.Sink->EndOfStreams(), 1);
}

// A flush after the end of the stream makes the codec usable again (a
// drained decoder takes no packets until it is reset).
TEST_F(DecoderTest, DecodesAgainAfterEndOfStreamAndFlush) {
  const TTestStream stream = Load("clip.mpg", AVMEDIA_TYPE_AUDIO);
  ASSERT_FALSE(stream.Packets.empty());
  TDecoderChain chain;
  ASSERT_EQ(chain.Build(stream), S_OK);
  // DecodeAll ends with an end of stream, which drains the codec. The chain stays paused after it,
  // so only the flush below can reset the decoder; no stop or restart helps.
  ASSERT_EQ(chain.DecodeAll(stream), S_OK);
  const std::int64_t first = TotalBytes(chain.Sink->Samples());
  ASSERT_EQ(chain.Source->Pin()->DeliverBeginFlush(), S_OK);
  ASSERT_EQ(chain.Source->Pin()->DeliverEndFlush(), S_OK);
  chain.Sink->ClearSamples();
  ASSERT_EQ(chain.PushAll(stream), S_OK);
  ASSERT_EQ(chain.Source->Pin()->DeliverEndOfStream(), S_OK);
  EXPECT_EQ(TotalBytes(chain.Sink->Samples()), first);
  // ClearSamples forgets samples only, so this counts the end of stream of both passes.
  EXPECT_EQ(chain.Sink->EndOfStreams(), 2);
}

// ---------------------------------------------------------------------------
// Damaged input is skipped and decoding goes on.

struct DamageRow {
  const char* File;
  AVMediaType Kind;
};

class DamagedPacketTest : public DecoderTest, public ::testing::WithParamInterface<DamageRow> {};

TEST_P(DamagedPacketTest, SkipsDamagedPacketsAndGoesOn) {
  const DamageRow row = GetParam();
  TTestStream stream = Load(row.File, row.Kind);
  ASSERT_GT(stream.Packets.size(), 40u);
  // Packets 5..9 become noise, packet 10 is cut to three bytes.
  std::uint32_t seed = 12345;
  for (std::size_t i = 5; i < 10; ++i)
    for (std::uint8_t& b : stream.Packets[i].Data) {
      seed = seed * 1103515245u + 12345u;
      b = static_cast<std::uint8_t>(seed >> 16);
    }
  stream.Packets[10].Data.resize(3);
  const TReferenceDecode reference = ReferenceDecode(stream);

  TWatchedChain chain;
  ASSERT_EQ(chain.Build(stream), S_OK);
  ASSERT_EQ(chain.Pause(), S_OK);
  EXPECT_EQ(chain.Source->PushEmpty(), S_OK);
  ASSERT_EQ(chain.PushAll(stream), S_OK);
  ASSERT_EQ(chain.Source->Pin()->DeliverEndOfStream(), S_OK);

  const std::vector<TSinkSample> samples = chain.Sink->Samples();
  EXPECT_EQ(chain.Sink->EndOfStreams(), 1);
  ASSERT_FALSE(samples.empty());
  EXPECT_GT(chain.Decoder->DamagedCount(), 0);
  // Decoding went on: output reaches the last second of the clip.
  EXPECT_GT(samples.back().Start, 2 * UNITS);
  if (row.Kind == AVMEDIA_TYPE_AUDIO) {
    const TMediaType out = chain.OutputType();
    ASSERT_NE(WaveFormat(out), nullptr);
    EXPECT_EQ(TotalBytes(samples), reference.Samples * WaveFormat(out)->nBlockAlign);
  }

  // The file says it is damaged: one event for each kind of error, not one
  // a packet, and the stream still ends cleanly.
  EXPECT_EQ(chain.Graph->Count(EC_ERRORABORT), 0);
  std::vector<HRESULT> kinds = chain.Params(EC_STREAM_ERROR_STILLPLAYING);
  ASSERT_FALSE(kinds.empty());
  EXPECT_LT(static_cast<std::int64_t>(kinds.size()), chain.Decoder->DamagedCount());
  for (const HRESULT kind : kinds) EXPECT_TRUE(FAILED(kind)) << std::hex << kind;
  std::sort(kinds.begin(), kinds.end());
  EXPECT_EQ(std::adjacent_find(kinds.begin(), kinds.end()), kinds.end()) << "a kind was posted twice";
  const HRESULT undecodable = row.Kind == AVMEDIA_TYPE_VIDEO ? FLUVORA_E_UNDECODABLE_VIDEO : FLUVORA_E_UNDECODABLE_AUDIO;
  EXPECT_TRUE(std::binary_search(kinds.begin(), kinds.end(), undecodable));

  // The counts --stats prints.
  const TWatchedChain::TStats stats = chain.Statistics();
  EXPECT_TRUE(IsEqualGUID(stats.Major, row.Kind == AVMEDIA_TYPE_VIDEO ? MEDIATYPE_Video : MEDIATYPE_Audio));
  EXPECT_EQ(stats.Errors, chain.Decoder->DamagedCount());
  EXPECT_EQ(stats.Frames, reference.Frames);
  EXPECT_EQ(stats.Samples, row.Kind == AVMEDIA_TYPE_AUDIO ? reference.Samples : 0);
}

INSTANTIATE_TEST_SUITE_P(Corpus, DamagedPacketTest,
                         ::testing::Values(DamageRow{"clip.avi", AVMEDIA_TYPE_AUDIO},
                                           DamageRow{"clip.ts", AVMEDIA_TYPE_AUDIO},
                                           DamageRow{"clip.avi", AVMEDIA_TYPE_VIDEO},
                                           DamageRow{"clip.mp4", AVMEDIA_TYPE_VIDEO}),
                         [](const auto& info) {
                           std::string name = info.param.File;
                           for (char& c : name)
                             if (c == '.') c = '_';
                           return name + (info.param.Kind == AVMEDIA_TYPE_VIDEO ? "_video" : "_audio");
                         });

// ---------------------------------------------------------------------------
// How a stream ends. One that brought packets and gave not one sample to
// show fails with the decoder's reason in place of the end of the stream;
// one without packets, or with only empty samples, ends as usual.

std::string ReproducerPath(const char* name) { return std::string(FLUVORA_REGRESSIONS_DIR) + "/" + name; }

TEST_F(DecoderTest, AStreamThatDecodesNothingEndsOnAnErrorInsteadOfItsEnd) {
  const std::string rawVideo = ReproducerPath("complete-with-no-frame-raw-8192.avi");
  enum class TFeed { AllPackets, NoPackets, EmptySamples };
  struct TRow {
    const char* Name;
    std::string File;
    AVMediaType Kind;
    bool Zeroed;
    TFeed Feed;
    HRESULT Failure;  // S_OK: the stream ends cleanly
  };
  const TRow rows[] = {
      // Declares 8192x8192 pictures, holds 64x48 ones: libavcodec refuses every packet.
      {"raw video of another size", rawVideo, AVMEDIA_TYPE_VIDEO, false, TFeed::AllPackets, FLUVORA_E_UNDECODABLE_VIDEO},
      {"zeroed mpeg4", "clip.avi", AVMEDIA_TYPE_VIDEO, true, TFeed::AllPackets,
       FLUVORA_E_UNDECODABLE_VIDEO},
      {"zeroed mp3", "clip.avi", AVMEDIA_TYPE_AUDIO, true, TFeed::AllPackets,
       FLUVORA_E_UNDECODABLE_AUDIO},
      {"no packets", rawVideo, AVMEDIA_TYPE_VIDEO, false, TFeed::NoPackets, S_OK},
      {"only empty samples", "clip.avi", AVMEDIA_TYPE_AUDIO, false, TFeed::EmptySamples, S_OK},
      {"a clean clip", "clip.avi", AVMEDIA_TYPE_VIDEO, false, TFeed::AllPackets, S_OK},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    TTestStream stream = Load(row.File, row.Kind);
    ASSERT_FALSE(stream.Packets.empty());
    if (row.Zeroed) ZeroPackets(stream);
    TWatchedChain chain;
    ASSERT_EQ(chain.Build(stream), S_OK);
    ASSERT_EQ(chain.Pause(), S_OK);
    if (row.Feed == TFeed::AllPackets) {
      ASSERT_EQ(chain.PushAll(stream), S_OK);
    }
    for (int i = 0; row.Feed == TFeed::EmptySamples && i < 3; ++i) ASSERT_EQ(chain.Source->PushEmpty(), S_OK);
    const HRESULT end = chain.Source->Pin()->DeliverEndOfStream();

    EXPECT_EQ(end, row.Failure);
    if (FAILED(row.Failure)) {
      EXPECT_EQ(chain.Sink->EndOfStreams(), 0) << "an empty stream passed for a complete one";
      EXPECT_TRUE(chain.Sink->Samples().empty());
      EXPECT_EQ(chain.Params(EC_ERRORABORT), std::vector<HRESULT>{row.Failure});
      // The errors along the way: one kind, posted once, not once a packet.
      EXPECT_EQ(chain.Params(EC_STREAM_ERROR_STILLPLAYING), std::vector<HRESULT>{row.Failure});
      EXPECT_EQ(chain.Statistics().Frames, 0);
      EXPECT_GE(chain.Statistics().Errors, static_cast<LONGLONG>(stream.Packets.size()) / 2);
    } else {
      EXPECT_EQ(chain.Sink->EndOfStreams(), 1);
      EXPECT_TRUE(chain.Graph->Events().empty()) << chain.Graph->Events().front().Code;
    }
  }
}

// Each stretch of the stream is judged on its own: after a flush the same
// failure ends the stream again (a seek in a file that never decodes), but
// the kind of error was already reported and is not posted twice; a flush
// before the end starts the count afresh.
TEST_F(DecoderTest, AFlushStartsTheJudgementAfreshAndKindsStayReportedOnce) {
  TTestStream stream = Load("clip.avi", AVMEDIA_TYPE_VIDEO);
  ASSERT_GT(stream.Packets.size(), 60u);
  TTestStream zeroed = stream;
  ZeroPackets(zeroed);
  TWatchedChain chain;
  ASSERT_EQ(chain.Build(stream), S_OK);
  ASSERT_EQ(chain.Pause(), S_OK);
  const auto flush = [&] {
    ASSERT_EQ(chain.Source->Pin()->DeliverBeginFlush(), S_OK);
    ASSERT_EQ(chain.Source->Pin()->DeliverEndFlush(), S_OK);
  };
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(chain.PushAll(zeroed), S_OK);
    EXPECT_EQ(chain.Source->Pin()->DeliverEndOfStream(), FLUVORA_E_UNDECODABLE_VIDEO);
    flush();
  }
  EXPECT_EQ(chain.Params(EC_ERRORABORT), std::vector<HRESULT>(2, FLUVORA_E_UNDECODABLE_VIDEO));
  EXPECT_EQ(chain.Params(EC_STREAM_ERROR_STILLPLAYING), std::vector<HRESULT>{FLUVORA_E_UNDECODABLE_VIDEO});

  // Good pictures, then a flush (a seek) into packets that all fail, which
  // still fail the stream: what came before the flush does not count.
  ASSERT_EQ(chain.PushAll(stream, 0, 50), S_OK);
  ASSERT_FALSE(chain.Sink->Samples().empty());
  flush();
  ASSERT_EQ(chain.PushAll(zeroed, 50), S_OK);
  EXPECT_EQ(chain.Source->Pin()->DeliverEndOfStream(), FLUVORA_E_UNDECODABLE_VIDEO);
  EXPECT_EQ(chain.Params(EC_ERRORABORT).size(), 3u);

  // A good stretch after all that ends cleanly.
  flush();
  ASSERT_EQ(chain.PushAll(stream), S_OK);
  EXPECT_EQ(chain.Source->Pin()->DeliverEndOfStream(), S_OK);
  EXPECT_EQ(chain.Sink->EndOfStreams(), 1);
  EXPECT_EQ(chain.Params(EC_ERRORABORT).size(), 3u);
  EXPECT_EQ(chain.Params(EC_STREAM_ERROR_STILLPLAYING).size(), 1u);
}

// ---------------------------------------------------------------------------
// Formats: display aspect from the sample aspect ratio, wide layouts mixed
// down to stereo.

TEST_F(DecoderTest, DisplayAspectComesFromTheSampleAspectRatio) {
  TTestStream stream = Load("clip.mpg", AVMEDIA_TYPE_VIDEO);
  ASSERT_FALSE(stream.Packets.empty());
  // The format block of the loaded type is edited in place. This must happen before Build, which
  // connects with that type.
  auto* format = reinterpret_cast<TFFmpegCodecFormat*>(stream.Type.pbFormat);
  format->SampleAspectNum = 2;
  format->SampleAspectDen = 1;
  TDecoderChain chain;
  ASSERT_EQ(chain.Build(stream), S_OK);
  const TMediaType out = chain.OutputType();
  const VIDEOINFOHEADER2* vih = VideoInfo(out);
  ASSERT_NE(vih, nullptr);
  EXPECT_EQ(vih->dwPictAspectRatioX, 8u);  // 160 * 2 : 120
  EXPECT_EQ(vih->dwPictAspectRatioY, 3u);
  EXPECT_EQ(vih->bmiHeader.biWidth, 160);  // the picture itself is not stretched
}

// A picture size change mid-stream is scaled to the connected size (the
// connection is not renegotiated). The smaller clip is made here with the
// ffmpeg tool; MPEG-1 carries its sequence header in-band, so its packets
// can follow the corpus clip's on the same connection.
TEST_F(DecoderTest, PicturesOfAnotherSizeAreScaledToTheConnectedSize) {
  const TTestStream big = Load("clip.mpg", AVMEDIA_TYPE_VIDEO);
  ASSERT_FALSE(big.Packets.empty());
  const std::string small = ::testing::TempDir() + "decoder_small_clip.mpg";
  const std::string command = "ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i "
                              "testsrc2=size=96x64:rate=25:duration=1 -c:v mpeg1video -f mpeg '" +
                              small + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << "the ffmpeg tool could not make the clip";
  TTestStream second;
  std::string error;
  ASSERT_TRUE(ReadTestStream(small, AVMEDIA_TYPE_VIDEO, &second, &error)) << error;
  std::remove(small.c_str());
  TTestStream both = big;
  const REFERENCE_TIME offset = big.Packets.back().Start + UNITS;
  for (TTestPacket p : second.Packets) {
    p.Start += offset;
    p.Stop += offset;
    both.Packets.push_back(std::move(p));
  }
  const TReferenceDecode reference = ReferenceDecode(both);
  ASSERT_GT(reference.Frames, static_cast<std::int64_t>(big.Packets.size()));
  for (const auto& [subtype, bytes] : {std::pair{MEDIASUBTYPE_I420, 160 * 120 * 3 / 2},
                                        std::pair{MEDIASUBTYPE_RGB32, 160 * 120 * 4}}) {
    SCOPED_TRACE(bytes);
    TDecoderChain chain;
    ASSERT_EQ(chain.Build(both, false, subtype), S_OK);
    ASSERT_EQ(chain.DecodeAll(both), S_OK);
    const std::vector<TSinkSample> samples = chain.Sink->Samples();
    EXPECT_EQ(static_cast<std::int64_t>(samples.size()), reference.Frames);
    ASSERT_FALSE(samples.empty());
    EXPECT_GE(samples.back().Start, offset) << "nothing of the smaller clip came out";
    for (const TSinkSample& s : samples) EXPECT_EQ(s.Length, bytes);
    EXPECT_EQ(chain.Decoder->DamagedCount(), 0);
  }
}

TEST_F(DecoderTest, SixChannelsAreMixedDownToStereoKeepingEverySample) {
  // Front left carries a signal, every other channel is silent.
  const TTestStream stream = MakePcmStream(6, 48000, 10, 4800, [](int channel, std::int64_t) -> std::int16_t {
    return channel == 0 ? 8000 : 0;
  });
  TDecoderChain chain;
  ASSERT_EQ(chain.Build(stream, /*keepData=*/true), S_OK);
  // The output type is fixed by the connection, so the mixdown to two channels is visible before
  // any packet is pushed.
  const TMediaType out = chain.OutputType();
  const WAVEFORMATEX* wfx = WaveFormat(out);
  ASSERT_NE(wfx, nullptr);
  EXPECT_EQ(wfx->nChannels, 2);
  EXPECT_EQ(wfx->nSamplesPerSec, 48000u);
  ASSERT_EQ(chain.DecodeAll(stream), S_OK);

  const std::vector<TSinkSample> samples = chain.Sink->Samples();
  // Ten packets of 4800 samples are 48,000 samples, or one second, and each takes 4 bytes as
  // 16-bit stereo: 192,000 bytes.
  EXPECT_EQ(TotalBytes(samples), 48000 * 4);
  ASSERT_FALSE(samples.empty());
  const auto* pcm = reinterpret_cast<const std::int16_t*>(samples[1].Data.data());
  // Samples are interleaved, left before right. The bound is well below the input value of 8000
  // because a mixdown may scale the channels to avoid clipping.
  EXPECT_GT(pcm[0], 1000) << "left";
  EXPECT_EQ(pcm[1], 0) << "right";
  EXPECT_EQ(samples.back().Stop, UNITS);
  for (std::size_t i = 1; i < samples.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(static_cast<double>(samples[i].Start), static_cast<double>(samples[i - 1].Stop), 1.0);
  }
}

// Skip-samples side data as demuxers attach it (the encoder's priming on
// the first packet, its padding on the last): libavcodec drops exactly
// those samples, and the first one kept is timed where it lies.
TEST_F(DecoderTest, SkipSamplesSideDataTrimsExactlyThePrimingAndThePadding) {
  constexpr int kRate = 8000;  // 1250 units a sample, no rounding
  constexpr int kPackets = 4;
  constexpr int kPerPacket = 1024;
  constexpr std::int64_t kTotal = kPackets * kPerPacket;
  // The value of each sample is its own index. The 4096 samples fit in 16 bits, so the first and
  // last values show exactly where the trimming cut.
  const auto ramp = [](int, std::int64_t n) { return static_cast<std::int16_t>(n); };
  // Builds the block in libavcodec's layout: the samples to drop at the start as a little-endian
  // 32-bit number, then those to drop at the end, then two bytes left at zero.
  const auto skip = [](std::uint32_t start, std::uint32_t end) {
    std::vector<std::uint8_t> blob(10, 0);
    AV_WL32(blob.data(), start);
    AV_WL32(blob.data() + 4, end);
    return std::vector<TTestSideData>{{AV_PKT_DATA_SKIP_SAMPLES, blob}};
  };
  struct Row {
    const char* Name;
    std::uint32_t Priming;
    std::uint32_t Padding;
  };
  // With 1024 samples a packet, a priming of 1500 swallows the whole first packet and 476 samples
  // of the second. The last row trims both ends and keeps 4096 - 1105 - 227 = 2764 samples.
  for (const Row row : {Row{"inside the first packet", 300, 0}, Row{"past the first packet", 1500, 0},
                        Row{"padding only", 0, 700}, Row{"priming and padding", 1105, 227}}) {
    SCOPED_TRACE(row.Name);
    TTestStream stream = MakePcmStream(1, kRate, kPackets, kPerPacket, ramp);
    if (row.Priming) stream.Packets.front().SideData = skip(row.Priming, 0);
    if (row.Padding) stream.Packets.back().SideData = skip(0, row.Padding);
    TDecoderChain chain;
    ASSERT_EQ(chain.Build(stream, /*keepData=*/true), S_OK);
    ASSERT_EQ(chain.DecodeAll(stream), S_OK);

    const std::vector<TSinkSample> samples = chain.Sink->Samples();
    ASSERT_FALSE(samples.empty());
    std::vector<std::int16_t> pcm;
    for (const TSinkSample& s : samples) {
      const auto* values = reinterpret_cast<const std::int16_t*>(s.Data.data());
      pcm.insert(pcm.end(), values, values + s.Data.size() / 2);
    }
    const std::int64_t kept = kTotal - row.Priming - row.Padding;
    ASSERT_EQ(static_cast<std::int64_t>(pcm.size()), kept);
    EXPECT_EQ(pcm.front(), ramp(0, row.Priming));
    EXPECT_EQ(pcm.back(), ramp(0, kTotal - row.Padding - 1));
    // The start moves with the trimmed samples instead of staying at 0: 300 samples at 1250 units
    // each begin at 375,000.
    EXPECT_EQ(samples.front().Start, row.Priming * UNITS / kRate);
    // Padding shortens the end in the same way: with 700 samples dropped, 3396 * 1250 = 4,245,000.
    EXPECT_EQ(samples.back().Stop, (kTotal - row.Padding) * UNITS / kRate);
    EXPECT_EQ(chain.Decoder->DamagedCount(), 0);
  }
}

// A stream that declares a picture beyond the bound: it connects (the size
// is the stream's), and its first packet ends it with an error event of its
// own; nothing is decoded or delivered. At the bound a picture is taken.
TEST_F(DecoderTest, APictureBeyondTheBoundEndsTheStreamWithAnErrorEvent) {
  struct TRow {
    int Width, Height;
    bool Refused;
  };
  for (const TRow& row : {TRow{9000, 8000, true}, TRow{8192, 8192, false}}) {
    SCOPED_TRACE(row.Width);
    TTestStream stream = Load("clip.mpg", AVMEDIA_TYPE_VIDEO);
    ASSERT_FALSE(stream.Packets.empty());
    stream.Packets.resize(1);
    auto* format = reinterpret_cast<TFFmpegCodecFormat*>(stream.Type.pbFormat);
    format->Width = row.Width;
    format->Height = row.Height;
    TDecoderChain chain;
    TComPtr<TEventGraph> graph(new TEventGraph());
    ASSERT_EQ(chain.Build(stream), S_OK);
    ASSERT_EQ(chain.Decoder->JoinFilterGraph(graph.Get(), L"decoder"), S_OK);
    ASSERT_EQ(chain.Pause(), S_OK);
    const HRESULT hr = chain.Source->Push(stream.Packets.front(), true);
    if (row.Refused) {
      EXPECT_EQ(hr, FLUVORA_E_PICTURE_TOO_LARGE);
      const auto events = graph->Events();
      ASSERT_EQ(events.size(), 1u);
      EXPECT_EQ(events.front().Code, EC_ERRORABORT);
      EXPECT_EQ(events.front().Param1, FLUVORA_E_PICTURE_TOO_LARGE);
      EXPECT_EQ(AMGetErrorText(FLUVORA_E_PICTURE_TOO_LARGE).rfind("Cannot play back the video stream", 0), 0u);
    } else {
      // The real pictures are smaller than declared: scaled up, delivered.
      EXPECT_EQ(hr, S_OK);
      EXPECT_EQ(graph->Count(EC_ERRORABORT), 0);
    }
    EXPECT_EQ(chain.Stop(), S_OK);
    chain.Decoder->JoinFilterGraph(nullptr, nullptr);
  }
}

// ---------------------------------------------------------------------------
// Connections: what the input refuses, and the output's order.

TMediaType Corrupted(const TMediaType& good, void (*change)(TMediaType&)) {
  // Works on a copy because several rows are derived from the same good type.
  TMediaType mt(good);
  change(mt);
  return mt;
}

TEST_F(DecoderTest, InputRefusesWhatItCannotDecode) {
  const TTestStream video = Load("clip.mpg", AVMEDIA_TYPE_VIDEO);
  const TTestStream audio = Load("clip.mpg", AVMEDIA_TYPE_AUDIO);
  ASSERT_FALSE(video.Packets.empty());
  ASSERT_FALSE(audio.Packets.empty());
  struct Row {
    const char* Name;
    bool Video;  // offered to the video decoder, else to the audio decoder
    TMediaType Type;
    HRESULT Expected;
  };
  // The two good rows are the control. Most other rows change one aspect of a good type, so a
  // refusal can be put down to that change.
  const Row rows[] = {
      {"good video", true, video.Type, S_OK},
      {"good audio", false, audio.Type, S_OK},
      {"audio to the video decoder", true, audio.Type, S_FALSE},
      {"video to the audio decoder", false, video.Type, S_FALSE},
      {"other subtype", true, Corrupted(video.Type, [](TMediaType& mt) { mt.subtype = MEDIASUBTYPE_RGB32; }),
       S_FALSE},
      {"unknown codec", true, Corrupted(video.Type, [](TMediaType& mt) {
         reinterpret_cast<TFFmpegCodecFormat*>(mt.pbFormat)->CodecId = AV_CODEC_ID_NONE;
       }),
       S_FALSE},
      {"block size mismatch", true, Corrupted(video.Type, [](TMediaType& mt) {
         // Only the size stored inside the block changes; cbFormat keeps its value, so the two
         // disagree.
         reinterpret_cast<TFFmpegCodecFormat*>(mt.pbFormat)->Size = 1;
       }),
       S_FALSE},
      {"block cut short", true, Corrupted(video.Type, [](TMediaType& mt) { mt.cbFormat = 8; }), S_FALSE},
      {"no picture size", true, Corrupted(video.Type, [](TMediaType& mt) {
         auto* f = reinterpret_cast<TFFmpegCodecFormat*>(mt.pbFormat);
         f->Width = 0;
         f->Height = 0;
       }),
       S_FALSE},
      {"no sample rate", false, Corrupted(audio.Type, [](TMediaType& mt) {
         reinterpret_cast<TFFmpegCodecFormat*>(mt.pbFormat)->SampleRate = 0;
       }),
       S_FALSE},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    TComPtr<TFFmpegDecoderBase> decoder;
    if (row.Video)
      decoder = TComPtr<TFFmpegDecoderBase>(new TFFmpegVideoDecoder());
    else
      decoder = TComPtr<TFFmpegDecoderBase>(new TFFmpegAudioDecoder());
    // S_FALSE is a success code in COM, so the exact value is compared; SUCCEEDED would take a
    // refusal for an acceptance.
    EXPECT_EQ(decoder->InputPin()->QueryAccept(&row.Type), row.Expected);
    // A refused type cannot be connected either.
    TComPtr<TFakePacketSource> source(new TFakePacketSource(row.Type, 1024));
    const HRESULT hr = source->Pin()->Connect(decoder->InputPin(), nullptr);
    EXPECT_EQ(SUCCEEDED(hr), row.Expected == S_OK) << std::hex << hr;
    // Both ends are disconnected because a connected pin holds its peer. Rows whose connection was
    // refused come through here too, so the results are not checked.
    source->Pin()->Disconnect();
    decoder->InputPin()->Disconnect();
  }
}

TEST_F(DecoderTest, OutputConnectsOnlyAfterTheInput) {
  const TTestStream stream = Load("clip.mpg", AVMEDIA_TYPE_AUDIO);
  ASSERT_FALSE(stream.Packets.empty());
  TComPtr<TFFmpegDecoderBase> decoder(new TFFmpegAudioDecoder());
  TComPtr<TFakeSampleSink> sink(new TFakeSampleSink(MEDIATYPE_Audio, false));
  EXPECT_TRUE(FAILED(decoder->OutputPin()->Connect(sink->Pin(), nullptr)));
  // Nothing is offered before the codec is known.
  TComPtr<IEnumMediaTypes> types;
  ASSERT_EQ(decoder->OutputPin()->EnumMediaTypes(types.Put()), S_OK);
  AM_MEDIA_TYPE* offered = nullptr;
  ULONG fetched = 0;
  // Enumeration itself works, but the list is empty: Next answers S_FALSE when it returns fewer
  // types than asked for, here none.
  EXPECT_EQ(types->Next(1, &offered, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);
  EXPECT_FALSE(sink->Pin()->IsConnected());

  TComPtr<TFakePacketSource> source(new TFakePacketSource(stream.Type, 4096));
  ASSERT_EQ(source->Pin()->Connect(decoder->InputPin(), nullptr), S_OK);
  // The same pair of pins that failed above now connects, so the missing input was what stood in
  // the way.
  EXPECT_EQ(decoder->OutputPin()->Connect(sink->Pin(), nullptr), S_OK);
  EXPECT_EQ(sink->Pin()->CurrentMediaType().subtype, MEDIASUBTYPE_PCM);
  decoder->OutputPin()->Disconnect();
  sink->Pin()->Disconnect();
  source->Pin()->Disconnect();
  decoder->InputPin()->Disconnect();
}

TEST_F(DecoderTest, RegisteredForThePacketTypesOfEachMajorType) {
  RegisterFFmpegDecoders();
  const std::vector<TRegFilter> filters = RegisteredFiltersByMerit();
  // The pointer leads into the filters vector, so it is valid only while that snapshot lives and
  // is not changed.
  const auto find = [&](REFCLSID clsid) -> const TRegFilter* {
    for (const TRegFilter& f : filters)
      if (IsEqualGUID(f.Clsid, clsid)) return &f;
    return nullptr;
  };
  struct Row {
    CLSID Clsid;
    GUID Major;
  };
  for (const Row& row : {Row{CLSID_FFmpegVideoDecoder, MEDIATYPE_Video}, Row{CLSID_FFmpegAudioDecoder, MEDIATYPE_Audio}}) {
    const TRegFilter* entry = find(row.Clsid);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->Merit, MERIT_NORMAL);
    ASSERT_EQ(entry->InputTypes.size(), 1u);
    EXPECT_EQ(entry->InputTypes[0].Major, row.Major);
    EXPECT_EQ(entry->InputTypes[0].Sub, MEDIASUBTYPE_FFmpegPacket);
    TComPtr<IBaseFilter> filter;
    // Creates the filter by class id alone, as an application would, which shows that the
    // registration covers creation and not just the listing.
    ASSERT_EQ(CoCreateInstance(row.Clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, filter.PutVoid()), S_OK);
    CLSID clsid{};
    EXPECT_EQ(filter->GetClassID(&clsid), S_OK);
    EXPECT_EQ(clsid, row.Clsid);
  }
}

}  // namespace

// Which video packets of a seek's run-up libavcodec may skip when nothing
// refers to them: only those over before the target (time 0), never a key
// frame or a packet without a time, and one of unknown length only when it
// starts far enough back that no picture from 10 a second up reaches 0.
TEST(CodecRunUpTest, OnlyPacketsOverBeforeTheTargetAreSkippable) {
  constexpr std::int64_t ms = 10'000;
  struct TRow {
    std::int64_t Pts, Duration;
    bool Key, RunUp;
  };
  for (const TRow& row : {TRow{-80 * ms, 40 * ms, false, true}, TRow{-40 * ms, 40 * ms, false, true},
                          TRow{-39 * ms, 40 * ms, false, false}, TRow{0, 40 * ms, false, false},
                          TRow{-80 * ms, 40 * ms, true, false}, TRow{AV_NOPTS_VALUE, 40 * ms, false, false},
                          TRow{-101 * ms, 0, false, true}, TRow{-100 * ms, 0, false, false},
                          TRow{-50 * ms, 0, false, false}}) {
    SCOPED_TRACE(::testing::Message() << row.Pts << " " << row.Duration << " " << row.Key);
    EXPECT_EQ(TFFmpegCodec::IsRunUp(row.Pts, row.Duration, row.Key), row.RunUp);
  }
}
