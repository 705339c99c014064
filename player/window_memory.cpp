/*
 * Ties the stored settings and the per-file positions to the live window. Opened sets FFile, the
 * identity positions are saved under; while it is set, each timer tick saves what Playback
 * reports, and Leaving saves a last time and clears it. Leaving therefore has to run while the old
 * file is still the one being played, and before Opened is called for the next.
 */
#include "player/window_memory.h"

#include <QAction>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QPushButton>

#include "player/play_win.h"

QString ClockText(std::int64_t ms) {
  // Whole seconds only, the rest is dropped: 3,725,999 ms gives 3725 s, so 1 hour, 62 % 60 = 2
  // minutes and 5 seconds, "01:02:05". The width of 2 is a minimum, so 100 hours show as
  // "100:00:00".
  const std::int64_t seconds = ms / 1000;
  return QStringLiteral("%1:%2:%3")
      .arg(seconds / 3600, 2, 10, QLatin1Char('0'))
      .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
      .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

TWindowMemory::TWindowMemory(TFormPlayWin& form, const QString& positionsFile)
    : FForm(form), FPositions(positionsFile) {
  if (!FSettings.Problem().isEmpty()) FForm.LogLine(FSettings.Problem());

  // Overwrites the tick, so ApplyWindowStart has to come after this constructor for --compressed
  // to hold.
  FForm.MitCompressed->setChecked(FSettings.Compressed());
  // Only the user's own clicks are remembered: --compressed ticks the item
  // for one run.
  connect(FForm.MitCompressed, &QAction::triggered, this, [this](bool checked) { FSettings.SetCompressed(checked); });
  FForm.OpenDialog.Folder = FSettings.LastFolder();

  FRecentMenu = new QMenu(QStringLiteral("&Recent"), &FForm);
  FRecentMenu->setObjectName(QStringLiteral("RecentMenu"));
  FForm.FileMenu->insertMenu(FForm.MitCompressed, FRecentMenu);
  FillRecentMenu();

  // The line under the seek bar; hidden, it takes no room.
  FLine = new QWidget(FForm.ClientArea);
  FLine->setObjectName(QStringLiteral("ResumeLine"));
  auto* layout = new QHBoxLayout(FLine);
  layout->setContentsMargins(4, 0, 4, 0);
  FLineText = new QLabel(FLine);
  FLineText->setObjectName(QStringLiteral("ResumeText"));
  layout->addWidget(FLineText, 1);
  auto* startOver = new QPushButton(QStringLiteral("Start over"), FLine);
  startOver->setObjectName(QStringLiteral("StartOver"));
  startOver->setFocusPolicy(Qt::NoFocus);  // the keys stay the window's
  layout->addWidget(startOver);
  FForm.ClientLayout->insertWidget(FForm.ClientLayout->indexOf(FForm.TrackBar) + 1, FLine);
  FLine->hide();
  connect(startOver, &QPushButton::clicked, this, [this] { StartOver(); }, Qt::QueuedConnection);

  auto* home = new QAction(QStringLiteral("Start over"), this);
  home->setShortcut(QKeySequence(Qt::Key_Home));
  home->setShortcutContext(Qt::ApplicationShortcut);
  // The action sits in no menu; its shortcut works only because it is added to a widget.
  FForm.addAction(home);
  connect(home, &QAction::triggered, this, [this] { StartOver(); }, Qt::QueuedConnection);

  FSaveTimer.setInterval(kSaveIntervalMs);
  connect(&FSaveTimer, &QTimer::timeout, this, [this] { SavePosition(); });
  // Runs for the object's whole life; ticks without an open file end at SavePosition's first
  // check.
  FSaveTimer.start();
}

QRect TWindowMemory::OuterGeometry(const QRect& stated) const { return FSettings.OuterGeometry().value_or(stated); }

void TWindowMemory::FolderChosen(const QString& file) {
  const QString folder = QFileInfo(file).absolutePath();
  FForm.OpenDialog.Folder = folder;
  FSettings.SetLastFolder(folder);
}

void TWindowMemory::Opened(const QString& path) {
  FSettings.AddRecentFile(path);
  FillRecentMenu();
  // Assigned even when no identity is found, so that this file's positions are not saved under the
  // previous file's identity.
  FFile = TFileIdentity::Of(path);
  if (!FFile) return;
  const std::optional<std::int64_t> saved = FPositions.Find(*FFile);
  LogProblems();
  // The saved position is checked against the media as it opened: it may
  // not be worth resuming after all.
  if (!saved || !TResumePositions::Worth(*saved, FForm.Playback().DurationMs)) return;
  // The log entry and the line come after an accepted seek, so a refused one announces nothing.
  if (!FForm.TrackBar->SeekTo(static_cast<std::uint32_t>(*saved))) return;
  const QString text = QStringLiteral("Resumed at %1").arg(ClockText(*saved));
  FForm.LogLine(text);
  FLineText->setText(text);
  FLine->show();
}

void TWindowMemory::SavePosition() {
  if (!FFile) return;
  // One snapshot, so that position and duration belong to the same moment.
  const TPlayback playback = FForm.Playback();
  FPositions.Save(*FFile, playback.PositionMs, playback.DurationMs);
  LogProblems();
}

void TWindowMemory::Leaving() {
  // Saving needs FFile, so it comes before the reset; afterwards timer ticks save nothing until
  // the next Opened.
  SavePosition();
  FFile.reset();
  FLine->hide();
}

void TWindowMemory::Closing() {
  // Comes first so that the position is saved even when the geometry is not. The form must still
  // be visible at this point, or its geometry is skipped.
  Leaving();
  // Maximised, minimised or full screen is no size to start at: the last
  // normal one stays.
  if (FForm.isVisible() && !(FForm.windowState() & (Qt::WindowMaximized | Qt::WindowMinimized | Qt::WindowFullScreen)))
    FSettings.SetOuterGeometry(FForm.frameGeometry());
}

// FFile stays set, so the next save records the position reached from the new start.
void TWindowMemory::StartOver() {
  FLine->hide();
  FForm.TrackBar->SeekTo(0);
}

void TWindowMemory::FillRecentMenu() {
  FRecentMenu->clear();
  const QStringList files = FSettings.RecentFiles();
  int number = 0;
  for (const QString& file : files) {
    ++number;
    // "&1".."&9", then "1&0": a '&' of the path's own is shown, not taken
    // for a mnemonic.
    const QString mnemonic = number < 10 ? QStringLiteral("&%1").arg(number) : QStringLiteral("1&0");
    // replace changes its string in place, so it works on a copy and file keeps the real path for
    // the click. As third entry, "/a/R&B.mp3" becomes "&3 /a/R&&B.mp3".
    QString path = file;
    QAction* entry =
        FRecentMenu->addAction(mnemonic + QLatin1Char(' ') + path.replace(QLatin1Char('&'), QStringLiteral("&&")));
    // Opened refills this menu, so queued delivery also keeps an entry from being deleted while it
    // is still emitting.
    connect(entry, &QAction::triggered, this, [this, file] { FForm.RecentFileClick(file); }, Qt::QueuedConnection);
  }
  FRecentMenu->addSeparator();
  QAction* clear = FRecentMenu->addAction(QStringLiteral("Clear"));
  clear->setObjectName(QStringLiteral("ClearRecent"));
  // Queued: the menu that emits the signal is emptied by it.
  connect(
      clear, &QAction::triggered, this,
      [this] {
        FSettings.ClearRecentFiles();
        FillRecentMenu();
      },
      Qt::QueuedConnection);
  // Set on every refill: Clear greys the submenu out, and the next opened file brings it back.
  FRecentMenu->setEnabled(!files.isEmpty());
}

void TWindowMemory::LogProblems() {
  const QString problem = FPositions.TakeProblem();
  if (!problem.isEmpty()) FForm.LogLine(problem);
}
