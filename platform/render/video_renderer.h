// TVideoRenderer (CLSID_VideoRenderer): takes RGB32 or I420 pictures
// (FORMAT_VideoInfo2 or FORMAT_VideoInfo; video_format.h) and shows each at
// its time on the graph clock through the IVideoFrameSink attached with
// IVideoRendererControl (headless: none, frames are only counted). It
// never converts or copies a picture: the sink reads the sample's own
// bytes (the planes of a sample that offers IPicturePlanes, such as a
// decoder's own frame), and the latest sample is kept (one reference) for
// Repaint.
//
// A frame with start t is due at FStart + t. Receive waits for that (an
// interruptible timed wait), shows the frame, or drops it when it is too
// late (TFramePolicy), showing one anyway when the picture has stood still
// too long. Without a clock every frame is shown at once. Paused after a
// Stop or flush, the first frame is shown as the preroll picture and held
// until Run, Stop or a flush. Frames that end at or before 0 are the
// decoder's run-up to a seek target and are not shown, except the last of
// them when the stream ends before any frame reaches the target (a seek to
// the end or past the last frame shows the last frame). The latest picture
// is kept for Repaint; a bottom-up RGB32 picture reaches the sink as
// top-down rows with a negative stride.
//
// Frame stepping (IVideoFrameStep, platform/dshow/frame_step.h): while
// paused, an armed step lets the Receive that holds the shown picture
// return, or shows the picture a Receive holds unshown (paused from
// running), and the next picture presented completes the step.
//
// Threads: as TRendererBase; the sink is called on the streaming thread
// (and on the caller of Repaint).
// Locks: FLock -> FPresentLock; the timing lock is never held together with
// FPresentLock. FPresentLock guards the format, the sink and the kept
// sample, and is held while the sink is called (that is what makes
// SetFrameSink a clean hand-over); sinks therefore must not wait for a
// thread that may be calling SetFrameSink or Repaint. The armed step is
// guarded by the timing lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

#include "platform/com/mutex.h"
#include "platform/dshow/frame_step.h"
#include "platform/dshow/playback_statistics.h"
#include "platform/dshow/video_format.h"
#include "platform/render/frame_schedule.h"
#include "platform/render/renderer_base.h"
#include "platform/dshow/video_sink.h"

class TVideoRenderer final : public TRendererBase,
                             public IVideoRendererControl,
                             public IVideoFrameStep,
                             public IVideoRendererStatistics {
 public:
  explicit TVideoRenderer(const TFramePolicy& policy = {});
  ~TVideoRenderer() override;

  FLUVORA_DECLARE_IUNKNOWN
  // Adds IVideoRendererControl, IVideoFrameStep and IVideoRendererStatistics.
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // IVideoRendererControl
  HRESULT SetFrameSink(IVideoFrameSink* sink) override;
  // E_POINTER for a null argument.
  HRESULT GetStatistics(LONGLONG* framesShown, LONGLONG* framesDropped) override;
  // S_FALSE when no picture has been shown (or the sink is missing).
  HRESULT Repaint() override;

  // IVideoFrameStep
  HRESULT Step(DWORD kind) override;
  HRESULT CancelStep() override;
  HRESULT GetShownFrameTimes(REFERENCE_TIME* start, REFERENCE_TIME* stop) override;
  HRESULT VisitShownFrame(IVideoFrameSink* visitor) override;
  // IVideoRendererStatistics
  HRESULT GetTimingStatistics(LONGLONG* late, LONGLONG* qualityEvents) override;

 protected:
  HRESULT CheckInputType(const AM_MEDIA_TYPE& mt) override;
  HRESULT SetInputType(const AM_MEDIA_TYPE& mt) override;
  void ClearInputType() override;
  HRESULT RenderSample(IMediaSample* sample) override;
  bool WaitForEnd(TRenderTiming::TLock& lock, std::uint64_t gen) REQUIRES(FTiming.Mutex()) override;
  void OnBeginFlush() override;
  void OnStopped() override;

 private:
  // Where a sample's picture lies: one contiguous buffer in the format's
  // layout, or planes of their own (IPicturePlanes).
  struct TPictureBytes {
    const BYTE* Data = nullptr;  // contiguous; null for planes
    std::size_t Length = 0;      // the sample's actual length
    const BYTE* Planes[3] = {};
    LONG Strides[3] = {};
  };
  // Keeps the sample as the latest picture (FPresentLock) and hands it to
  // the sink; false when the sample is too short for the format.
  bool Present(IMediaSample* sample, const TPictureBytes& bytes, REFERENCE_TIME start);
  void ReportSize();
  // Presents the run-up frame kept in generation gen, if any; true when
  // shown. Called without the timing lock.
  bool PresentRunUp(std::uint64_t gen) EXCLUDES(FPresentLock);

  // What an armed step waits for (timing lock).
  enum class TStepArm { None, Next, AfterSeek };
  // Posts EC_STEP_COMPLETE when it goes, if told to: declared before the
  // timing lock's guard, it runs after the lock is let go. PostNow posts
  // at once with the held guard let go around the call (the analysis
  // cannot follow a guard passed in, hence none of its body).
  struct TStepNotice {
    TVideoRenderer& Renderer;
    bool Post = false;
    LONG_PTR Param = 0;
    ~TStepNotice();
    void PostNow(TRenderTiming::TLock& lock) NO_THREAD_SAFETY_ANALYSIS;
  };
  // A picture was just presented: completes a Next step.
  void StepPresented(const TRenderTiming::TLock& lock, TStepNotice& notice) REQUIRES(FTiming.Mutex());

  const TFramePolicy FPolicy;
  std::atomic<LONGLONG> FShown{0};
  std::atomic<LONGLONG> FDropped{0};
  std::atomic<LONGLONG> FLate{0};
  std::atomic<LONGLONG> FQualityEvents{0};

  TMutex FPresentLock;  // before the window's FFrameLock (docs/lock_order.md)
  TPictureFormat FFormat GUARDED_BY(FPresentLock);
  IVideoFrameSink* FSink GUARDED_BY(FPresentLock) = nullptr;  // uncounted; the window keeps it alive while attached
  TComPtr<IMediaSample> FPicture GUARDED_BY(FPresentLock);  // the latest picture's sample
  TVideoFrame FPictureFrame GUARDED_BY(FPresentLock);       // describes FPicture; Data null when none
  REFERENCE_TIME FPictureSegment GUARDED_BY(FPresentLock) = 0;  // FPicture's segment start (media time)
  // The latest run-up frame received in generation FRunUpGen, shown at the
  // end of the stream when no frame has been shown since the seek.
  TComPtr<IMediaSample> FRunUp GUARDED_BY(FPresentLock);
  TPictureBytes FRunUpBytes GUARDED_BY(FPresentLock);
  REFERENCE_TIME FRunUpStart GUARDED_BY(FPresentLock) = 0;
  std::uint64_t FRunUpGen GUARDED_BY(FPresentLock) = 0;

  TStepArm FStep GUARDED_BY(FTiming.Mutex()) = TStepArm::None;
  LONGLONG FStepArmedAt GUARDED_BY(FTiming.Mutex()) = 0;  // FShown when the step was armed

  // Streaming thread only (Receive and EndOfStream arrive on it in turn):
  std::optional<REFERENCE_TIME> FLastShownClock;  // clock time of the latest presentation...
  std::uint64_t FLastShownGen = 0;                // ...in this generation
  REFERENCE_TIME FLastEnd = 0;                    // end time of the latest frame received...
  std::uint64_t FLastEndGen = 0;                  // ...in this generation
  int FReportedWidth = 0, FReportedHeight = 0;    // the size last sent as EC_VIDEO_SIZE_CHANGED
  std::optional<REFERENCE_TIME> FLastQualityEvent;  // clock time of the latest EC_QUALITY_CHANGE
};
