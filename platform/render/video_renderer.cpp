#include "platform/render/video_renderer.h"


namespace {
// Width goes in the low and height in the high 16 bits: 640 x 480 gives 0x01E00280.
LONG_PTR PackSize(int width, int height) {
  return static_cast<LONG_PTR>((static_cast<std::uint32_t>(width) & 0xFFFF) |
                               ((static_cast<std::uint32_t>(height) & 0xFFFF) << 16));
}
}  // namespace

TVideoRenderer::TVideoRenderer(const TFramePolicy& policy)
    : TRendererBase(L"video renderer", CLSID_VideoRenderer, L"Input"), FPolicy(policy) {}

TVideoRenderer::~TVideoRenderer() = default;

HRESULT TVideoRenderer::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (IsEqualGUID(riid, IID_IVideoRendererControl))
    return GetInterface(static_cast<IVideoRendererControl*>(this), ppv);
  if (IsEqualGUID(riid, IID_IVideoFrameStep)) return GetInterface(static_cast<IVideoFrameStep*>(this), ppv);
  if (IsEqualGUID(riid, IID_IVideoRendererStatistics))
    return GetInterface(static_cast<IVideoRendererStatistics*>(this), ppv);
  return TRendererBase::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT TVideoRenderer::CheckInputType(const AM_MEDIA_TYPE& mt) {
  return ParsePictureFormat(mt, nullptr) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT TVideoRenderer::SetInputType(const AM_MEDIA_TYPE& mt) {
  TPictureFormat format;
  if (!ParsePictureFormat(mt, &format)) return VFW_E_TYPE_NOT_ACCEPTED;
  TMutexLock lock(FPresentLock);
  FFormat = format;
  return S_OK;
}

void TVideoRenderer::ClearInputType() {
  TMutexLock lock(FPresentLock);
  FFormat = {};
  FPicture.Reset();
  FPictureFrame = {};
  FRunUp.Reset();
  if (FSink) FSink->ClearFrame();
}

HRESULT TVideoRenderer::SetFrameSink(IVideoFrameSink* sink) {
  TMutexLock lock(FPresentLock);
  FSink = sink;
  return S_OK;
}

HRESULT TVideoRenderer::GetStatistics(LONGLONG* framesShown, LONGLONG* framesDropped) {
  if (!framesShown || !framesDropped) return E_POINTER;
  *framesShown = FShown.load();
  *framesDropped = FDropped.load();
  return S_OK;
}

HRESULT TVideoRenderer::GetTimingStatistics(LONGLONG* late, LONGLONG* qualityEvents) {
  if (late) *late = FLate.load();
  if (qualityEvents) *qualityEvents = FQualityEvents.load();
  return S_OK;
}

HRESULT TVideoRenderer::Repaint() {
  TMutexLock lock(FPresentLock);
  if (!FSink || !FPictureFrame.Data) return S_FALSE;
  FSink->PresentFrame(FPictureFrame);
  return S_OK;
}

TVideoRenderer::TStepNotice::~TStepNotice() {
  if (Post) Renderer.NotifyEvent(EC_STEP_COMPLETE, Param, 0);
}

void TVideoRenderer::TStepNotice::PostNow(TRenderTiming::TLock& lock) {
  if (!Post) return;
  Post = false;
  lock.Unlock();
  Renderer.NotifyEvent(EC_STEP_COMPLETE, Param, 0);
  lock.Lock();
}

HRESULT TVideoRenderer::Step(DWORD kind) {
  if (kind != kStepNext && kind != kStepAfterSeek) return E_INVALIDARG;
  if (!InputPin()->IsConnected()) return VFW_E_NOT_CONNECTED;
  TStepNotice notice{*this};
  TRenderTiming::TLock lock(FTiming.Mutex());
  if (FTiming.State(lock) != State_Paused) return VFW_E_NOT_PAUSED;
  if (kind == kStepNext && FTiming.EndOfStream(lock)) {
    // Nothing more will come: the step ends on the picture there is.
    FStep = TStepArm::None;
    notice.Post = true;
    notice.Param = kStepAtEnd;
    return S_OK;
  }
  FStep = kind == kStepNext ? TStepArm::Next : TStepArm::AfterSeek;
  FStepArmedAt = FShown.load();
  FTiming.NotifyAll(lock);
  return S_OK;
}

HRESULT TVideoRenderer::CancelStep() {
  TRenderTiming::TLock lock(FTiming.Mutex());
  FStep = TStepArm::None;
  return S_OK;
}

void TVideoRenderer::StepPresented(const TRenderTiming::TLock&, TStepNotice& notice) {
  // A picture whose presentation had begun when the step was armed is not
  // the step's: the next one is.
  if (FStep != TStepArm::Next || FShown.load() <= FStepArmedAt) return;
  FStep = TStepArm::None;
  notice.Post = true;
  notice.Param = 0;
}

void TVideoRenderer::OnBeginFlush() {
  // The seek a step was armed for has begun: its preroll picture completes
  // the step. Any other flush gives a step up.
  TRenderTiming::TLock lock(FTiming.Mutex());
  FStep = FStep == TStepArm::AfterSeek ? TStepArm::Next : TStepArm::None;
}

void TVideoRenderer::OnStopped() {
  TRenderTiming::TLock lock(FTiming.Mutex());
  FStep = TStepArm::None;
}

HRESULT TVideoRenderer::GetShownFrameTimes(REFERENCE_TIME* start, REFERENCE_TIME* stop) {
  if (start) *start = 0;
  if (stop) *stop = 0;
  TComPtr<IMediaSample> picture;
  REFERENCE_TIME shown = 0, segment = 0;
  {
    TMutexLock lock(FPresentLock);
    if (!FPictureFrame.Data || !FPicture) return S_FALSE;
    picture = FPicture;
    shown = FPictureFrame.Time;
    segment = FPictureSegment;
  }
  REFERENCE_TIME sampleStart = shown, sampleStop = shown;
  if (picture->GetTime(&sampleStart, &sampleStop) != S_OK || sampleStop < sampleStart) sampleStop = sampleStart;
  if (start) *start = segment + shown;
  if (stop) *stop = segment + shown + (sampleStop - sampleStart);
  return S_OK;
}

HRESULT TVideoRenderer::VisitShownFrame(IVideoFrameSink* visitor) {
  if (!visitor) return E_POINTER;
  TMutexLock lock(FPresentLock);
  if (!FPictureFrame.Data) return S_FALSE;
  visitor->PresentFrame(FPictureFrame);
  return S_OK;
}

bool TVideoRenderer::Present(IMediaSample* sample, const TPictureBytes& bytes, REFERENCE_TIME start) {
  TMutexLock lock(FPresentLock);
  const TPictureFormat& f = FFormat;
  if (f.Width == 0 || bytes.Length < f.ImageSize()) return false;
  TVideoFrame frame;
  frame.Layout = f.Layout;
  frame.Width = f.Width;
  frame.Height = f.Height;
  if (const BYTE* data = bytes.Data) {
    frame.Stride = f.Stride();
    frame.Data = data;
    if (f.BottomUp) {
      frame.Data = data + static_cast<std::size_t>(f.Height - 1) * static_cast<std::size_t>(f.Stride());
      frame.Stride = -f.Stride();
    }
    if (f.Layout == TPixelLayout::I420) {
      frame.U = data + f.UOffset();
      frame.V = data + f.VOffset();
      frame.ChromaStride = f.ChromaStride();
    }
  } else {
    // Planes of their own: rows top-down, U and V alike.
    frame.Data = bytes.Planes[0];
    frame.Stride = static_cast<int>(bytes.Strides[0]);
    if (f.Layout == TPixelLayout::I420) {
      if (!bytes.Planes[1] || !bytes.Planes[2] || bytes.Strides[1] != bytes.Strides[2]) return false;
      frame.U = bytes.Planes[1];
      frame.V = bytes.Planes[2];
      frame.ChromaStride = static_cast<int>(bytes.Strides[1]);
    }
    if (!frame.Data) return false;
  }
  if (f.Layout == TPixelLayout::I420) {
    frame.Matrix = f.Matrix;
    frame.FullRange = f.FullRange;
  }
  frame.AspectX = f.AspectX;
  frame.AspectY = f.AspectY;
  frame.Time = start;
  // The previous picture's sample goes back to its allocator here.
  FPicture = TComPtr<IMediaSample>(sample);
  FPictureFrame = frame;
  // The segment the picture belongs to (its NewSegment came before it).
  FPictureSegment = InputPin()->CurrentStartTime();
  FRunUp.Reset();  // a frame is shown: the run-up's is no longer wanted
  FShown.fetch_add(1);
  SetPresentedTime(start);
  if (FSink) FSink->PresentFrame(FPictureFrame);
  return true;
}

void TVideoRenderer::ReportSize() {
  int width = 0, height = 0;
  {
    TMutexLock lock(FPresentLock);
    width = FFormat.Width;
    height = FFormat.Height;
  }
  if (width == FReportedWidth && height == FReportedHeight) return;
  FReportedWidth = width;
  FReportedHeight = height;
  NotifyEvent(EC_VIDEO_SIZE_CHANGED, PackSize(width, height), 0);
}

HRESULT TVideoRenderer::RenderSample(IMediaSample* sample) {
  TPictureBytes bytes;
  if (const TComPtr<IPicturePlanes> planes = ComPtrFrom(sample).As<IPicturePlanes>()) {
    // Asking for the pointer would copy the planes together first.
    if (HRESULT hr = planes->GetPlanes(bytes.Planes, bytes.Strides); FAILED(hr)) return hr;
  } else {
    BYTE* data = nullptr;
    if (HRESULT hr = sample->GetPointer(&data); FAILED(hr)) return hr;
    bytes.Data = data;
  }
  const LONG actual = sample->GetActualDataLength();
  bytes.Length = actual > 0 ? static_cast<std::size_t>(actual) : 0;

  REFERENCE_TIME start = 0, stop = 0;
  const HRESULT timeHr = sample->GetTime(&start, &stop);
  const bool timed = SUCCEEDED(timeHr);
  const REFERENCE_TIME duration = timeHr == S_OK && stop > start ? stop - start : 0;
  if (timed && start < 0 && stop <= 0) {
    // Run-up to a seek target: kept, in place of the one before, in case
    // the stream ends before the target.
    std::uint64_t gen = 0;
    {
      TRenderTiming::TLock lock(FTiming.Mutex());
      gen = FTiming.Generation(lock);
    }
    TMutexLock lock(FPresentLock);
    FRunUp = TComPtr<IMediaSample>(sample);
    FRunUpBytes = bytes;
    FRunUpStart = start;
    FRunUpGen = gen;
    return S_OK;
  }

  ReportSize();

  TStepNotice notice{*this};  // before the guard: a step is never told with the lock held
  TRenderTiming::TLock lock(FTiming.Mutex());
  if (FTiming.EndOfStream(lock)) return VFW_E_SAMPLE_REJECTED_EOS;
  const std::uint64_t gen = FTiming.Generation(lock);
  if (timed) {
    FLastEnd = timeHr == S_OK ? stop : start;
    FLastEndGen = gen;
  }
  if (FLastShownGen != gen) FLastShownClock.reset();

  // Called with the timing lock held, which it lets go of around Present
  // through the caller's guard; the analysis cannot follow a guard a lambda
  // captured, hence no analysis of its body.
  const auto show = [&](std::optional<REFERENCE_TIME> clockNow) REQUIRES(FTiming.Mutex()) NO_THREAD_SAFETY_ANALYSIS {
    FTiming.SetPrerolled(lock);
    lock.Unlock();
    const bool shown = Present(sample, bytes, start);
    if (!shown) FDropped.fetch_add(1);  // shorter than its format says
    lock.Lock();
    if (shown && clockNow) {
      FLastShownClock = clockNow;
      FLastShownGen = gen;
    }
  };

  bool presented = false;
  for (;;) {
    if (FTiming.Aborted(lock, gen)) return S_FALSE;
    if (FTiming.State(lock) == State_Paused) {
      // A step shows the picture held here unshown (paused from running),
      // or lets the shown one go so that the next comes.
      const bool stepping = FStep == TStepArm::Next;
      if (!presented && (FTiming.NeedsPreroll(lock) || stepping)) {
        show(std::nullopt);
        presented = true;
        if (FTiming.Generation(lock) == gen) StepPresented(lock, notice);
        // Told at once: this Receive now holds the picture until the next step.
        notice.PostNow(lock);
        continue;  // the state may have changed while the lock was free
      }
      if (presented && stepping) return S_OK;
      if (!FTiming.WaitForChange(lock, gen)) return S_FALSE;
      continue;
    }
    // Running.
    if (presented) return S_OK;  // shown as the preroll picture
    REFERENCE_TIME now = 0;
    if (!timed || !FTiming.ClockTime(lock, &now)) {
      show(std::nullopt);
      return S_OK;
    }
    // Media times are presented at the segment's rate.
    const REFERENCE_TIME due = FTiming.StartTime(lock) + FTiming.StreamTimeOf(lock, start);
    switch (DecideFrame(now, due, FTiming.StreamTimeOf(lock, duration), FLastShownClock, FPolicy)) {
      case TFrameAction::Wait:
        if (!FTiming.WaitUntil(lock, gen, due)) return S_FALSE;
        continue;
      case TFrameAction::Present:
        if (now - due > FPolicy.LateAfter) FLate.fetch_add(1);
        show(now);
        return S_OK;
      case TFrameAction::Drop: {
        const LONGLONG dropped = FDropped.fetch_add(1) + 1;
        if (FLastQualityEvent && now - *FLastQualityEvent < FPolicy.QualityEventInterval) return S_OK;
        FLastQualityEvent = now;
        FQualityEvents.fetch_add(1);
        lock.Unlock();  // the graph is never called with a lock of ours held
        NotifyEvent(EC_QUALITY_CHANGE, static_cast<LONG_PTR>(dropped), static_cast<LONG_PTR>(FLate.load()));
        return S_OK;
      }
    }
  }
}

bool TVideoRenderer::PresentRunUp(std::uint64_t gen) {
  TComPtr<IMediaSample> last;
  TPictureBytes bytes;
  REFERENCE_TIME start = 0;
  {
    TMutexLock lock(FPresentLock);
    if (FRunUpGen != gen) return false;
    last = std::move(FRunUp);
    bytes = FRunUpBytes;
    start = FRunUpStart;
  }
  if (!last) return false;
  const bool shown = Present(last.Get(), bytes, start);
  if (!shown) FDropped.fetch_add(1);  // shorter than its format says
  return shown;
}

bool TVideoRenderer::WaitForEnd(TRenderTiming::TLock& lock, std::uint64_t gen) {
  TStepNotice notice{*this};
  if (FTiming.NeedsPreroll(lock)) {
    // Nothing shown since the seek: the last frame before its target is
    // the picture at the end. Present takes FPresentLock, never held with
    // the timing lock, so the guard is let go of around it (the analysis
    // cannot follow a guard passed in, hence none of the lambda's body).
    const auto shownUnlocked = [&]() NO_THREAD_SAFETY_ANALYSIS {
      lock.Unlock();
      const bool shown = PresentRunUp(gen);
      lock.Lock();
      return shown;
    };
    if (shownUnlocked() && FTiming.Generation(lock) == gen) {
      FTiming.SetPrerolled(lock);
      StepPresented(lock, notice);
    }
  }
  // The stream ends under a step: no further picture will complete it.
  if (FStep == TStepArm::Next && FTiming.Generation(lock) == gen) {
    FStep = TStepArm::None;
    notice.Post = true;
    notice.Param = kStepAtEnd;
  }
  // Out before the wait for the end, which holds while paused.
  notice.PostNow(lock);
  const REFERENCE_TIME end = FLastEndGen == gen ? FLastEnd : 0;
  return FTiming.WaitForStreamTime(lock, gen, FTiming.StreamTimeOf(lock, end));
}
