// TSpeedMenu: the player window's playback speed: its Speed menu (0.25x,
// 0.5x, 0.75x, "Normal", 1.25x, 1.5x, 2x, 4x, the current speed checked;
// a speed from the keys between those entries checks none) and what the
// keys [ (x0.9), ] (x1.1) and Backspace (back to 1x) do. The speed is the
// window's, not the file's: it stays across opens and is handed to each
// graph the window builds (Apply). Every change says "Speed: 1.5x" in the
// event log and is the graph's IMediaSeeking::SetRate, which goes on from
// where playback stands; the read-out keeps showing media time.
//
// Threads: main thread only; the entries reach their work through queued
// connections, like the window's own handlers.
#pragma once

#include <functional>

#include <QObject>
#include <QString>

class QActionGroup;
class QMenu;
class TFilterGraph;

class TSpeedMenu final : public QObject {
  Q_OBJECT

 public:
  // menu and graph belong to the window and outlive this object.
  TSpeedMenu(QMenu* menu, TFilterGraph* graph, QObject* parent);

  // Where the line about a new speed goes (the window's event log).
  void SetLog(std::function<void(const QString& line)> log) { FLog = std::move(log); }
  // Called after each change (the MPRIS service's Rate).
  void SetChanged(std::function<void()> changed) { FChanged = std::move(changed); }

  double Speed() const { return FSpeed; }
  // Clamps speed to 0.25..4 and plays at it; nothing when it is the speed
  // already.
  void SetSpeed(double speed);
  void Slower();
  void Faster();
  void Normal();
  // The graph was built anew (an open): it plays at the window's speed.
  void Apply();
  QMenu* Menu() const { return FMenu; }

 private:
  void Check();

  QMenu* const FMenu;
  TFilterGraph* const FGraph;
  QActionGroup* FEntries;  // owned by this QObject
  std::function<void(const QString&)> FLog;
  std::function<void()> FChanged;
  double FSpeed = 1.0;
};
