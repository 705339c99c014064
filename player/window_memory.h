// TWindowMemory: what the player window remembers from one run to the
// next, and the parts of the window that show it.
//
//   - The settings (TPlayerSettings): the open dialog starts in the folder
//     of the last file chosen in it; "Use compressed stream" starts as the
//     user last set it from the menu (not as --compressed set it for one
//     run); the window starts where and as large as it was at its last
//     close (within the screen's available area: StartGeometry); File >
//     Recent lists the last files opened, newest first, with "Clear".
//   - Where each file was left (TResumePositions): saved every few
//     seconds while a file is open, on Stop, at the end of the media,
//     before another open and on close. A file that opens with a saved
//     position opens there, stopped as every open leaves it; the event log
//     and a line under the seek bar say "Resumed at hh:mm:ss", and the
//     line's "Start over" button (and the Home key, at any time) seeks
//     back to the beginning.
//   - What went wrong with the files (replaced with defaults, not saved)
//     goes to the event log; nothing here raises into the window.
//
// The window calls the hooks below from its handlers; this object owns
// the save timer and the Home key's action, the window the menu and the
// line it adds (as children, so they go with it).
//
// Threads: main thread only; it takes no lock. The Recent menu's entries
// and Start over reach the window through queued connections, as the
// window's own handlers do, so that what they raise reaches the
// application's top-level handler.
#pragma once

#include <cstdint>
#include <optional>

#include <QObject>
#include <QRect>
#include <QString>
#include <QTimer>

#include "player/player_settings.h"
#include "player/resume_positions.h"

class QLabel;
class QMenu;
class QWidget;
class TFormPlayWin;

// ms as "hh:mm:ss" (hours as many digits as they need, at least two).
QString ClockText(std::int64_t ms);

class TWindowMemory final : public QObject {
  Q_OBJECT

 public:
  static constexpr int kSaveIntervalMs = 5'000;

  // form must outlive this object (the window owns it); positionsFile is
  // the state file of the positions.
  TWindowMemory(TFormPlayWin& form, const QString& positionsFile);

  // The outer geometry the window starts with before it is fitted to the
  // screen: the one saved at the last close, else stated.
  QRect OuterGeometry(const QRect& stated) const;
  // The open dialog gave file: its folder is where the dialog starts next.
  void FolderChosen(const QString& file);
  // The local file path (absolute) has just been opened: it goes to the
  // top of File > Recent, and to its saved position if it has one.
  void Opened(const QString& path);
  // Saves where the open file stands now (nothing without one).
  void SavePosition();
  // The open file is about to go (another open, the close): saves its
  // position and forgets it.
  void Leaving();
  // The window closes: Leaving, and its geometry is saved.
  void Closing();
  // Seeks to the beginning and takes the line under the seek bar away.
  void StartOver();

  QMenu* RecentMenu() const { return FRecentMenu; }
  QWidget* ResumeLine() const { return FLine; }

 private:
  void FillRecentMenu();
  void LogProblems();

  TFormPlayWin& FForm;
  TPlayerSettings FSettings;
  TResumePositions FPositions;
  std::optional<TFileIdentity> FFile;  // the open file as it was at its open; none for a URL or nothing
  QTimer FSaveTimer;
  QMenu* FRecentMenu;  // owned by the window
  QWidget* FLine;      // owned by the window
  QLabel* FLineText;   // owned by FLine
};
