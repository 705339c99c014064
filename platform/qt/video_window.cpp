#include "platform/qt/video_window.h"

#include <cstdlib>
#include <cstring>

#include <QContextMenuEvent>
#include <QMenu>
#include <QMetaObject>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

#include "platform/com/class_registry.h"
#include "platform/dshow/graph_walk.h"
#include "platform/qt/ds_error.h"
#include "platform/qt/picture_image.h"
#include "platform/qt/pin_list.h"
#include "platform/scaler/picture_scaler.h"

// The frameless top-level window of full-screen mode. It paints what the
// video window holds and hands double clicks and the pop-up menu back to
// it. A close from the window manager is refused: full screen ends only
// through the video window's FullScreen property, so that the property and
// the window's button stay in step.
class TVideoSurface final : public QWidget {
 public:
  TVideoSurface(TVideoWindow* owner, bool topMost)
      : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | (topMost ? Qt::WindowStaysOnTopHint : Qt::Widget)),
        FOwner(owner) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Closing the main window ends the program even while this one shows.
    setAttribute(Qt::WA_QuitOnClose, false);
    setWindowTitle(owner->window()->windowTitle());
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    FOwner->PaintVideo(painter, rect());
  }
  void mouseDoubleClickEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton) emit FOwner->DoubleClicked();
  }
  void contextMenuEvent(QContextMenuEvent* event) override { FOwner->ShowPopupMenu(event->globalPos()); }
  void closeEvent(QCloseEvent* event) override { event->ignore(); }
  void resizeEvent(QResizeEvent*) override { FOwner->UpdateArea(); }

 private:
  TVideoWindow* FOwner;  // owns this window
};

TVideoWindow::TVideoWindow(QWidget* parent) : QWidget(parent) {
  QPalette black = palette();
  black.setColor(QPalette::Window, Qt::black);
  setPalette(black);
  setAutoFillBackground(true);
  setAttribute(Qt::WA_OpaquePaintEvent);
  UpdateArea();
}

TVideoWindow::~TVideoWindow() {
  if (FOverlay) FOverlay->SetChangeSink(nullptr);
  if (FFilterGraph) {
    ReleaseRenderer(true);
    FFilterGraph->RemoveClient(this);
    FFilterGraph = nullptr;
  }
  HideFullScreenWindow();
}

void TVideoWindow::SetFilterGraph(TFilterGraph* graph) {
  if (graph == FFilterGraph) return;
  if (TFilterGraph* old = FFilterGraph) {
    ReleaseRenderer(true);
    old->RemoveClient(this);
    FFilterGraph = nullptr;
    old->GraphChanged();
  }
  if (!graph) return;
  FFilterGraph = graph;
  graph->AddClient(this);
  if (graph->Active()) {
    CreateRenderer();
    graph->GraphChanged();
  }
}

void TVideoWindow::CreateRenderer() {
  if (FRenderer || !FFilterGraph) return;
  TComPtr<IBaseFilter> renderer;
  CheckDSError(CoCreateInstance(CLSID_VideoRenderer, nullptr, CLSCTX_INPROC_SERVER, IBaseFilter::IID,
                                renderer.PutVoid()));
  const TComPtr<IFilterGraph> graph = FFilterGraph->Query<IFilterGraph>();
  if (!graph) throw EDirectShowException(E_NOINTERFACE);
  CheckDSError(graph->AddFilter(renderer.Get(), L"Video Renderer"));
  FRenderer = renderer;
  FRendererControl = renderer.As<IVideoRendererControl>();
  if (FRendererControl) FRendererControl->SetFrameSink(this);
  if (FFullScreen) ShowFullScreenWindow();
}

void TVideoWindow::ReleaseRenderer(bool removeFromGraph) {
  if (!FRenderer) return;
  HideFullScreenWindow();
  // Detach first: once this returns the renderer no longer calls us.
  if (FRendererControl) FRendererControl->SetFrameSink(nullptr);
  if (removeFromGraph && FFilterGraph)
    if (const TComPtr<IFilterGraph> graph = FFilterGraph->Query<IFilterGraph>()) graph->RemoveFilter(FRenderer.Get());
  FRendererControl.Reset();
  FRenderer.Reset();
  ClearFrame();
}

void TVideoWindow::GraphActivated(TFilterGraph* graph) {
  if (graph == FFilterGraph) CreateRenderer();
}

void TVideoWindow::GraphDeactivating(TFilterGraph* graph) {
  if (graph == FFilterGraph) ReleaseRenderer(true);
}

void TVideoWindow::GraphDestroyed(TFilterGraph* graph) {
  if (graph != FFilterGraph) return;
  ReleaseRenderer(false);
  FFilterGraph = nullptr;
}

bool TVideoWindow::RendererConnected() const {
  if (!FRenderer) return false;
  const TPinList pins(FRenderer.Get());
  for (std::size_t i = 0; i < pins.Count(); ++i)
    if (PeerOf(pins.Items(i))) return true;
  return false;
}

void TVideoWindow::SetFullScreen(bool on) {
  FFullScreen = on;
  if (on && FRenderer)
    ShowFullScreenWindow();
  else
    HideFullScreenWindow();
}

QWidget* TVideoWindow::FullScreenWindow() const { return FSurface.get(); }

void TVideoWindow::ShowFullScreenWindow() {
  if (FSurface) return;
  FSurface = std::make_unique<TVideoSurface>(this, FFullScreenTopMost);
  if (QScreen* where = screen()) FSurface->setGeometry(where->geometry());
  FSurface->showFullScreen();
  UpdateArea();
  update();
}

void TVideoWindow::HideFullScreenWindow() {
  if (!FSurface) return;
  const bool hadKeyboard = FSurface->isActiveWindow();
  FSurface.reset();
  UpdateArea();
  // The keyboard goes back to the window the picture came from; not every
  // window manager hands it back on its own.
  if (hadKeyboard) window()->activateWindow();
  update();
}

QImage TVideoWindow::CurrentFrame() const {
  TMutexLock lock(FFrameLock);
  return FFrame;
}

namespace {
// The rectangle a picture of the given display aspect fills in area,
// centred, with black bars on the other axis.
QRect FittedRect(const QRect& area, double aspect) {
  int width = area.width();
  int height = qRound(width / aspect);
  if (height > area.height()) {
    height = area.height();
    width = qRound(height * aspect);
  }
  return QRect(area.x() + (area.width() - width) / 2, area.y() + (area.height() - height) / 2, std::max(width, 1),
               std::max(height, 1));
}

double AspectOf(int aspectX, int aspectY, int width, int height) {
  return aspectX > 0 && aspectY > 0 ? static_cast<double>(aspectX) / aspectY : static_cast<double>(width) / height;
}

bool Valid(const TVideoFrame& frame) {
  if (frame.Width <= 0 || frame.Height <= 0 || !frame.Data) return false;
  if (frame.Layout == TPixelLayout::Rgb32) return std::abs(frame.Stride) >= frame.Width * 4;
  return frame.U && frame.V && frame.Stride >= frame.Width && frame.ChromaStride >= (frame.Width + 1) / 2;
}
}  // namespace

void TVideoWindow::UpdateArea() {
  const QSize area = FSurface ? FSurface->size() : size();
  FAreaWidth.store(area.width(), std::memory_order_relaxed);
  FAreaHeight.store(area.height(), std::memory_order_relaxed);
}

void TVideoWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  UpdateArea();
}

void TVideoWindow::PresentFrame(const TVideoFrame& frame) {
  if (!Valid(frame)) return;
  // Shown at the size it fills in the area; at its own size while the area
  // is empty (a hidden window).
  QSize target(frame.Width, frame.Height);
  const QRect area(0, 0, FAreaWidth.load(std::memory_order_relaxed), FAreaHeight.load(std::memory_order_relaxed));
  if (!area.isEmpty())
    target = FittedRect(area, AspectOf(frame.AspectX, frame.AspectY, frame.Width, frame.Height)).size();

  const TPictureView in = PictureViewOf(frame);
  {
    TMutexLock convert(FConvertLock);
    // Reuse the buffer while the size holds; bits() detaches it from any
    // copy the painter still holds, so a picture in use is never written.
    if (FBack.size() != target || FBack.format() != QImage::Format_RGB32)
      FBack = QImage(target, QImage::Format_RGB32);
    if (FBack.isNull()) return;  // out of memory: keep showing what is there
    TPictureView out;
    out.Layout = TPixelLayout::Rgb32;
    out.Width = target.width();
    out.Height = target.height();
    out.Planes[0] = FBack.bits();
    out.Strides[0] = static_cast<int>(FBack.bytesPerLine());
    if (!FScaler) FScaler = std::make_unique<TPictureScaler>();
    if (!FScaler->Scale(in, out)) return;
    TMutexLock lock(FFrameLock);
    std::swap(FFrame, FBack);
    FAspectX = frame.AspectX;
    FAspectY = frame.AspectY;
    FVideoWidth = frame.Width;
    FVideoHeight = frame.Height;
    FFrameTime = frame.Time;
  }
  FFramesPresented.fetch_add(1, std::memory_order_relaxed);
  RequestRepaint();
}

void TVideoWindow::ClearFrame() {
  {
    TMutexLock lock(FFrameLock);
    FFrame = QImage();
  }
  RequestRepaint();
}

void TVideoWindow::RequestRepaint() {
  // One repaint in flight at a time, however fast the frames come. The call
  // is bound to this QObject, so it is dropped if the window goes first.
  if (FRepaintPosted.exchange(true)) return;
  QMetaObject::invokeMethod(
      this,
      [this] {
        FRepaintPosted.store(false);
        update();
        if (FSurface) FSurface->update();
      },
      Qt::QueuedConnection);
}

void TVideoWindow::PaintVideo(QPainter& painter, const QRect& area) const {
  painter.fillRect(area, Qt::black);
  QImage frame;
  int aspectX = 1, aspectY = 1, videoWidth = 0, videoHeight = 0;
  REFERENCE_TIME time = 0;
  {
    TMutexLock lock(FFrameLock);
    frame = FFrame;
    aspectX = FAspectX;
    aspectY = FAspectY;
    videoWidth = FVideoWidth;
    videoHeight = FVideoHeight;
    time = FFrameTime;
  }
  if (frame.isNull() || area.isEmpty()) return;
  const QRect target = FittedRect(area, AspectOf(aspectX, aspectY, frame.width(), frame.height()));
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(target, frame);
  if (!FOverlay || !FSubtitlesVisible || target.isEmpty() || videoWidth <= 0 || videoHeight <= 0) return;
  std::shared_ptr<const TSubtitleOverlay> overlay;
  if (FAILED(FOverlay->GetOverlay(time, target.width(), target.height(), videoWidth, videoHeight, &overlay)) ||
      !overlay)
    return;
  for (const TSubtitleImage& image : overlay->Images) {
    if (image.Width <= 0 || image.Height <= 0) continue;
    // Wraps the overlay's pixels, which stay alive with overlay meanwhile.
    const QImage piece(reinterpret_cast<const uchar*>(image.Pixels.data()), image.Width, image.Height,
                       image.Width * 4, QImage::Format_ARGB32_Premultiplied);
    painter.drawImage(target.topLeft() + QPoint(image.X, image.Y), piece);
  }
}

void TVideoWindow::SetSubtitleOverlay(ISubtitleOverlay* overlay) {
  if (overlay == FOverlay.Get()) return;
  if (FOverlay) FOverlay->SetChangeSink(nullptr);
  FOverlay = TComPtr<ISubtitleOverlay>(overlay);
  if (FOverlay) FOverlay->SetChangeSink(this);
  RequestRepaint();
}

void TVideoWindow::SetSubtitlesVisible(bool on) {
  if (on == FSubtitlesVisible) return;
  FSubtitlesVisible = on;
  RequestRepaint();
}

QMenu* TVideoWindow::PopupMenu() const { return FPopupMenu; }

void TVideoWindow::SetPopupMenu(QMenu* menu) { FPopupMenu = menu; }

void TVideoWindow::ShowPopupMenu(const QPoint& globalPos) {
  if (FPopupMenu) FPopupMenu->popup(globalPos);
}

void TVideoWindow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  if (FSurface)
    painter.fillRect(rect(), Qt::black);  // the picture is on the full-screen window
  else
    PaintVideo(painter, rect());
}

void TVideoWindow::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) emit DoubleClicked();
}

void TVideoWindow::contextMenuEvent(QContextMenuEvent* event) { ShowPopupMenu(event->globalPos()); }
