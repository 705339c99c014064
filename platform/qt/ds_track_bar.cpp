/*
 * Moves a position two ways through the slider's value: Tick copies the graph's position into the
 * thumb, and user input sends the thumb back as a seek. FMouseDown keeps the two apart, since
 * while it is set ticks do nothing and key or wheel moves wait for the release. FSeeking is held
 * from activation to deactivation, and without it ticks and seeks return early. During a drag,
 * ScrubToThumb arms a timer and ScrubNow does the seeking.
 */
#include "platform/qt/ds_track_bar.h"

#include <algorithm>
#include <climits>

#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTimerEvent>
#include <QWheelEvent>

TDSTrackBar::TDSTrackBar(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
  setRange(0, 0);
  setTickPosition(QSlider::TicksBelow);
  setTickInterval(30);
}

TDSTrackBar::~TDSTrackBar() { SetFilterGraph(nullptr); }

void TDSTrackBar::SetFilterGraph(TFilterGraph* graph) {
  if (graph == FFilterGraph) return;
  if (FFilterGraph) {
    GraphDeactivating(FFilterGraph);
    FFilterGraph->RemoveClient(this);
  }
  FFilterGraph = graph;
  if (FFilterGraph) {
    FFilterGraph->AddClient(this);
    if (FFilterGraph->Active()) GraphActivated(FFilterGraph);
  }
}

void TDSTrackBar::SetTimerInterval(int ms) {
  FTimerInterval = std::max(1, ms);
  // A running timer keeps its old interval until it is started again.
  if (FTimer.isActive()) FTimer.start(FTimerInterval, this);
}

void TDSTrackBar::SetTimerRunning(bool on) {
  if (on)
    FTimer.start(FTimerInterval, this);
  else
    FTimer.stop();
}

void TDSTrackBar::GraphActivated(TFilterGraph* graph) { FSeeking = graph->Query<IMediaSeeking>(); }

void TDSTrackBar::GraphDeactivating(TFilterGraph*) {
  SetTimerRunning(false);
  FSeeking.Reset();
}

void TDSTrackBar::GraphStateChanging(TFilterGraph*, FILTER_STATE state) { SetTimerRunning(state == State_Running); }

void TDSTrackBar::GraphDestroyed(TFilterGraph*) {
  SetTimerRunning(false);
  FSeeking.Reset();
  // Cleared without RemoveClient, since the graph empties its own client list; the destructor's
  // unbinding then returns at once.
  FFilterGraph = nullptr;
}

void TDSTrackBar::Tick() {
  if (FMouseDown || !FSeeking) return;
  LONGLONG current = 0, stop = 0;
  if (FAILED(FSeeking->GetCurrentPosition(&current))) current = 0;
  // The duration is asked for only when the stop position cannot be read; if both fail, the range
  // collapses to 0..0.
  if (FAILED(FSeeking->GetStopPosition(&stop)) && FAILED(FSeeking->GetDuration(&stop))) stop = 0;
  const auto currentMs = static_cast<std::uint32_t>(current / MILLISECONDS);
  const auto stopMs = static_cast<std::uint32_t>(stop / MILLISECONDS);
  // The slider's range is signed; a duration past INT_MAX ms only clamps
  // the thumb, the values raised stay whole.
  const int max = static_cast<int>(std::min<std::uint32_t>(stopMs, INT_MAX));
  // The range goes first because setValue clamps to the range in force.
  setRange(0, max);
  setValue(static_cast<int>(std::min<std::uint32_t>(currentMs, static_cast<std::uint32_t>(max))));
  if (OnTimer) OnTimer(this, currentMs, stopMs);
}

void TDSTrackBar::SetLiveScrub(bool on) {
  FLiveScrub = on;
  if (!on) FScrubTimer.stop();
}

void TDSTrackBar::timerEvent(QTimerEvent* event) {
  if (event->timerId() == FTimer.timerId())
    Tick();
  else if (event->timerId() == FScrubTimer.timerId())
    ScrubNow();
  else
    QSlider::timerEvent(event);
}

void TDSTrackBar::ScrubToThumb() {
  if (!FLiveScrub || !FMouseDown || value() == FScrubbed) return;
  // A pending timer is left alone: if the thumb passes 100, 140 and 200 before it fires, one seek
  // goes to 200.
  if (!FScrubTimer.isActive()) FScrubTimer.start(0, this);
}

void TDSTrackBar::ScrubNow() {
  // QBasicTimer repeats, so without this stop the zero-time timer would keep firing.
  FScrubTimer.stop();
  if (!FLiveScrub || !FMouseDown || !FSeeking || value() == FScrubbed) return;
  // Recorded before the seek, so a refused position is not asked for again until the thumb moves.
  FScrubbed = value();
  LONGLONG target = static_cast<LONGLONG>(FScrubbed) * MILLISECONDS;
  // A refused seek leaves the picture where it was; the release decides.
  (void)FSeeking->SetPositions(&target, AM_SEEKING_AbsolutePositioning | AM_SEEKING_SeekToKeyFrame, nullptr,
                               AM_SEEKING_NoPositioning);
}

void TDSTrackBar::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QSlider::mousePressEvent(event);
    return;
  }
  FMouseDown = true;
  // No thumb value is negative, so the first scrub of each press counts as new.
  FScrubbed = -1;
  QStyleOptionSlider option;
  initStyleOption(&option);
  const QRect handle = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
  if (handle.contains(event->position().toPoint())) {
    QSlider::mousePressEvent(event);  // dragging the thumb
    return;
  }
  // A click beside the thumb puts it there (paging by a few milliseconds
  // would be no use on a seek bar); the release then seeks.
  const QRect groove = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
  // The handle's width is not travel: with a 210-pixel groove and a 10-pixel handle the span is
  // 200, and a click 105 pixels into the groove gives x = 100, the middle of the range.
  const int span = std::max(1, groove.width() - handle.width());
  const int x = event->position().toPoint().x() - groove.x() - handle.width() / 2;
  setValue(QStyle::sliderValueFromPosition(minimum(), maximum(), x, span, option.upsideDown));
  event->accept();
  ScrubToThumb();
}

void TDSTrackBar::mouseMoveEvent(QMouseEvent* event) {
  QSlider::mouseMoveEvent(event);
  ScrubToThumb();
}

void TDSTrackBar::mouseReleaseEvent(QMouseEvent* event) {
  // The base class handles the release first, so the seek below reads the thumb's final value.
  QSlider::mouseReleaseEvent(event);
  if (event->button() != Qt::LeftButton || !FMouseDown) return;
  FMouseDown = false;
  FScrubTimer.stop();
  SeekToThumb();
}

void TDSTrackBar::keyPressEvent(QKeyEvent* event) {
  const int before = value();
  QSlider::keyPressEvent(event);
  // A key that leaves the value alone, such as End at the maximum, causes no seek.
  if (value() != before && !FMouseDown) SeekToThumb();
}

void TDSTrackBar::wheelEvent(QWheelEvent* event) {
  const int before = value();
  QSlider::wheelEvent(event);
  if (value() != before && !FMouseDown) SeekToThumb();
}

bool TDSTrackBar::SeekTo(std::uint32_t ms) {
  const int thumb = static_cast<int>(std::min<std::uint32_t>(ms, INT_MAX));
  // Before the first tick the maximum is 0, and setValue would clamp a request for 5000 to 0
  // unless the range grew first.
  if (thumb > maximum()) setMaximum(thumb);
  setValue(thumb);
  return SeekToThumb();
}

bool TDSTrackBar::SeekToThumb() {
  if (!FSeeking) return false;
  // Widened before multiplying: 300,000 ms is 3,000,000,000 units, too large for a 32-bit int.
  LONGLONG target = static_cast<LONGLONG>(value()) * MILLISECONDS;
  // A graph that cannot seek leaves the thumb where the user put it until
  // the next tick; nothing is reported.
  if (FAILED(FSeeking->SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning)))
    return false;
  emit Seeked(static_cast<std::uint32_t>(value()));
  return true;
}
