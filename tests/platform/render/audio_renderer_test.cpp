// TAudioRenderer with an output whose pulls the test performs and a clock
// on scripted system time: placement of samples at their times, gaps and
// lateness, volume on the pulled data, the clock following the sound,
// blocking on a full ring, end of stream, no clock, sound before time 0,
// and the interfaces.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <numeric>
#include <thread>

#include "platform/com/class_registry.h"
#include "platform/render/audio_renderer.h"
#include "platform/render/renderers.h"
#include "tests/platform/render/render_test_fixtures.h"

namespace {

constexpr REFERENCE_TIME ms = MILLISECONDS;
constexpr int kRate = 10000;                     // one frame = 0.1 ms = 1000 units
constexpr REFERENCE_TIME kFrame = UNITS / kRate;
constexpr int kWait = 5000;

std::vector<std::int16_t> Ramp(std::size_t frames, std::int16_t first) {
  std::vector<std::int16_t> v(frames);
  std::iota(v.begin(), v.end(), first);
  return v;
}

class AudioRendererTest : public testing::Test {
 protected:
  void SetUp() override {
    Renderer = TComPtr<TAudioRenderer>(new TAudioRenderer(Device.Factory(), [this] { return System.load(); }));
    Source = TComPtr<TTestFilter>(new TTestFilter());
    Out = Source->AddPin<TPushOutputPin>(MakePcmType(kRate, Channels()), 8000 * 2, 4);
    ASSERT_EQ(Renderer->JoinFilterGraph(Graph.Get(), L"audio"), S_OK);
    ASSERT_EQ(Out->Connect(Renderer->InputPin(), nullptr), S_OK);
    SetClock(Renderer->Clock());
  }
  void TearDown() override {
    Renderer->Stop();
    Source->Stop();
    if (Streaming.joinable()) Streaming.join();
    EXPECT_FALSE(Device.Open());  // Stop closes the output
    Out->Disconnect();  // connected pins hold each other's filters
    Renderer->InputPin()->Disconnect();
  }
  virtual int Channels() const { return 1; }
  void SetClock(IReferenceClock* clock) {
    Renderer->SetSyncSource(clock);
    Source->SetSyncSource(clock);
  }
  void Pause() {
    ASSERT_EQ(Renderer->Pause(), S_OK);
    ASSERT_EQ(Source->Pause(), S_OK);
  }
  void Run(REFERENCE_TIME start) {
    ASSERT_EQ(Renderer->Run(start), S_OK);
    ASSERT_EQ(Source->Run(start), S_OK);
  }
  HRESULT Push(const std::vector<std::int16_t>& pcm, std::optional<REFERENCE_TIME> start) {
    return Out->Push(pcm.data(), pcm.size() * 2, start);
  }
  LONGLONG FramesPlayed() {
    LONGLONG frames = 0;
    Renderer->GetStatistics(nullptr, &frames, nullptr);
    return frames;
  }
  LONGLONG BytesPlayed() {
    LONGLONG bytes = 0;
    Renderer->GetStatistics(nullptr, nullptr, &bytes);
    return bytes;
  }
  LONGLONG Position() {
    LONGLONG position = 0;
    Renderer->GetCurrentPosition(&position);
    return position;
  }

  std::atomic<REFERENCE_TIME> System{0};
  TManualAudio Device;
  TComPtr<TEventGraph> Graph{new TEventGraph()};
  TComPtr<TAudioRenderer> Renderer;
  TComPtr<TTestFilter> Source;
  TPushOutputPin* Out = nullptr;
  std::thread Streaming;
};

TEST_F(AudioRendererTest, PlaysEachSampleAtItsTimeAndFillsGapsWithSilence) {
  Pause();
  EXPECT_TRUE(Device.Open());
  EXPECT_FALSE(Device.Playing());
  Run(100 * ms);
  EXPECT_TRUE(Device.Playing());
  ASSERT_EQ(Push(Ramp(100, 1), 0), S_OK);  // due at 100 ms

  // At 0 the first frame is 100 ms away: silence.
  EXPECT_EQ(Device.Pull(50), std::vector<std::int16_t>(50, 0));
  // At 95 ms it is 50 frames into this buffer.
  System = 95 * ms;
  std::vector<std::int16_t> expected(50, 0);
  for (std::int16_t v : Ramp(50, 1)) expected.push_back(v);
  EXPECT_EQ(Device.Pull(100), expected);
  // Then the rest follows without a gap, and the ring runs dry.
  System = 105 * ms;
  expected = Ramp(50, 51);
  expected.resize(100, 0);
  EXPECT_EQ(Device.Pull(100), expected);

  // A sample 50 ms past the end of the last (which ended at 10 ms) gets
  // 500 frames of silence in front; after running dry the run is placed
  // at its time again (110 ms: 50 frames from now); volume applies.
  ASSERT_EQ(Renderer->put_Volume(-2000), S_OK);
  ASSERT_EQ(Push(std::vector<std::int16_t>(10, 500), 60 * ms), S_OK);
  const auto out = Device.Pull(600);
  ASSERT_EQ(out.size(), 600u);
  for (std::size_t i = 0; i < out.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(out[i], i >= 550 && i < 560 ? 50 : 0);
  }
  LONGLONG samples = 0, frames = 0, bytes = 0;
  EXPECT_EQ(Renderer->GetStatistics(&samples, &frames, &bytes), S_OK);
  EXPECT_EQ(samples, 2);
  EXPECT_EQ(frames, 100 + 500 + 10);
  EXPECT_EQ(bytes, frames * 2);
  LONGLONG position = 0;
  Renderer->GetCurrentPosition(&position);
  EXPECT_EQ(position, 10 * ms);  // the first frame of the latest buffer played
}

// A segment at rate r: the sound comes stretched (100 ms of PCM carries
// 100 * r ms of media), a sample of media time t is placed at stream time
// t / r, and the position is media time again.
TEST_F(AudioRendererTest, AtASegmentsRateSamplesArePlacedAtTheirMediaTimeOverTheRate) {
  Pause();
  Run(100 * ms);
  ASSERT_EQ(Out->DeliverNewSegment(0, 10 * UNITS, 2.0), S_OK);
  // 100 ms of sound each; the second's media time is 200 ms, which at 2x
  // is where the first ends: no silence between them.
  ASSERT_EQ(Push(Ramp(1000, 1), 0), S_OK);
  ASSERT_EQ(Push(Ramp(1000, 1001), 200 * ms), S_OK);
  System = 100 * ms;
  EXPECT_EQ(Device.Pull(1000), Ramp(1000, 1));
  EXPECT_EQ(Position(), 0);
  EXPECT_EQ(Device.Pull(1000), Ramp(1000, 1001));
  EXPECT_EQ(Position(), 200 * ms) << "media time, not stream time";

  // At half speed a sample 50 ms of media on is 100 ms of stream on.
  Renderer->Stop();
  Source->Stop();
  System = 400 * ms;
  REFERENCE_TIME now = 0;  // the clock, slewed by the first part's pulls
  ASSERT_EQ(Renderer->Clock()->GetTime(&now), S_OK);
  Pause();
  Run(now);
  ASSERT_EQ(Out->DeliverNewSegment(0, 10 * UNITS, 0.5), S_OK);
  ASSERT_EQ(Push(Ramp(500, 1), 0), S_OK);
  ASSERT_EQ(Push(Ramp(10, 1), 50 * ms), S_OK);
  std::vector<std::int16_t> expected = Ramp(500, 1);
  expected.resize(1000, 0);  // 50 ms of silence to stream time 100 ms
  for (std::int16_t v : Ramp(10, 1)) expected.push_back(v);
  const auto out = Device.Pull(1010);
  EXPECT_EQ(out, expected);
}

TEST_F(AudioRendererTest, AStartThatIsAlreadyLateDropsTheLatePart) {
  Pause();
  Run(0);
  ASSERT_EQ(Push(Ramp(1000, 0), 0), S_OK);
  System = 20 * ms;  // frames 0..199 should have been heard already
  EXPECT_EQ(Device.Pull(10), Ramp(10, 200));
  EXPECT_EQ(Device.Pull(10), Ramp(10, 210));
  // Overlapping data loses its head: written so far ends at 100 ms, this
  // sample covers 50 ms - 150 ms. (Overlaps within the tolerance are kept.)
  ASSERT_EQ(Push(Ramp(1000, 5000), 50 * ms), S_OK);
  EXPECT_EQ(Device.Pull(780).back(), 999);
  EXPECT_EQ(Device.Pull(3), Ramp(3, 5500));
}

TEST_F(AudioRendererTest, TheClockFollowsThePlayedSoundAndRunsOnWhilePaused) {
  Pause();
  Run(0);
  ASSERT_EQ(Push(Ramp(4000, 0), 0), S_OK);  // 400 ms
  // The system time stands still while the output keeps consuming: the
  // clock must advance with the sound, never backwards.
  REFERENCE_TIME last = Renderer->Clock()->Now();
  for (int i = 0; i < 30; ++i) {
    Device.Pull(100);  // 10 ms
    const REFERENCE_TIME now = Renderer->Clock()->Now();
    EXPECT_GE(now, last);
    last = now;
  }
  EXPECT_GT(last, 200 * ms);
  EXPECT_LE(last, 300 * ms);
  // Paused, nothing plays; the clock runs on with the system time from
  // where it was, without a jump.
  Renderer->Pause();
  System = System + UNITS;
  EXPECT_EQ(Renderer->Clock()->Now(), last + UNITS);
  // The graph finds the clock through the filter, as its own object.
  auto clock = Renderer.As<IReferenceClock>();
  ASSERT_TRUE(clock);
  EXPECT_EQ(clock.Get(), static_cast<IReferenceClock*>(Renderer->Clock()));
  EXPECT_FALSE(clock.As<IBaseFilter>());
}

TEST_F(AudioRendererTest, ThePlayoutIsTheLatestPullLessWhatTheOutputHoldsAhead) {
  auto playout = Renderer.As<IAudioPlayout>();
  ASSERT_TRUE(playout);
  REFERENCE_TIME heard = -1, at = -1;
  EXPECT_EQ(playout->GetPlayout(&heard, &at), S_FALSE);  // nothing pulled yet
  // 200 frames (20 ms) in the output ahead of each pull, and 5 ms more in
  // the device: 25 ms from a pull to the ear.
  Device.SetReported(5 * ms, 400);
  Pause();
  Run(0);
  ASSERT_EQ(Push(Ramp(3000, 0), 0), S_OK);
  System = -25 * ms;  // the first frame is due at 0 on the clock: heard at 0
  Device.Pull(100);
  System = 4 * ms;
  ASSERT_EQ(playout->GetPlayout(&heard, &at), S_OK);
  EXPECT_EQ(at, 4 * ms);
  EXPECT_EQ(heard, 4 * ms);
  System = -15 * ms;
  Device.Pull(100);  // stream time 10 ms, heard at 10 ms
  System = 12 * ms;
  ASSERT_EQ(playout->GetPlayout(&heard, &at), S_OK);
  EXPECT_EQ(heard, 12 * ms);
  // Paused, the output pulls no more: nothing of ours is heard; the same
  // after a flush, until the next pull.
  Renderer->Pause();
  EXPECT_EQ(playout->GetPlayout(&heard, &at), S_FALSE);
  Run(0);
  System = -5 * ms;
  Device.Pull(100);  // a resumed run: stream time 20 ms, heard at 20 ms
  EXPECT_EQ(playout->GetPlayout(&heard, &at), S_FALSE);  // not yet
  System = 21 * ms;
  ASSERT_EQ(playout->GetPlayout(&heard, &at), S_OK);
  EXPECT_EQ(heard, 21 * ms);
  ASSERT_EQ(Renderer->InputPin()->BeginFlush(), S_OK);
  ASSERT_EQ(Renderer->InputPin()->EndFlush(), S_OK);
  EXPECT_EQ(playout->GetPlayout(&heard, &at), S_FALSE);
  EXPECT_EQ(playout->GetPlayout(nullptr, &at), E_POINTER);
}

TEST_F(AudioRendererTest, AFullRingBlocksReceiveUntilStopOrFlushReleasesIt) {
  for (const bool flush : {false, true}) {
    SCOPED_TRACE(flush ? "flush" : "stop");
    Pause();  // the output is paused: nothing drains the ring (5000 frames)
    std::mutex mutex;
    std::condition_variable pushed;
    std::vector<HRESULT> results;  // guarded by mutex
    Streaming = std::thread([&] {
      for (int i = 0; i < 2; ++i) {
        const HRESULT hr = Push(Ramp(3000, 0), i * 300 * ms);
        std::lock_guard lock(mutex);
        results.push_back(hr);
        pushed.notify_all();
      }
    });
    {
      // The first fits, the second does not: it must still be waiting
      // when the time-out lets the test look (no time moves here).
      std::unique_lock lock(mutex);
      EXPECT_FALSE(pushed.wait_for(lock, std::chrono::milliseconds(50), [&] { return results.size() >= 2; }));
      EXPECT_EQ(results, (std::vector<HRESULT>{S_OK}));
    }
    if (flush) {
      Out->DeliverBeginFlush();
      Streaming.join();
      Out->DeliverEndFlush();
    } else {
      Renderer->Stop();
      Streaming.join();
    }
    EXPECT_EQ(results, (std::vector<HRESULT>{S_OK, S_FALSE}));
    Renderer->Stop();
    Source->Stop();
  }
}

TEST_F(AudioRendererTest, EndOfStreamCompletesOnceTheRingHasPlayedOut) {
  Pause();
  // Paused with nothing queued: completion waits for Run.
  Streaming = std::thread([&] { Out->DeliverEndOfStream(); });
  EXPECT_FALSE(Graph->WaitFor(EC_COMPLETE, 50));
  Run(0);
  ASSERT_TRUE(Graph->WaitFor(EC_COMPLETE, kWait));
  Streaming.join();

  // Flushing clears the end of stream; with audio queued, completion waits
  // for the pulls that play it.
  Out->DeliverBeginFlush();
  Out->DeliverEndFlush();
  ASSERT_EQ(Push(Ramp(100, 1), 0), S_OK);
  Streaming = std::thread([&] { Out->DeliverEndOfStream(); });
  Device.Pull(50);
  EXPECT_FALSE(Graph->WaitFor(EC_COMPLETE, 50, 2));  // 50 frames still queued
  Device.Pull(60);
  EXPECT_TRUE(Graph->WaitFor(EC_COMPLETE, kWait, 2));
  Streaming.join();
  EXPECT_EQ(Graph->Count(EC_COMPLETE), 2);
}

TEST_F(AudioRendererTest, WithoutAClockSamplesAreConsumedAtOnce) {
  SetClock(nullptr);
  Pause();
  Run(0);
  for (int i = 0; i < 10; ++i) ASSERT_EQ(Push(Ramp(3000, 0), i * 300 * ms), S_OK);  // 6 rings' worth
  EXPECT_EQ(FramesPlayed(), 30000);
  EXPECT_EQ(Device.Pull(10), std::vector<std::int16_t>(10, 0));
  EXPECT_EQ(Out->DeliverEndOfStream(), S_OK);
  EXPECT_EQ(Graph->Count(EC_COMPLETE), 1);
}

// After a seek the stream starts at the key frame before the target, with
// negative times: nothing before 0 may be played or consumed, and a sample
// across 0 loses exactly the frames (all channels of each) that start
// before 0.
struct TRunUpCase {
  const char* Name;
  bool Clock;
  int Channels;
  friend void PrintTo(const TRunUpCase& c, std::ostream* os) { *os << c.Name; }
};

class AudioRendererRunUpTest : public AudioRendererTest, public testing::WithParamInterface<TRunUpCase> {
 protected:
  int Channels() const override { return GetParam().Channels; }
};

TEST_P(AudioRendererRunUpTest, SoundBeforeTimeZeroIsDroppedAndASampleAcrossZeroTrimmed) {
  const bool clock = GetParam().Clock;
  const std::size_t ch = static_cast<std::size_t>(GetParam().Channels);
  if (!clock) SetClock(nullptr);
  Pause();
  Run(100 * ms);
  const auto push = [&](std::size_t frames, std::int16_t first, REFERENCE_TIME start) {
    ASSERT_EQ(Push(Ramp(frames * ch, first), start), S_OK);
  };
  const auto silence = [&](std::size_t frames) { return std::vector<std::int16_t>(frames * ch, 0); };

  push(50, 0, std::numeric_limits<REFERENCE_TIME>::min());
  push(200, 0, -50 * ms);
  push(300, 1000, -30 * ms);  // its last frame ends exactly at 0
  if (clock) {
    EXPECT_EQ(Device.Pull(1000), silence(1000));
  }
  EXPECT_EQ(FramesPlayed(), 0);
  EXPECT_EQ(Position(), 0);

  // Starts half a frame before 0: its first frame goes, the other 99 are
  // played from 0.05 ms on, and the next sample follows them.
  push(100, 2000, -kFrame / 2);
  push(100, 3000, 99 * kFrame + kFrame / 2);
  std::vector<std::int16_t> expected = Ramp(99 * ch, static_cast<std::int16_t>(2000 + ch));
  for (std::int16_t v : Ramp(100 * ch, 3000)) expected.push_back(v);
  if (clock) {
    // Still at system time 0 against FStart 100 ms: 100 ms of silence, then
    // the first frame kept, then the ring runs dry.
    std::vector<std::int16_t> played = silence(1000);
    played.insert(played.end(), expected.begin(), expected.end());
    played.resize(played.size() + ch, 0);
    EXPECT_EQ(Device.Pull(1200), played);
    EXPECT_EQ(Position(), kFrame / 2);  // the first frame of the latest buffer
  } else {
    EXPECT_EQ(Position(), 99 * kFrame + kFrame / 2);
  }
  EXPECT_EQ(FramesPlayed(), 199);
  EXPECT_EQ(BytesPlayed(), static_cast<LONGLONG>(199 * ch * 2));
}

INSTANTIATE_TEST_SUITE_P(Cases, AudioRendererRunUpTest,
                         testing::Values(TRunUpCase{"ClockMono", true, 1}, TRunUpCase{"ClockStereo", true, 2},
                                         TRunUpCase{"NoClockMono", false, 1}, TRunUpCase{"NoClockStereo", false, 2}),
                         [](const testing::TestParamInfo<TRunUpCase>& info) { return info.param.Name; });

TEST(AudioRendererInterfaces, VolumeBalanceFormatsAndRegistration) {
  TComPtr<TAudioRenderer> renderer(new TAudioRenderer());
  auto audio = renderer.As<IBasicAudio>();
  ASSERT_TRUE(audio);
  LONG v = 1;
  EXPECT_EQ(audio->get_Volume(&v), S_OK);
  EXPECT_EQ(v, 0);
  EXPECT_EQ(audio->put_Volume(-10001), E_INVALIDARG);
  EXPECT_EQ(audio->put_Volume(1), E_INVALIDARG);
  EXPECT_EQ(audio->put_Volume(-5000), S_OK);
  EXPECT_EQ(audio->get_Volume(&v), S_OK);
  EXPECT_EQ(v, -5000);
  EXPECT_EQ(audio->put_Balance(10001), E_INVALIDARG);
  EXPECT_EQ(audio->put_Balance(-10000), S_OK);
  EXPECT_EQ(audio->get_Balance(&v), S_OK);
  EXPECT_EQ(v, -10000);
  EXPECT_EQ(audio->get_Volume(nullptr), E_POINTER);
  EXPECT_EQ(renderer.As<IAMFilterMiscFlags>()->GetMiscFlags(), AM_FILTER_MISC_FLAGS_IS_RENDERER);
  EXPECT_TRUE(renderer.As<IAudioRendererStatistics>());

  const auto wave = [](int rate, int channels, auto change) {
    TMediaType mt = MakePcmType(rate, channels);
    change(*reinterpret_cast<WAVEFORMATEX*>(mt.pbFormat));
    return mt;
  };
  const auto same = [](WAVEFORMATEX&) {};
  struct Row {
    const char* Name;
    TMediaType Type;
    HRESULT Expected;
  };
  const Row rows[] = {
      {"stereo 44.1 kHz", MakePcmType(44100, 2), S_OK},
      {"mono 8 kHz", MakePcmType(8000, 1), S_OK},
      {"8 bits", wave(44100, 2, [](WAVEFORMATEX& w) { w.wBitsPerSample = 8; }), S_FALSE},
      {"float tag", wave(44100, 2, [](WAVEFORMATEX& w) { w.wFormatTag = 3; }), S_FALSE},
      {"nine channels", wave(44100, 9, same), S_FALSE},
      {"block align wrong", wave(44100, 2, [](WAVEFORMATEX& w) { w.nBlockAlign = 2; }), S_FALSE},
      {"zero rate", wave(0, 2, same), S_FALSE},
      {"video", MakeRgb32Type(16, 16), S_FALSE},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    EXPECT_EQ(renderer->InputPin()->QueryAccept(&row.Type), row.Expected);
  }

  RegisterRenderers();
  for (const CLSID& clsid : {CLSID_VideoRenderer, CLSID_DSoundRender}) {
    TComPtr<IBaseFilter> filter;
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, filter.PutVoid()), S_OK);
    CLSID got{};
    filter->GetClassID(&got);
    EXPECT_EQ(got, clsid);
  }
}

}  // namespace
