// The run after a seek, over the real graph manager and the real video and
// audio renderers: a source that seeks (flushes both streams, then pushes
// the new stretch's first picture and sound from streaming threads of its
// own), an audio output whose pulls the test performs, and the audio
// renderer's clock on scripted system time, so that nothing here depends on
// how fast the machine is. What is checked: the picture of the seek target
// is on screen while the clock still reads the moment of the seek, the run
// starts once both renderers hold their first sample (not the fixed
// RunLatency later), the first sound after it is neither trimmed nor late
// (it is heard when the clock reads the media time of that picture), a
// renderer that never gets its sample does not hold the run up past the
// wait's limit, and the first run after an open keeps the full RunLatency.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <numeric>
#include <thread>

#include "platform/com/class_registry.h"
#include "platform/framework/media_time_seeking.h"
#include "platform/framework/mem_allocator.h"
#include "platform/graph/filter_graph_manager.h"
#include "platform/render/audio_renderer.h"
#include "platform/render/video_renderer.h"
#include "tests/platform/render/render_test_fixtures.h"

namespace {

constexpr REFERENCE_TIME ms = MILLISECONDS;
constexpr int kRate = 10000;  // one frame = 0.1 ms
constexpr REFERENCE_TIME kLatency = 10 * ms;
constexpr int kWidth = 4, kHeight = 2;

REFERENCE_TIME FramesIn(REFERENCE_TIME duration) { return duration * kRate / UNITS; }

std::vector<std::int16_t> Ramp(std::size_t frames, std::int16_t first) {
  std::vector<std::int16_t> v(frames);
  std::iota(v.begin(), v.end(), first);
  return v;
}

// A source and parser in one: a video and an audio output pin, and the
// seeking of a parser. A seek flushes both streams and then calls OnSeek,
// which starts what the test wants pushed for the new stretch.
class TSeekingSource final : public TTestFilter, public TMediaTimeSeeking {
 public:
  TSeekingSource() {
    Video = AddPin<TPushOutputPin>(MakeRgb32Type(kWidth, kHeight), kWidth * kHeight * 4, 4);
    Audio = AddPin<TPushOutputPin>(MakePcmType(kRate, 1), 4000 * 2, 4);
  }

  FLUVORA_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (ppv && IsEqualGUID(riid, IID_IMediaSeeking)) return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
    return TTestFilter::NonDelegatingQueryInterface(riid, ppv);
  }

  HRESULT GetCapabilities(DWORD* capabilities) override {
    *capabilities = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanGetDuration;
    return S_OK;
  }
  HRESULT GetDuration(LONGLONG* duration) override {
    *duration = 60 * UNITS;
    return S_OK;
  }
  HRESULT GetCurrentPosition(LONGLONG*) override { return E_NOTIMPL; }
  HRESULT SetPositions(LONGLONG* current, DWORD, LONGLONG*, DWORD) override {
    if (!current) return S_OK;
    Video->DeliverBeginFlush();
    Audio->DeliverBeginFlush();
    Video->DeliverEndFlush();
    Audio->DeliverEndFlush();
    if (OnSeek) OnSeek();
    return S_OK;
  }
  HRESULT GetPositions(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }
  HRESULT GetAvailable(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }

  TPushOutputPin* Video = nullptr;
  TPushOutputPin* Audio = nullptr;
  std::function<void()> OnSeek;
};

class SeekRunStartTest : public testing::Test {
 protected:
  void SetUp() override {
    RegisterMemoryAllocator();
    RegisterFilterGraph();
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterGraph2, Graph.PutVoid()),
              S_OK);
    Control = Graph.As<IMediaControl>();
    Seeking = Graph.As<IMediaSeeking>();
    Video = TComPtr<TVideoRenderer>(new TVideoRenderer());
    Audio = TComPtr<TAudioRenderer>(new TAudioRenderer(Device.Factory(), [this] { return System.load(); }));
    Source = TComPtr<TSeekingSource>(new TSeekingSource());
    Sink = std::make_unique<TRecordingSink>(Audio->Clock());
    ASSERT_EQ(Video->SetFrameSink(Sink.get()), S_OK);
    ASSERT_EQ(Graph->AddFilter(Source.Get(), L"Source"), S_OK);
    ASSERT_EQ(Graph->AddFilter(Video.Get(), L"Video"), S_OK);
    ASSERT_EQ(Graph->AddFilter(Audio.Get(), L"Audio"), S_OK);
    ASSERT_EQ(Graph->ConnectDirect(Source->Video, Video->InputPin(), nullptr), S_OK);
    ASSERT_EQ(Graph->ConnectDirect(Source->Audio, Audio->InputPin(), nullptr), S_OK);
    ASSERT_EQ(Graph.As<IMediaFilter>()->SetSyncSource(Audio->Clock()), S_OK);
  }
  void TearDown() override {
    Control->Stop();
    Join();
    Video->SetFrameSink(nullptr);
    Control.Reset();
    Seeking.Reset();
    Graph.Reset();  // disconnects and releases the filters
  }
  void Join() {
    for (std::thread& t : Streaming)
      if (t.joinable()) t.join();
    Streaming.clear();
  }
  // What the next seek's stretch brings, each stream pushed on a thread of
  // its own as a parser's pins do: the picture blocks while the renderer
  // holds it paused.
  void PushOnSeek(bool picture, bool sound) {
    Source->OnSeek = [this, picture, sound] {
      if (picture)
        Streaming.emplace_back([this] {
          const std::vector<std::uint8_t> pixels(kWidth * kHeight * 4, 0x80);
          Source->Video->Push(pixels.data(), pixels.size(), 0, 40 * ms);
        });
      if (sound)
        Streaming.emplace_back([this] {
          const auto pcm = Ramp(1000, 1);  // 100 ms from stream time 0
          Source->Audio->Push(pcm.data(), pcm.size() * 2, 0);
        });
    };
  }
  HRESULT SeekTo(REFERENCE_TIME target) {
    LONGLONG t = target;
    return Seeking->SetPositions(&t, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
  }
  LONGLONG Position() {
    LONGLONG p = -1;
    EXPECT_EQ(Seeking->GetCurrentPosition(&p), S_OK);
    return p;
  }

  std::atomic<REFERENCE_TIME> System{0};
  TManualAudio Device{kLatency};
  TComPtr<IFilterGraph2> Graph;
  TComPtr<IMediaControl> Control;
  TComPtr<IMediaSeeking> Seeking;
  TComPtr<TVideoRenderer> Video;
  TComPtr<TAudioRenderer> Audio;
  TComPtr<TSeekingSource> Source;
  std::unique_ptr<TRecordingSink> Sink;
  std::vector<std::thread> Streaming;
};

TEST_F(SeekRunStartTest, ASeekWhileRunningShowsTheTargetAndStartsTheSoundOnTimeOnceBothAreReady) {
  // The first run after an open waits the whole RunLatency.
  System = 0;
  ASSERT_EQ(Control->Run(), S_OK);
  EXPECT_EQ(Source->StartTime(), TFilterGraphManager::RunLatency);

  System = 1 * UNITS;
  PushOnSeek(/*picture=*/true, /*sound=*/true);
  ASSERT_EQ(SeekTo(5 * UNITS), S_OK);

  // The target's picture is already on screen, with the clock still at the
  // moment of the seek; the run starts after the audio output's start
  // delay (its next pull and its latency), well before RunLatency.
  ASSERT_TRUE(Sink->WaitForFrames(1, 5000));
  const auto shown = Sink->Shown();
  EXPECT_EQ(shown[0].Time, 0);
  EXPECT_EQ(shown[0].ClockAt, std::optional<REFERENCE_TIME>(1 * UNITS));
  const REFERENCE_TIME start = Source->StartTime();
  EXPECT_GE(start, 1 * UNITS + 2 * kLatency);
  EXPECT_LT(start, 1 * UNITS + TFilterGraphManager::RunLatency);
  EXPECT_EQ(Position(), 5 * UNITS);

  // The output pulls one period after the run, the latest it may: its
  // buffer is heard kLatency later, before the start, so silence leads up
  // to the first frame, which comes whole: neither trimmed nor late.
  System = 1 * UNITS + kLatency;
  const REFERENCE_TIME heard = System + kLatency;
  ASSERT_GE(start, heard);  // else the start of the sound would be dropped as late
  const auto lead = static_cast<std::size_t>(FramesIn(start - heard));
  std::vector<std::int16_t> expected(lead, 0);
  for (std::int16_t v : Ramp(200 - lead, 1)) expected.push_back(v);
  EXPECT_EQ(Device.Pull(200), expected);
  // That first frame is heard when the clock reads the start: media time
  // 5 s, the picture's.
  System = start;
  EXPECT_EQ(Position(), 5 * UNITS);
  Join();

  // A pause and a run again: both renderers hold their samples, so the
  // run does not wait the whole RunLatency either.
  ASSERT_EQ(Control->Pause(), S_OK);
  System = 3 * UNITS;
  ASSERT_EQ(Control->Run(), S_OK);
  EXPECT_LT(Source->StartTime() - 3 * UNITS, TFilterGraphManager::RunLatency);
  EXPECT_EQ(Position(), 5 * UNITS);
}

TEST_F(SeekRunStartTest, ARendererThatGetsNothingHoldsTheRunUpOnlyUntilTheWaitsLimit) {
  System = 0;
  ASSERT_EQ(Control->Run(), S_OK);
  System = 1 * UNITS;
  PushOnSeek(/*picture=*/true, /*sound=*/false);
  ASSERT_EQ(SeekTo(5 * UNITS), S_OK);
  ASSERT_TRUE(Sink->WaitForFrames(1, 5000));
  // The wait for the sound ran out (in real time, ReadyWaitLimit): the run
  // then starts at once, after only what the picture needs.
  EXPECT_LE(Source->StartTime(), 1 * UNITS + TGraphTimeline::ReadyRunMargin);
  EXPECT_EQ(Position(), 5 * UNITS);
}

}  // namespace
