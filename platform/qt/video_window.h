// TVideoWindow: the video area. A black control that, while bound to an
// active TFilterGraph, keeps its own video renderer (CLSID_VideoRenderer) in
// the graph and shows the pictures that renderer presents, scaled to fit
// with the picture's aspect ratio kept and black bars around it. With
// FullScreen on (and a renderer) the picture moves to a frameless top-level
// window covering the screen; turning it off brings it back.
//
// Pictures (RGB32 or I420) are converted to RGB at the size they are shown
// at, scaling and conversion in one libswscale pass, so that a picture
// larger than the window costs only the window's pixels; painting then
// draws them 1:1 (Qt scales only when the area changed since).
//
// Subtitles: given the subtitle renderer's ISubtitleOverlay, painting asks
// it for the subtitles of the picture's time at the size the picture is
// shown at and blends them over it (so text is drawn at the display's own
// pixels, in the window and in full screen); the renderer's change sink
// posts a repaint, so a line that arrives after its picture (a seek while
// paused) shows at once.
//
// Threads: the widget, binding and FullScreen belong to the main thread.
// PresentFrame and ClearFrame (IVideoFrameSink) come on the renderer's
// streaming thread: PresentFrame converts under FConvertLock into FBack,
// swaps it with FFrame under FFrameLock and posts a queued repaint;
// FFrameLock guards FFrame and FAspect only and nothing is called while it
// is held. FConvertLock guards FScaler and FBack and is taken before
// FFrameLock (docs/lock_order.md, after the renderer's FPresentLock). The area the picture is
// shown in is published by the main thread in FAreaWidth/FAreaHeight.
// FOverlay and FSubtitlesVisible are the main thread's; the overlay's
// change sink (SubtitlesChanged) comes on the subtitle renderer's threads
// and only posts a repaint. The renderer stops calling the sink once
// SetFrameSink(nullptr) has returned, which unbinding and destruction do
// before anything else.
#pragma once

#include <atomic>
#include <memory>

#include <QImage>
#include <QPointer>
#include <QWidget>

#include "platform/com/mutex.h"
#include "platform/qt/filter_graph_component.h"
#include "platform/dshow/subtitle_overlay.h"
#include "platform/dshow/video_sink.h"

class QMenu;
class TPictureScaler;
class TVideoSurface;

class TVideoWindow : public QWidget, public IFilterGraphClient, public IVideoFrameSink, public ISubtitleChangeSink {
  Q_OBJECT

 public:
  explicit TVideoWindow(QWidget* parent = nullptr);
  ~TVideoWindow() override;

  TFilterGraph* FilterGraph() const { return FFilterGraph; }
  // Bind: records the graph and, while it is active, creates the renderer,
  // adds it to the graph and attaches itself as the renderer's sink; the
  // same graph again does nothing. Null unbinds: the renderer leaves the
  // graph. Raises EDirectShowException when the renderer cannot be created
  // or added.
  void SetFilterGraph(TFilterGraph* graph);
  // True when a pin of the renderer has a peer.
  bool RendererConnected() const;
  // The renderer filter while there is one (for the graph's clients).
  IBaseFilter* Renderer() const { return FRenderer.Get(); }

  bool FullScreen() const { return FFullScreen; }
  void SetFullScreen(bool on);
  bool FullScreenTopMost() const { return FFullScreenTopMost; }
  void SetFullScreenTopMost(bool on) { FFullScreenTopMost = on; }
  // The full-screen window while one is shown.
  QWidget* FullScreenWindow() const;

  QMenu* PopupMenu() const;
  void SetPopupMenu(QMenu* menu);

  // A copy of the picture shown now, at the size it is shown at (null when
  // black), and how many pictures the renderer has presented since the
  // window was created.
  QImage CurrentFrame() const;
  long long FramesPresented() const { return FFramesPresented.load(std::memory_order_relaxed); }

  // The subtitles to draw over the picture (null: none); the window
  // attaches itself as the overlay's change sink until it is replaced.
  void SetSubtitleOverlay(ISubtitleOverlay* overlay);
  ISubtitleOverlay* SubtitleOverlay() const { return FOverlay.Get(); }
  // Shows or hides the subtitles (on by default) without touching the graph.
  void SetSubtitlesVisible(bool on);
  bool SubtitlesVisible() const { return FSubtitlesVisible; }

  // ISubtitleChangeSink (the subtitle renderer's threads)
  void SubtitlesChanged() override { RequestRepaint(); }

  // IVideoFrameSink (streaming thread)
  void PresentFrame(const TVideoFrame& frame) override;
  void ClearFrame() override;

  // IFilterGraphClient
  void GraphActivated(TFilterGraph* graph) override;
  void GraphDeactivating(TFilterGraph* graph) override;
  void GraphStateChanging(TFilterGraph*, FILTER_STATE) override {}
  void GraphDestroyed(TFilterGraph* graph) override;
  IBaseFilter* OwnedFilter() const override { return FRenderer.Get(); }

  // Paints the current picture into area of painter, black around it.
  void PaintVideo(QPainter& painter, const QRect& area) const;
  // Shows the pop-up menu at a global position (from either surface).
  void ShowPopupMenu(const QPoint& globalPos);

 signals:
  // A double click on the video area or on the full-screen window.
  void DoubleClicked();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  void CreateRenderer();
  void ReleaseRenderer(bool removeFromGraph);
  void ShowFullScreenWindow();
  void HideFullScreenWindow();
  void RequestRepaint();
  // Publishes the size of the area the picture is painted in (the
  // full-screen window while shown, else this widget).
  void UpdateArea();
  friend class TVideoSurface;

  TFilterGraph* FFilterGraph = nullptr;  // not owned; it tells us when it goes
  TComPtr<IBaseFilter> FRenderer;
  TComPtr<IVideoRendererControl> FRendererControl;
  bool FFullScreen = false;
  bool FFullScreenTopMost = false;
  QPointer<QMenu> FPopupMenu;
  std::unique_ptr<TVideoSurface> FSurface;  // full-screen window while shown

  mutable TMutex FFrameLock;
  QImage FFrame GUARDED_BY(FFrameLock);
  int FAspectX GUARDED_BY(FFrameLock) = 1;
  int FAspectY GUARDED_BY(FFrameLock) = 1;
  // The picture's own size and time, for the subtitles drawn over it.
  int FVideoWidth GUARDED_BY(FFrameLock) = 0;
  int FVideoHeight GUARDED_BY(FFrameLock) = 0;
  REFERENCE_TIME FFrameTime GUARDED_BY(FFrameLock) = 0;
  TMutex FConvertLock ACQUIRED_BEFORE(FFrameLock);
  std::unique_ptr<TPictureScaler> FScaler GUARDED_BY(FConvertLock);
  QImage FBack GUARDED_BY(FConvertLock);  // the next picture
  std::atomic<int> FAreaWidth{0}, FAreaHeight{0};
  std::atomic<bool> FRepaintPosted{false};
  std::atomic<long long> FFramesPresented{0};
  TComPtr<ISubtitleOverlay> FOverlay;  // main thread
  bool FSubtitlesVisible = true;       // main thread
};
