// TVideoRenderer against a fake upstream pin, a clock moved by hand and a
// recording sink: timing, dropping, pausing, releasing blocked Receives,
// end of stream, formats and the picture kept for repainting.
#include <gtest/gtest.h>

#include <thread>

#include "platform/framework/media_sample_base.h"
#include "platform/render/video_renderer.h"
#include "tests/platform/render/render_test_fixtures.h"

namespace {

constexpr REFERENCE_TIME ms = MILLISECONDS;
constexpr int kWidth = 4, kHeight = 2;
constexpr std::size_t kFrameBytes = kWidth * kHeight * 4;
constexpr int kWait = 5000;  // ms: generous bounds, only to fail instead of hanging

// A picture whose every byte is `fill` except the first byte of each row,
// which holds the row number (to see the row order).
std::vector<std::uint8_t> Picture(std::uint8_t fill) {
  std::vector<std::uint8_t> p(kFrameBytes, fill);
  for (int row = 0; row < kHeight; ++row) p[static_cast<std::size_t>(row) * kWidth * 4] = static_cast<std::uint8_t>(row);
  return p;
}

class VideoRendererTest : public testing::Test {
 protected:
  void SetUp() override { Build(MakeRgb32Type(kWidth, kHeight)); }

  void Build(const TMediaType& type, TFramePolicy policy = {}) {
    Renderer = TComPtr<TVideoRenderer>(new TVideoRenderer(policy));
    Source = TComPtr<TTestFilter>(new TTestFilter());
    Out = Source->AddPin<TPushOutputPin>(type, static_cast<LONG>(kFrameBytes), 2);
    ASSERT_EQ(Renderer->JoinFilterGraph(Graph.Get(), L"video"), S_OK);
    ASSERT_EQ(Out->Connect(Renderer->InputPin(), nullptr), S_OK);
    Control = Renderer.As<IVideoRendererControl>();
    ASSERT_TRUE(Control);
    Control->SetFrameSink(&Sink);
    SetClock(Clock.Get());
  }
  void TearDown() override {
    Stop();
    if (Streaming.joinable()) Streaming.join();
    if (Control) Control->SetFrameSink(nullptr);
    Disconnect();
  }
  // Connected pins hold each other's filters.
  void Disconnect() {
    Out->Disconnect();
    Renderer->InputPin()->Disconnect();
  }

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
  void Stop() {
    Renderer->Stop();  // renderer first: it releases the streaming thread
    Source->Stop();
  }
  // Connects again with an I420 type and runs without a clock.
  TPictureFormat RunI420(TColorMatrix matrix) {
    Renderer->Stop();
    Disconnect();
    TPictureFormat format;
    format.Layout = TPixelLayout::I420;
    format.Width = kWidth;
    format.Height = kHeight;
    format.Matrix = matrix;
    TMediaType type;
    EXPECT_TRUE(MakePictureType(format, &type));
    Build(type);
    SetClock(nullptr);
    Pause();
    Run(0);
    return format;
  }
  HRESULT Push(std::uint8_t fill, std::optional<REFERENCE_TIME> start, std::optional<REFERENCE_TIME> stop = {}) {
    const auto p = Picture(fill);
    return Out->Push(p.data(), p.size(), start, stop);
  }
  // Pushes on a streaming thread of the test; results land in Results.
  void PushAsync(std::vector<std::pair<std::uint8_t, REFERENCE_TIME>> frames, bool endOfStream = false) {
    Streaming = std::thread([this, frames, endOfStream] {
      for (auto [fill, start] : frames) Results.push_back(Push(fill, start, start + 40 * ms));
      if (endOfStream) Results.push_back(Out->DeliverEndOfStream());
    });
  }
  LONGLONG Shown() {
    LONGLONG shown = 0, dropped = 0;
    Control->GetStatistics(&shown, &dropped);
    return shown;
  }
  LONGLONG Dropped() {
    LONGLONG shown = 0, dropped = 0;
    Control->GetStatistics(&shown, &dropped);
    return dropped;
  }

  TComPtr<TEventGraph> Graph{new TEventGraph()};
  TComPtr<TStepClock> Clock{new TStepClock()};
  TRecordingSink Sink{Clock.Get()};
  TComPtr<TVideoRenderer> Renderer;
  TComPtr<TTestFilter> Source;
  TPushOutputPin* Out = nullptr;
  TComPtr<IVideoRendererControl> Control;
  std::thread Streaming;
  std::vector<HRESULT> Results;  // written by Streaming only, read after joining it
};

TEST_F(VideoRendererTest, PresentsFramesInOrderNeverBeforeTheirTime) {
  const REFERENCE_TIME start = 1000 * ms;
  Clock->Set(start - 5 * ms);
  Pause();
  Run(start);
  PushAsync({{1, 0}, {2, 40 * ms}, {3, 80 * ms}});
  // Move the clock to each frame's time; the frame must wait for it.
  for (int i = 0; i < 3; ++i) {
    Clock->Set(start + i * 40 * ms - 1);
    EXPECT_FALSE(Sink.WaitForFrames(static_cast<std::size_t>(i + 1), 60)) << "frame " << i << " shown early";
    Clock->Set(start + i * 40 * ms);
    ASSERT_TRUE(Sink.WaitForFrames(static_cast<std::size_t>(i + 1), kWait));
  }
  Streaming.join();
  const auto shown = Sink.Shown();
  ASSERT_EQ(shown.size(), 3u);
  for (std::size_t i = 0; i < shown.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(shown[i].Time, static_cast<REFERENCE_TIME>(i) * 40 * ms);
    EXPECT_GE(*shown[i].ClockAt, start + shown[i].Time);
    EXPECT_EQ(shown[i].Pixels[1], i + 1);
    EXPECT_EQ(shown[i].Width, kWidth);
    EXPECT_EQ(shown[i].Stride, kWidth * 4);
    EXPECT_EQ(shown[i].AspectX, 4);
    EXPECT_EQ(shown[i].AspectY, 3);
  }
  EXPECT_EQ(Results, (std::vector<HRESULT>{S_OK, S_OK, S_OK}));
  LONGLONG position = -1;
  EXPECT_EQ(Renderer.As<IMediaSeeking>()->GetCurrentPosition(&position), S_OK);
  EXPECT_EQ(position, 80 * ms);
  EXPECT_EQ(Dropped(), 0);
}

// A segment at rate r (NewSegment): a frame of media time t is due at
// stream time t / r; the position it reports stays media time.
TEST_F(VideoRendererTest, AtASegmentsRateFramesAreDueAtTheirMediaTimeOverTheRate) {
  const REFERENCE_TIME start = 1000 * ms;
  std::size_t before = 0;
  for (double rate : {2.0, 0.5}) {
    SCOPED_TRACE(rate);
    Stop();
    Results.clear();
    Clock->Set(start - 5 * ms);
    Pause();
    Run(start);
    ASSERT_EQ(Out->DeliverNewSegment(0, 10 * UNITS, rate), S_OK);
    PushAsync({{1, 0}, {2, 40 * ms}, {3, 80 * ms}});
    for (int i = 0; i < 3; ++i) {
      const auto due = start + static_cast<REFERENCE_TIME>(i * 40 * ms / rate);
      Clock->Set(due - 1);
      EXPECT_FALSE(Sink.WaitForFrames(before + i + 1, 60)) << "frame " << i << " shown early";
      Clock->Set(due);
      ASSERT_TRUE(Sink.WaitForFrames(before + i + 1, kWait));
    }
    Streaming.join();
    EXPECT_EQ(Results, (std::vector<HRESULT>{S_OK, S_OK, S_OK}));
    const auto shown = Sink.Shown();
    ASSERT_EQ(shown.size(), before + 3);
    EXPECT_EQ(shown.back().Time, 80 * ms);
    LONGLONG position = -1;
    EXPECT_EQ(Renderer.As<IMediaSeeking>()->GetCurrentPosition(&position), S_OK);
    EXPECT_EQ(position, 80 * ms);
    before = shown.size();
  }
  EXPECT_EQ(Dropped(), 0);
}

TEST_F(VideoRendererTest, DropsLateFramesButKeepsThePictureMoving) {
  Pause();
  Run(0);
  Clock->Set(2000 * ms);
  // All far too late. The first is shown (nothing was), the next ones
  // dropped, until the picture has stood still for MaxStillTime of clock.
  EXPECT_EQ(Push(1, 0), S_OK);
  EXPECT_EQ(Push(2, 40 * ms), S_OK);
  EXPECT_EQ(Push(3, 80 * ms), S_OK);
  Clock->Set(2500 * ms);
  EXPECT_EQ(Push(4, 120 * ms), S_OK);
  EXPECT_EQ(Push(5, 160 * ms), S_OK);
  // A frame within the allowed lateness is shown.
  EXPECT_EQ(Push(6, 2480 * ms), S_OK);
  const auto shown = Sink.Shown();
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0].Time, 0);
  EXPECT_EQ(shown[1].Time, 120 * ms);
  EXPECT_EQ(shown[2].Time, 2480 * ms);
  EXPECT_EQ(Shown(), 3);
  EXPECT_EQ(Dropped(), 3);

  // Every one shown past its time by more than 10 ms counts as late; the
  // drops were told to the graph once (the later ones came within a
  // second of clock of the first).
  auto timing = Renderer.As<IVideoRendererStatistics>();
  ASSERT_TRUE(timing);
  LONGLONG late = 0, reports = 0;
  ASSERT_EQ(timing->GetTimingStatistics(&late, &reports), S_OK);
  EXPECT_EQ(late, 3);
  EXPECT_EQ(reports, 1);
  EXPECT_EQ(Graph->Count(EC_QUALITY_CHANGE), 1);
  // Exactly 10 ms behind is not late yet; a drop a second after the first
  // report is reported again, with the counts so far.
  Clock->Set(3010 * ms);
  EXPECT_EQ(Push(7, 3000 * ms), S_OK);
  EXPECT_EQ(Push(8, 200 * ms), S_OK);
  ASSERT_EQ(timing->GetTimingStatistics(&late, &reports), S_OK);
  EXPECT_EQ(late, 3);
  EXPECT_EQ(reports, 2);
  const auto events = Graph->Events();
  std::vector<TEventGraph::TEvent> quality;
  for (const auto& e : events)
    if (e.Code == EC_QUALITY_CHANGE) quality.push_back(e);
  ASSERT_EQ(quality.size(), 2u);
  EXPECT_EQ(quality[0].Param1, 1);  // dropped so far
  EXPECT_EQ(quality[0].Param2, 1);  // late so far
  EXPECT_EQ(quality[1].Param1, 4);
  EXPECT_EQ(quality[1].Param2, 3);
}

TEST_F(VideoRendererTest, WithoutAClockEveryFrameIsShownAtOnce) {
  SetClock(nullptr);
  Pause();
  Run(0);
  // Times far in the future; the clock-less renderer must not wait for them.
  for (std::uint8_t i = 0; i < 5; ++i) EXPECT_EQ(Push(i, 3600 * UNITS + i * 40 * ms), S_OK);
  EXPECT_EQ(Sink.Shown().size(), 5u);
  LONGLONG position = 0;
  Renderer.As<IMediaSeeking>()->GetCurrentPosition(&position);
  EXPECT_EQ(position, 3600 * UNITS + 160 * ms);
}

TEST_F(VideoRendererTest, PauseShowsThePrerollFrameAndHoldsItUntilRun) {
  Pause();
  PushAsync({{7, 0}, {8, 40 * ms}});
  ASSERT_TRUE(Sink.WaitForFrames(1, kWait));  // shown while paused
  EXPECT_EQ(Sink.Shown()[0].Pixels[1], 7);
  EXPECT_FALSE(Sink.WaitForFrames(2, 60));    // and held: the next is not taken
  Clock->Set(100 * ms);
  Run(60 * ms);                                // frame 8 is due at 100 ms
  ASSERT_TRUE(Sink.WaitForFrames(2, kWait));
  Streaming.join();
  EXPECT_EQ(Sink.Shown().size(), 2u);
  EXPECT_EQ(Results, (std::vector<HRESULT>{S_OK, S_OK}));
}

TEST_F(VideoRendererTest, StopAndFlushReleaseABlockedReceiveAtOnce) {
  for (const bool flush : {false, true}) {
    SCOPED_TRACE(flush ? "flush" : "stop");
    Results.clear();
    Pause();
    Run(0);
    Clock->Set(0);
    PushAsync({{1, 3600 * UNITS}});  // due in an hour of clock that never moves
    EXPECT_FALSE(Sink.WaitForFrames(1, 30));
    if (flush) {
      Out->DeliverBeginFlush();
      Streaming.join();
      Out->DeliverEndFlush();
    } else {
      Stop();
      Streaming.join();
    }
    EXPECT_EQ(Results, (std::vector<HRESULT>{S_FALSE}));
    Stop();
  }
  EXPECT_TRUE(Sink.Shown().empty());
}

TEST_F(VideoRendererTest, FramesEndingBeforeTheSegmentStartAreNotShown) {
  Pause();
  Run(0);
  Clock->Set(0);
  EXPECT_EQ(Push(1, -80 * ms, -40 * ms), S_OK);
  EXPECT_EQ(Push(2, -40 * ms, 0), S_OK);
  EXPECT_EQ(Push(3, -20 * ms, 20 * ms), S_OK);  // straddles the start: shown
  const auto shown = Sink.Shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].Pixels[1], 3);
  EXPECT_EQ(Dropped(), 0);
}

// A seek to the end or past the last frame: every frame is run-up, and the
// last of them is the picture the stream ends on.
TEST_F(VideoRendererTest, AStreamThatEndsBeforeTheSeekTargetShowsItsLastRunUpFrame) {
  Pause();
  PushAsync({{1, -80 * ms}, {2, -40 * ms}}, /*endOfStream=*/true);
  ASSERT_TRUE(Sink.WaitForFrames(1, kWait));
  const auto shown = Sink.Shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].Pixels[1], 2);
  EXPECT_EQ(shown[0].Time, -40 * ms);
  Stop();  // the end of stream waits for a run
  Streaming.join();
  EXPECT_EQ(Results, (std::vector<HRESULT>{S_OK, S_OK, S_OK}));
  EXPECT_EQ(Sink.Shown().size(), 1u);
}

TEST_F(VideoRendererTest, EndOfStreamCompletesAtTheLastFramesEnd) {
  Pause();
  Run(0);
  PushAsync({{1, 0}}, /*endOfStream=*/true);  // frame [0, 40 ms)
  ASSERT_TRUE(Sink.WaitForFrames(1, kWait));
  Clock->Set(39 * ms);
  EXPECT_FALSE(Graph->WaitFor(EC_COMPLETE, 60));
  Clock->Set(40 * ms);
  EXPECT_TRUE(Graph->WaitFor(EC_COMPLETE, kWait));
  Streaming.join();
  EXPECT_EQ(Graph->Count(EC_COMPLETE), 1);
  // At end of stream further samples are refused, until a flush clears it.
  EXPECT_EQ(Push(2, 80 * ms), VFW_E_SAMPLE_REJECTED_EOS);
  Out->DeliverBeginFlush();
  Out->DeliverEndFlush();
  Clock->Set(80 * ms);
  EXPECT_EQ(Push(2, 80 * ms), S_OK);
  // The first frame also told the graph the picture size.
  const auto events = Graph->Events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front().Code, EC_VIDEO_SIZE_CHANGED);
  EXPECT_EQ(events.front().Param1, kWidth | (kHeight << 16));
}

TEST_F(VideoRendererTest, StopBeforeTheEndMeansNoCompletion) {
  Pause();
  Run(0);
  PushAsync({{1, 0}}, /*endOfStream=*/true);
  ASSERT_TRUE(Sink.WaitForFrames(1, kWait));
  Stop();
  Streaming.join();
  EXPECT_EQ(Graph->Count(EC_COMPLETE), 0);
}

TEST_F(VideoRendererTest, BottomUpRowsArePresentedTopDownAndRepaintShowsTheLastPicture) {
  Renderer->Stop();
  Disconnect();
  EXPECT_EQ(Sink.Clears(), 1);  // disconnecting blanks the picture
  Build(MakeRgb32Type(kWidth, kHeight, /*topDown=*/false, /*videoInfo2=*/false));
  EXPECT_EQ(Control->Repaint(), S_FALSE);  // nothing to repaint yet
  SetClock(nullptr);
  Pause();
  Run(0);
  EXPECT_EQ(Push(5, 0), S_OK);
  EXPECT_EQ(Control->Repaint(), S_OK);
  const auto shown = Sink.Shown();
  ASSERT_EQ(shown.size(), 2u);
  for (const auto& s : shown) {
    EXPECT_EQ(s.Pixels[0], 1);                // the last row of the input came first
    EXPECT_EQ(s.Pixels[kWidth * 4], 0);
    EXPECT_EQ(s.AspectX * kHeight, s.AspectY * kWidth);  // square pixels without a VIDEOINFOHEADER2 ratio
  }
  EXPECT_EQ(shown[1].Pixels, shown[0].Pixels);
  EXPECT_EQ(Shown(), 1);  // a repaint is not a new frame
}

// An I420 picture reaches the sink as the sample's own planes: Y, then U
// and V at half width and height, nothing copied or converted.
TEST_F(VideoRendererTest, YuvPicturesArePresentedAsTheSamplesOwnPlanes) {
  const TPictureFormat format = RunI420(TColorMatrix::Bt709);
  std::vector<std::uint8_t> planes(format.ImageSize());
  for (std::size_t i = 0; i < planes.size(); ++i) planes[i] = static_cast<std::uint8_t>(10 + i);
  EXPECT_EQ(Out->Push(planes.data(), planes.size(), 0, 40 * ms), S_OK);
  EXPECT_EQ(Control->Repaint(), S_OK);  // the kept sample is still readable
  const auto shown = Sink.Shown();
  ASSERT_EQ(shown.size(), 2u);
  for (const auto& s : shown) {
    EXPECT_EQ(s.Layout, TPixelLayout::I420);
    EXPECT_EQ(s.Stride, kWidth);
    EXPECT_EQ(s.Pixels, std::vector<std::uint8_t>(planes.begin(), planes.begin() + kWidth * kHeight));
    EXPECT_EQ(s.Chroma, std::vector<std::uint8_t>(planes.begin() + kWidth * kHeight, planes.end()));
  }
  EXPECT_EQ(shown[1].Data, shown[0].Data);  // the same bytes, not a copy made for repainting
}

// A sample whose picture lies in padded planes of their own, as a
// decoder's frame does; its pointer must not be asked for (that would copy).
class TPlanesSample final : public TBCOwnedSample, public IPicturePlanes {
 public:
  TPlanesSample(const std::uint8_t* y, LONG yStride, const std::uint8_t* u, const std::uint8_t* v, LONG cStride,
                LONG size)
      : TBCOwnedSample(nullptr, size), FPlanes{y, u, v}, FStrides{yStride, cStride, cStride} {}
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (ppv && IsEqualGUID(riid, IID_IPicturePlanes)) {
      *ppv = static_cast<IPicturePlanes*>(this);
      AddRef();
      return S_OK;
    }
    return TBCOwnedSample::QueryInterface(riid, ppv);
  }
  ULONG AddRef() override { return TBCOwnedSample::AddRef(); }
  ULONG Release() override { return TBCOwnedSample::Release(); }
  HRESULT GetPointer(BYTE** buffer) override {
    ++PointerAsked;
    if (buffer) *buffer = nullptr;
    return E_FAIL;
  }
  HRESULT GetPlanes(const BYTE* planes[3], LONG strides[3]) override {
    for (int i = 0; i < 3; ++i) {
      planes[i] = FPlanes[i];
      strides[i] = FStrides[i];
    }
    return S_OK;
  }
  static inline int PointerAsked = 0;

 private:
  ~TPlanesSample() override = default;
  const std::uint8_t* FPlanes[3];
  LONG FStrides[3];
};

TEST_F(VideoRendererTest, APictureInPlanesOfItsOwnIsPresentedFromThemWithTheirStrides) {
  const TPictureFormat format = RunI420(TColorMatrix::Bt601);
  constexpr LONG kYStride = kWidth + 12, kCStride = kWidth / 2 + 6;
  std::vector<std::uint8_t> y(kYStride * kHeight), u(kCStride * kHeight / 2), v(kCStride * kHeight / 2);
  for (std::size_t i = 0; i < y.size(); ++i) y[i] = static_cast<std::uint8_t>(i);
  for (std::size_t i = 0; i < u.size(); ++i) u[i] = static_cast<std::uint8_t>(100 + i);
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<std::uint8_t>(200 + i);
  TPlanesSample::PointerAsked = 0;
  const TComPtr<IMediaSample> sample = TComPtr<IMediaSample>::Adopt(
      new TPlanesSample(y.data(), kYStride, u.data(), v.data(), kCStride, static_cast<LONG>(format.ImageSize())));
  REFERENCE_TIME start = 0, stop = 40 * ms;
  sample->SetTime(&start, &stop);
  EXPECT_EQ(Out->Deliver(sample.Get()), S_OK);
  const auto shown = Sink.Shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].Data, y.data());
  EXPECT_EQ(shown[0].Stride, kYStride);
  EXPECT_EQ(shown[0].Pixels, y);  // the recording sink reads whole strides
  std::vector<std::uint8_t> chroma;
  for (const auto* plane : {&u, &v})
    for (int row = 0; row < kHeight / 2; ++row)
      chroma.insert(chroma.end(), plane->begin() + row * kCStride, plane->begin() + row * kCStride + kWidth / 2);
  EXPECT_EQ(shown[0].Chroma, chroma);
  EXPECT_EQ(TPlanesSample::PointerAsked, 0);
}

TEST(VideoRendererFormats, AcceptsOnlyWellFormedRgb32AndI420) {
  TComPtr<TVideoRenderer> renderer(new TVideoRenderer());
  IPin* pin = renderer->InputPin();
  const auto with = [](TMediaType mt, auto change) {
    change(mt);
    return mt;
  };
  const auto bmi = [](TMediaType& mt) -> BITMAPINFOHEADER& {
    return reinterpret_cast<VIDEOINFOHEADER2*>(mt.pbFormat)->bmiHeader;
  };
  const auto yuv = [](int width, int height) {
    TPictureFormat format;
    format.Layout = TPixelLayout::I420;
    format.Width = width;
    format.Height = height;
    TMediaType mt;
    EXPECT_TRUE(MakePictureType(format, &mt));
    return mt;
  };
  struct Row {
    const char* Name;
    TMediaType Type;
    HRESULT Expected;
  };
  const Row rows[] = {
      {"VIDEOINFOHEADER2 top-down", MakeRgb32Type(160, 120), S_OK},
      {"VIDEOINFOHEADER bottom-up", MakeRgb32Type(160, 120, false, false), S_OK},
      {"audio", MakePcmType(44100, 2), S_FALSE},
      {"other subtype", with(MakeRgb32Type(16, 16), [](TMediaType& mt) { mt.subtype = MEDIASUBTYPE_PCM; }), S_FALSE},
      {"format block cut short",
       with(MakeRgb32Type(16, 16), [](TMediaType& mt) { mt.cbFormat = sizeof(VIDEOINFOHEADER2) - 1; }), S_FALSE},
      {"no format block", with(MakeRgb32Type(16, 16), [](TMediaType& mt) { mt.SetFormat(FORMAT_None, nullptr, 0); }),
       S_FALSE},
      {"24 bits", with(MakeRgb32Type(16, 16), [&](TMediaType& mt) { bmi(mt).biBitCount = 24; }), S_FALSE},
      {"zero width", with(MakeRgb32Type(16, 16), [&](TMediaType& mt) { bmi(mt).biWidth = 0; }), S_FALSE},
      {"absurd height", with(MakeRgb32Type(16, 16), [&](TMediaType& mt) { bmi(mt).biHeight = -1'000'000; }), S_FALSE},
      {"I420", yuv(16, 16), S_OK},
      {"I420 of odd width", yuv(15, 16), S_FALSE},
      {"I420 of 32 bits", with(yuv(16, 16), [&](TMediaType& mt) { bmi(mt).biBitCount = 32; }), S_FALSE},
      {"I420 of another FOURCC", with(yuv(16, 16), [&](TMediaType& mt) { bmi(mt).biCompression = 0x32315659; }),
       S_FALSE},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    EXPECT_EQ(pin->QueryAccept(&row.Type), row.Expected);
  }
}

TEST(VideoRendererFormats, IsARendererWithASeekingInterfaceThatOnlyReports) {
  TComPtr<TVideoRenderer> renderer(new TVideoRenderer());
  auto flags = renderer.As<IAMFilterMiscFlags>();
  ASSERT_TRUE(flags);
  EXPECT_EQ(flags->GetMiscFlags(), AM_FILTER_MISC_FLAGS_IS_RENDERER);
  auto seeking = renderer.As<IMediaSeeking>();
  ASSERT_TRUE(seeking);
  DWORD caps = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanGetCurrentPos;
  EXPECT_EQ(seeking->CheckCapabilities(&caps), S_FALSE);
  EXPECT_EQ(caps, AM_SEEKING_CanGetCurrentPos);
  LONGLONG pos = 0;
  EXPECT_EQ(seeking->SetPositions(&pos, AM_SEEKING_AbsolutePositioning, nullptr, 0), E_NOTIMPL);
  EXPECT_FALSE(renderer.As<IReferenceClock>());
}

}  // namespace

namespace {

// The Param1 of each EC_STEP_COMPLETE posted so far.
std::vector<LONG_PTR> StepEnds(TEventGraph& graph) {
  std::vector<LONG_PTR> ends;
  for (const auto& e : graph.Events())
    if (e.Code == EC_STEP_COMPLETE) ends.push_back(e.Param1);
  return ends;
}

}  // namespace

// Paused, each step shows exactly the next picture at once and tells the
// graph; the one after stays upstream. At the end a step ends where it is.
TEST_F(VideoRendererTest, AStepWhilePausedShowsExactlyTheNextPictureAndTellsTheGraph) {
  const TComPtr<IVideoFrameStep> step = Renderer.As<IVideoFrameStep>();
  ASSERT_TRUE(step);
  EXPECT_EQ(step->Step(IVideoFrameStep::kStepNext), VFW_E_NOT_PAUSED);  // stopped
  REFERENCE_TIME start = -1, stop = -1;
  EXPECT_EQ(step->GetShownFrameTimes(&start, &stop), S_FALSE);
  Pause();
  PushAsync({{1, 0}, {2, 40 * ms}, {3, 80 * ms}}, /*endOfStream=*/true);
  ASSERT_TRUE(Sink.WaitForFrames(1, kWait));  // the preroll picture
  for (std::uint8_t next = 2; next <= 3; ++next) {
    SCOPED_TRACE(next);
    EXPECT_FALSE(Sink.WaitForFrames(next, 60));  // held until the step
    ASSERT_EQ(step->Step(IVideoFrameStep::kStepNext), S_OK);
    ASSERT_TRUE(Graph->WaitFor(EC_STEP_COMPLETE, kWait, next - 1));
    ASSERT_EQ(Sink.Shown().size(), next);
    EXPECT_EQ(Sink.Shown().back().Pixels[1], next);
    EXPECT_EQ(step->GetShownFrameTimes(&start, &stop), S_OK);
    EXPECT_EQ(start, (next - 1) * 40 * ms);
    EXPECT_EQ(stop, next * 40 * ms);
  }
  // The stream ends after the last picture: the step ends on it, and so
  // does one asked for after the end.
  ASSERT_EQ(step->Step(IVideoFrameStep::kStepNext), S_OK);
  ASSERT_TRUE(Graph->WaitFor(EC_STEP_COMPLETE, kWait, 3));
  ASSERT_EQ(step->Step(IVideoFrameStep::kStepNext), S_OK);
  ASSERT_TRUE(Graph->WaitFor(EC_STEP_COMPLETE, kWait, 4));
  EXPECT_EQ(StepEnds(*Graph), (std::vector<LONG_PTR>{0, 0, kStepAtEnd, kStepAtEnd}));
  EXPECT_EQ(Sink.Shown().size(), 3u);
  Stop();
  Streaming.join();
}

// A step armed for a seek ends on the seek's preroll picture; a plain step
// is given up by a flush; a picture held unshown (paused from running) is
// the one a step shows.
TEST_F(VideoRendererTest, AStepArmedForASeekEndsOnItsPrerollAndAFlushGivesAPlainStepUp) {
  const TComPtr<IVideoFrameStep> step = Renderer.As<IVideoFrameStep>();
  for (const DWORD kind : {DWORD{IVideoFrameStep::kStepAfterSeek}, DWORD{IVideoFrameStep::kStepNext}}) {
    SCOPED_TRACE(kind);
    const bool forSeek = kind == IVideoFrameStep::kStepAfterSeek;
    const int ends = Graph->Count(EC_STEP_COMPLETE);
    const std::size_t shown = Sink.Shown().size();
    Pause();
    PushAsync({{1, 0}});
    ASSERT_TRUE(Sink.WaitForFrames(shown + 1, kWait));
    ASSERT_EQ(step->Step(kind), S_OK);
    if (forSeek) {
      EXPECT_FALSE(Graph->WaitFor(EC_STEP_COMPLETE, 60, ends + 1));
    }
    Out->DeliverBeginFlush();
    Streaming.join();
    Out->DeliverEndFlush();
    PushAsync({{5, 0}});
    ASSERT_TRUE(Sink.WaitForFrames(shown + 2, kWait));
    EXPECT_EQ(Graph->WaitFor(EC_STEP_COMPLETE, forSeek ? kWait : 60, ends + 1), forSeek);
    Stop();
    Streaming.join();
  }
  // Running, a picture waits for its time; paused there, a step shows it.
  const int ends = Graph->Count(EC_STEP_COMPLETE);
  const std::size_t shown = Sink.Shown().size();
  Pause();
  Run(0);
  Clock->Set(0);
  PushAsync({{1, 0}, {2, 3600 * UNITS}});
  ASSERT_TRUE(Sink.WaitForFrames(shown + 1, kWait));
  Pause();
  ASSERT_EQ(step->Step(IVideoFrameStep::kStepNext), S_OK);
  ASSERT_TRUE(Graph->WaitFor(EC_STEP_COMPLETE, kWait, ends + 1));
  ASSERT_EQ(Sink.Shown().size(), shown + 2);
  EXPECT_EQ(Sink.Shown().back().Pixels[1], 2);
}
