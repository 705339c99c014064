// The tempo change: TAudioTempo on its own over a minute of a 440 Hz tone
// (the output keeps up with input / tempo all the way, no drift, and the
// tone stays at 440 Hz), and the audio decoder on a segment at another
// rate (its PCM lasts 1/rate of the media, its times stay media times and
// meet end to end, its tone is still 440 Hz; rate 1 is untouched).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <limits>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "decoder_test_support.h"
#include "platform/ffmpeg/audio_tempo.h"

namespace {

constexpr int kRate = 48000;
constexpr double kTone = 440.0;

std::int16_t Tone(int, std::int64_t n) {
  return static_cast<std::int16_t>(
      std::lround(12000.0 * std::sin(2.0 * std::numbers::pi * kTone * static_cast<double>(n) / kRate)));
}

// The frequency of a mono tone from its rising zero crossings, over the
// samples [from, to).
double ToneFrequency(const std::vector<std::int16_t>& pcm, std::size_t from, std::size_t to) {
  std::size_t first = 0, last = 0;
  int crossings = 0;
  for (std::size_t i = from + 1; i < to; ++i) {
    if (pcm[i - 1] < 0 && pcm[i] >= 0) {
      if (crossings == 0) first = i;
      last = i;
      ++crossings;
    }
  }
  if (crossings < 2) return 0;
  return (crossings - 1) * static_cast<double>(kRate) / static_cast<double>(last - first);
}

std::vector<std::int16_t> Samples(const std::vector<std::uint8_t>& bytes) {
  std::vector<std::int16_t> pcm(bytes.size() / 2);
  std::memcpy(pcm.data(), bytes.data(), pcm.size() * 2);
  return pcm;
}

const double kTempos[] = {0.25, 0.5, 0.75, 1.5, 2.0, 4.0};

// A minute of tone with half a second of silence from 30 s on, fed in
// pieces of a decoded AAC frame's size.
std::int16_t ToneWithGap(int, std::int64_t n) {
  return n >= 30 * kRate && n < 30 * kRate + kRate / 2 ? 0 : Tone(0, n);
}

TEST(AudioTempoTest, AMinuteOfToneKeepsUpWithInputOverTempoAndKeepsItsPitch) {
  constexpr std::int64_t kFrames = 60 * kRate;
  constexpr int kPiece = 1024;
  std::vector<std::int16_t> piece(kPiece);
  for (double tempo : kTempos) {
    SCOPED_TRACE(tempo);
    auto stretch = TAudioTempo::Create(kRate, 1, tempo);
    ASSERT_TRUE(stretch);
    std::vector<std::uint8_t> out;
    std::int64_t in = 0;
    // The output trails its ideal (input / tempo) by what the filters hold
    // back: a few pieces, under a quarter of a second of input, going up

    // 15 and over 50 to 60 are the same within 2 ms: no drift.
    const double lagBound = 0.25 * kRate / tempo;
    double worst = 0, early = 0, late = 0;
    int earlyCount = 0, lateCount = 0;
    while (in < kFrames) {
      for (int i = 0; i < kPiece; ++i) piece[i] = ToneWithGap(0, in + i);
      in += kPiece;
      ASSERT_GE(stretch->Push(reinterpret_cast<const std::uint8_t*>(piece.data()), kPiece, out), 0);
      const double lag = static_cast<double>(in) / tempo - static_cast<double>(out.size() / 2);
      worst = std::max(worst, std::abs(lag));
      if (in >= 5 * kRate && in < 15 * kRate) early += lag, ++earlyCount;
      if (in >= 50 * kRate) late += lag, ++lateCount;
    }
    EXPECT_LT(worst, lagBound);
    EXPECT_NEAR(late / lateCount, early / earlyCount, 0.01 * kRate) << "the output drifted from input / tempo";
    ASSERT_GE(stretch->Drain(out), 0);
    // After the drain, within 20 ms (of the media or of the output, the
    // longer) of the ideal length.
    EXPECT_NEAR(static_cast<double>(out.size() / 2), static_cast<double>(in) / tempo,
                0.02 * kRate * std::max(1.0, 1.0 / tempo));
    const std::vector<std::int16_t> pcm = Samples(out);
    EXPECT_NEAR(ToneFrequency(pcm, pcm.size() / 8, pcm.size() * 3 / 8), kTone, kTone * 0.01);
    // The gap comes out where the pictures of 30 s are shown, 30 s / tempo
    // in: within 20 ms of output.
    const std::size_t ideal = static_cast<std::size_t>(30.0 * kRate / tempo);
    std::size_t quiet = ideal / 2;
    int run = 0;
    for (; quiet < pcm.size() && run < kRate / 100; ++quiet) run = std::abs(pcm[quiet]) < 300 ? run + 1 : 0;
    const double gapStart = static_cast<double>(quiet - run);
    EXPECT_NEAR(gapStart, static_cast<double>(ideal), 0.02 * kRate);
  }
}

TEST(AudioTempoTest, ResetDropsWhatTheFiltersHeldAndRefusedTemposMakeNone) {
  auto stretch = TAudioTempo::Create(kRate, 2, 2.0);
  ASSERT_TRUE(stretch);
  std::vector<std::int16_t> stereo(2 * kRate / 10);
  for (std::size_t i = 0; i < stereo.size(); ++i) stereo[i] = Tone(0, static_cast<std::int64_t>(i / 2));
  std::vector<std::uint8_t> out;
  ASSERT_GE(stretch->Push(reinterpret_cast<const std::uint8_t*>(stereo.data()), kRate / 10, out), 0);
  ASSERT_TRUE(stretch->Reset());
  std::vector<std::uint8_t> rest;
  ASSERT_GE(stretch->Drain(rest), 0);
  EXPECT_TRUE(rest.empty()) << "a reset must forget the input held";

  for (double tempo : {0.2, 4.5, 0.0, -1.0, std::numeric_limits<double>::quiet_NaN()}) {
    SCOPED_TRACE(tempo);
    EXPECT_FALSE(TAudioTempo::Create(kRate, 1, tempo));
  }
}

// The decoder on a segment at rate r: PCM of 1/r the media's length, times
// in media time from the segment's first time, end to end, pitch kept.
TEST(AudioTempoTest, TheDecoderStretchesASegmentAtAnotherRateAndTimesItInMediaTime) {
  constexpr int kPackets = 100;
  constexpr int kPerPacket = 4800;  // a tenth of a second: ten seconds in all
  const TTestStream stream = MakePcmStream(1, kRate, kPackets, kPerPacket, Tone);
  const std::int64_t mediaFrames = static_cast<std::int64_t>(kPackets) * kPerPacket;
  for (double rate : {1.0, 2.0, 0.5}) {
    SCOPED_TRACE(rate);
    TDecoderChain chain;
    ASSERT_EQ(chain.Build(stream, /*keepData=*/true), S_OK);
    ASSERT_EQ(chain.Pause(), S_OK);
    ASSERT_EQ(chain.Source->Pin()->DeliverNewSegment(0, 10 * UNITS, rate), S_OK);
    EXPECT_EQ(chain.Sink->Pin()->CurrentRate(), rate) << "the rate goes on downstream";
    ASSERT_EQ(chain.PushAll(stream), S_OK);
    ASSERT_EQ(chain.Source->Pin()->DeliverEndOfStream(), S_OK);

    const std::vector<TSinkSample> samples = chain.Sink->Samples();
    ASSERT_FALSE(samples.empty());
    std::vector<std::int16_t> pcm;
    for (const TSinkSample& s : samples) {
      const std::vector<std::int16_t> part = Samples(s.Data);
      pcm.insert(pcm.end(), part.begin(), part.end());
    }
    if (rate == 1.0) {
      EXPECT_EQ(static_cast<std::int64_t>(pcm.size()), mediaFrames);
    } else {
      EXPECT_NEAR(static_cast<double>(pcm.size()), mediaFrames / rate, 0.02 * kRate);
    }
    // The first sound heard is that of the middle of atempo's first window.
    const REFERENCE_TIME lead = rate == 1.0 ? 0 : TAudioTempo::Create(kRate, 1, rate)->Lead();
    EXPECT_EQ(samples.front().Start, lead);
    // The media covered: ten seconds, within 20 ms of stretched sound and
    // the lead (what the filters give out last is the end of a window).
    EXPECT_NEAR(static_cast<double>(samples.back().Stop), 10.0 * UNITS, 0.02 * UNITS * rate + static_cast<double>(lead));
    for (std::size_t i = 1; i < samples.size(); ++i) {
      SCOPED_TRACE(i);
      ASSERT_NEAR(static_cast<double>(samples[i].Start), static_cast<double>(samples[i - 1].Stop), 1.0);
      // Each sample spans rate times its own length of media.
      const double span = static_cast<double>(samples[i].Stop - samples[i].Start);
      ASSERT_NEAR(span, static_cast<double>(samples[i].Length / 2) * UNITS / kRate * rate, 1.0);
    }
    EXPECT_NEAR(ToneFrequency(pcm, pcm.size() / 4, pcm.size() * 3 / 4), kTone, kTone * 0.01);
    EXPECT_EQ(chain.Decoder->DamagedCount(), 0);
  }
}

// A gap in the input's times (a second missing after five) at 2x: the
// output after it is timed from the gap's end, so the sound stays with its
// times, and the media covered ends where the input does.
TEST(AudioTempoTest, AGapInTheInputTimesRestartsTheOutputsReckoning) {
  constexpr int kPerPacket = 4800;
  TTestStream stream = MakePcmStream(1, kRate, 100, kPerPacket, Tone);
  for (std::size_t i = 50; i < stream.Packets.size(); ++i) {
    stream.Packets[i].Start += UNITS;
    stream.Packets[i].Stop += UNITS;
  }
  TDecoderChain chain;
  ASSERT_EQ(chain.Build(stream, /*keepData=*/true), S_OK);
  ASSERT_EQ(chain.Pause(), S_OK);
  ASSERT_EQ(chain.Source->Pin()->DeliverNewSegment(0, 20 * UNITS, 2.0), S_OK);
  ASSERT_EQ(chain.PushAll(stream), S_OK);
  ASSERT_EQ(chain.Source->Pin()->DeliverEndOfStream(), S_OK);
  const std::vector<TSinkSample> samples = chain.Sink->Samples();
  ASSERT_FALSE(samples.empty());
  // One jump between two samples, of the gap's second, and nowhere else.
  int jumps = 0;
  for (std::size_t i = 1; i < samples.size(); ++i) {
    const REFERENCE_TIME jump = samples[i].Start - samples[i - 1].Stop;
    if (std::llabs(jump) <= 1) continue;
    ++jumps;
    EXPECT_NEAR(static_cast<double>(samples[i].Start), 6.0 * UNITS + static_cast<double>(TAudioTempo::Create(kRate, 1, 2.0)->Lead()),
                0.001 * UNITS);
    EXPECT_NEAR(static_cast<double>(jump), static_cast<double>(UNITS), 0.03 * UNITS);
  }
  EXPECT_EQ(jumps, 1);
  EXPECT_NEAR(static_cast<double>(samples.back().Stop), 11.0 * UNITS, 0.04 * UNITS);
}

// A 40 ms beep of 1 kHz at each whole second, through the decoder at each
// tempo: the beeps' onsets in the stretched PCM, at the times the samples
// carry, are the media's whole seconds: the onsets' mean within 10 ms of
// the time they are heard at (at least 6 ms of media; atempo's search for
// the best overlap moves each one by several ms). Timed from the frame
// count alone they come 18 to 81 ms of media early.
std::int16_t Beeps(int, std::int64_t n) {
  if (n % kRate >= kRate * 40 / 1000) return 0;
  return static_cast<std::int16_t>(std::lround(16000.0 * std::sin(2.0 * std::numbers::pi * 1000.0 * static_cast<double>(n) / kRate)));
}

TEST(AudioTempoTest, TheStretchedSoundCarriesTheTimesOfTheMediaItPlays) {
  const TTestStream stream = MakePcmStream(1, kRate, 80, 4800, Beeps);  // 8 s
  for (double rate : kTempos) {
    SCOPED_TRACE(rate);
    TDecoderChain chain;
    ASSERT_EQ(chain.Build(stream, /*keepData=*/true), S_OK);
    ASSERT_EQ(chain.Pause(), S_OK);
    ASSERT_EQ(chain.Source->Pin()->DeliverNewSegment(0, 8 * UNITS, rate), S_OK);
    ASSERT_EQ(chain.PushAll(stream), S_OK);
    ASSERT_EQ(chain.Source->Pin()->DeliverEndOfStream(), S_OK);
    double error = 0;
    int onsets = 0;
    double quietUntil = 0.5;  // media seconds: the beep at 0 has no sound before it to lose
    for (const TSinkSample& sample : chain.Sink->Samples()) {
      const std::vector<std::int16_t> pcm = Samples(sample.Data);
      for (std::size_t i = 0; i < pcm.size(); ++i) {
        const double at = (static_cast<double>(sample.Start) + static_cast<double>(i) * rate * UNITS / kRate) / UNITS;
        if (at < quietUntil || std::abs(pcm[i]) < 1600) continue;
        error += at - std::round(at);
        ++onsets;
        quietUntil = std::round(at) + 0.5;
      }
    }
    ASSERT_GE(onsets, 6);
    EXPECT_NEAR(error / onsets * 1000, 0.0, std::max(6.0, 10.0 * rate)) << "ms of media, mean over " << onsets << " beeps";
  }
}

}  // namespace
