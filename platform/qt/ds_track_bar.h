// TDSTrackBar: the seek bar. A horizontal slider bound to a TFilterGraph
// whose range and thumb follow the graph's duration and position in
// milliseconds. Its timer runs only between a run of the graph and the next
// pause or stop (the graph component tells it, as a bound client). On each
// tick, unless the left button is held down on the bar, it moves the thumb
// to the current position and raises OnTimer with the position and the
// duration in milliseconds; releasing the left button seeks the graph to
// the position under the thumb, and so does every move of the thumb by the
// keyboard (arrows, Page Up/Down, Home, End) or the mouse wheel, which the
// next tick would otherwise undo. Each seek the graph takes, by whichever
// of these roads or SeekTo, is announced by Seeked.
//
// Live scrub (off unless SetLiveScrub turns it on): while the left button
// is held, every move of the thumb also asks for a key-frame seek there,
// so that the picture follows the drag. The asks are folded: one zero-time
// timer seeks to the newest thumb position once the event loop has taken
// what input was waiting, so a drag that outruns the seeks never queues
// them up. These seeks are not announced by Seeked, and the bar still
// freezes under the held button (no tick moves the thumb or raises
// OnTimer); the release makes the one exact seek it always made.
//
// Threads: main thread only (timer and mouse events, binding). It takes no
// lock; the graph's IMediaSeeking is called from here.
#pragma once

#include <cstdint>
#include <functional>

#include <QBasicTimer>
#include <QSlider>

#include "platform/qt/filter_graph_component.h"

class TDSTrackBar : public QSlider, public IFilterGraphClient {
  Q_OBJECT

 public:
  explicit TDSTrackBar(QWidget* parent = nullptr);
  ~TDSTrackBar() override;

  TFilterGraph* FilterGraph() const { return FFilterGraph; }
  // Binds (or with null unbinds) the bar; binding to an active graph takes
  // its IMediaSeeking at once.
  void SetFilterGraph(TFilterGraph* graph);

  int TimerInterval() const { return FTimerInterval; }
  void SetTimerInterval(int ms);
  bool TimerActive() const { return FTimer.isActive(); }

  bool LiveScrub() const { return FLiveScrub; }
  void SetLiveScrub(bool on);

  // One tick of the timer, as the timer runs it.
  void Tick();
  // Puts the thumb at ms (the range grows to take it) and seeks the graph
  // there; false when the bar is not bound to an active graph or the graph
  // refuses the seek.
  bool SeekTo(std::uint32_t ms);

  // CurrentPos and StopPos in milliseconds (the graph's 100 ns values
  // divided by 10,000, truncated to unsigned 32 bits).
  std::function<void(QObject* Sender, std::uint32_t CurrentPos, std::uint32_t StopPos)> OnTimer;

 signals:
  // The graph took a seek to ms.
  void Seeked(std::uint32_t ms);

 public:

  // IFilterGraphClient
  void GraphActivated(TFilterGraph* graph) override;
  void GraphDeactivating(TFilterGraph* graph) override;
  void GraphStateChanging(TFilterGraph* graph, FILTER_STATE state) override;
  void GraphDestroyed(TFilterGraph* graph) override;
  IBaseFilter* OwnedFilter() const override { return nullptr; }

 protected:
  void timerEvent(QTimerEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  void SetTimerRunning(bool on);
  // Seeks the graph to the thumb's position.
  bool SeekToThumb();
  // Live scrub: the thumb moved under the held button.
  void ScrubToThumb();
  void ScrubNow();

  TFilterGraph* FFilterGraph = nullptr;  // not owned; it tells us when it goes
  TComPtr<IMediaSeeking> FSeeking;       // while bound to an active graph
  int FTimerInterval = 1000;
  QBasicTimer FTimer;
  bool FMouseDown = false;               // left button held on the bar
  bool FLiveScrub = false;
  QBasicTimer FScrubTimer;               // a scrub seek is due (zero time)
  int FScrubbed = -1;                    // the thumb position last scrubbed to
};
