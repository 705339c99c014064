/*
 * Start, Next, Previous, a play request from the list window and a file's end all lead to
 * OpenFrom, which makes an entry current, opens it and moves on past those that raise. After a
 * file's end the next entry goes through Cue and EndCue, joined by either the video area's paint
 * or a timer. FOpens numbers the opens, so delayed work can tell that it belongs to an earlier
 * one. Edits and opens finish in Changed, which brings the menu, the list window and MPRIS up to
 * date.
 */
#include "player/play_list_control.h"

#include <utility>
#include <exception>

#include <QAction>
#include <QEvent>
#include <QFileInfo>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QMetaObject>

#include "player/http_stream.h"
#include "player/mpris_service.h"
#include "player/play_list_window.h"
#include "player/play_win.h"

TPlayListControl::TPlayListControl(TFormPlayWin& form) : FForm(form) {
  ViewMenu = new QMenu(QStringLiteral("&View"), &form);
  ViewMenu->setObjectName(QStringLiteral("ViewMenu"));
  form.MainMenu->addMenu(ViewMenu);
  PlayListMenu = ViewMenu->addAction(QStringLiteral("&Play list"));
  ViewMenu->addSeparator();
  NextMenu = ViewMenu->addAction(QStringLiteral("&Next"));
  PreviousMenu = ViewMenu->addAction(QStringLiteral("P&revious"));
  ViewMenu->addSeparator();
  MitFolder = ViewMenu->addAction(QStringLiteral("Fill the list with the folder"));
  MitFolder->setCheckable(true);
  MitFolder->setChecked(false);
  // As the window's other keys: wherever its keys go. '>' and '<' come
  // with Shift on most layouts, which some report with the key.
  for (auto [action, key] : {std::pair{NextMenu, Qt::Key_Greater}, std::pair{PreviousMenu, Qt::Key_Less}}) {
    action->setShortcuts({QKeySequence(key), QKeySequence(Qt::SHIFT | key)});
    action->setShortcutContext(Qt::ApplicationShortcut);
    form.addAction(action);
  }
  // Queued, as the window's own handlers: an error raised reaches the
  // application's top-level handler.
  connect(PlayListMenu, &QAction::triggered, this, [this] { ShowWindow(); }, Qt::QueuedConnection);
  connect(NextMenu, &QAction::triggered, this, [this] { Next(); }, Qt::QueuedConnection);
  connect(PreviousMenu, &QAction::triggered, this, [this] { Previous(); }, Qt::QueuedConnection);
  FCueTimer.setSingleShot(true);
  FCueTimer.setInterval(kCueWaitMs);
  connect(&FCueTimer, &QTimer::timeout, this, [this] { EndCue(); });
  form.VideoWindow->installEventFilter(this);
  Changed();
}

// Defined here, where TPlayListWindow is a complete type, as the unique_ptr needs to delete it.
TPlayListControl::~TPlayListControl() = default;

TPlayListWindow& TPlayListControl::Window() {
  if (FWindow) return *FWindow;
  FWindow = std::make_unique<TPlayListWindow>(&FForm);
  TPlayListWindow& window = *FWindow;
  connect(&window, &TPlayListWindow::MoveAsked, this, [this](std::size_t from, std::size_t to) {
    FList.Move(from, to);
    Changed(to);
  });
  connect(&window, &TPlayListWindow::RemoveAsked, this, [this](std::size_t index) {
    FList.Remove(index);
    // The same row stays selected and now holds the entry that followed; with row 2 of 3 removed,
    // index 2 is past the end and nothing is selected.
    Changed(index);
  });
  connect(&window, &TPlayListWindow::AddAsked, this, [this](const QStringList& files) {
    QStringList entries;
    for (const QString& file : files) entries << QFileInfo(file).absoluteFilePath();
    FList.Add(entries);
    Changed();
  });
  // Queued because OpenFrom ends in Show, which clears the list and would delete the item whose
  // activation is still being signalled.
  connect(&window, &TPlayListWindow::PlayAsked, this,
          [this](std::size_t index) { OpenFrom(index, 1, kPlay); }, Qt::QueuedConnection);
  window.Show(FList);
  return window;
}

void TPlayListControl::ShowWindow() {
  TPlayListWindow& window = Window();
  window.show();
  window.raise();
  window.activateWindow();
}

void TPlayListControl::Fill(const QStringList& files) {
  QStringList entries;
  for (const QString& file : files) entries << (IsHttpUrl(file.toStdString()) ? file : QFileInfo(file).absoluteFilePath());
  if (entries.size() == 1 && MitFolder->isChecked() && !IsHttpUrl(entries[0].toStdString())) {
    const QStringList folder = FolderEntries(entries[0]);
    // With a, b and c in the folder and b given, at is 1, so Previous leads to a and Next to c. At
    // -1 the list is the one file alone.
    const qsizetype at = folder.indexOf(entries[0]);
    if (at >= 0) {
      FList.Set(folder, static_cast<std::size_t>(at));
      return;
    }
  }
  FList.Set(entries, entries.isEmpty() ? std::nullopt : std::optional<std::size_t>(0));
}

void TPlayListControl::Start(const QStringList& files) {
  Fill(files);
  Changed();
  if (const auto current = FList.Current()) OpenFrom(*current, 1, kPlay);
}

void TPlayListControl::Replace(const QString& file) {
  // The open command opens this file without OpenFrom, so the count goes up here to void a waiting
  // cue or a queued end of the file before.
  ++FOpens;
  Fill({file});
  Changed();
}

void TPlayListControl::Completed() {
  // If the count is 4 at the end of a file and Next makes it 5 before this call runs, the call is
  // dropped; otherwise it would skip an entry.
  QMetaObject::invokeMethod(this, [this, opens = FOpens] {
    if (opens != FOpens) return;
    if (const auto next = FList.NextIndex()) OpenFrom(*next, 1, kCueAndPlay);
  }, Qt::QueuedConnection);
}

namespace {

bool Running(TFormPlayWin& form) {
  OAFilterState state = State_Stopped;
  // A timeout of 0 asks for the state without waiting; with no control interface the graph counts
  // as stopped.
  if (const TComPtr<IMediaControl> control = form.FilterGraph->Query<IMediaControl>()) control->GetState(0, &state);
  return state == State_Running;
}

}  // namespace

void TPlayListControl::Next() {
  // The state is read before OpenFrom touches the graph. A paused graph is not running, so its
  // next entry is only opened.
  if (const auto next = FList.NextIndex()) OpenFrom(*next, 1, Running(FForm) ? kPlay : kOpen);
}

void TPlayListControl::Previous() {
  if (const auto previous = FList.PreviousIndex()) OpenFrom(*previous, -1, Running(FForm) ? kPlay : kOpen);
}

void TPlayListControl::OpenFrom(std::size_t index, int step, TStart start) {
  // Shown and told on every way out, also when the last entry raises.
  struct TChangedOnExit {
    TPlayListControl& Control;
    ~TChangedOnExit() { Control.Changed(); }
  };
  const TChangedOnExit changed{*this};
  // Signed, because stepping back from entry 0 must reach -1 and end the loop; an unsigned index
  // would wrap round.
  for (auto i = static_cast<long long>(index); i >= 0 && i < static_cast<long long>(FList.Size()); i += step) {
    const auto at = static_cast<std::size_t>(i);
    // Set before the open, so an entry that fails as the last one tried stays current.
    FList.SetCurrent(at);
    ++FOpens;
    // A copy, so the name still holds for the log line should the list change during the open.
    const QString entry = FList.Entries()[static_cast<qsizetype>(at)];
    // With 3 entries and step 1, entry 2 is the last (2 + 1 >= 3); with step -1, entry 0 is.
    const bool last = i + step < 0 || i + step >= static_cast<long long>(FList.Size());
    try {
      FForm.OpenAndPlay(entry, start == kPlay);
      // Opened, or its compressed copy cancelled: either way the list stops
      // here.
      if (start == kCueAndPlay && !FForm.Playback().File.isEmpty()) Cue();
      return;
    } catch (const std::exception& error) {
      if (last) throw;
      FForm.LogLine(QStringLiteral("Skipped %1: %2").arg(QFileInfo(entry).fileName(), QString::fromStdString(error.what())));
    }
  }
}

void TPlayListControl::Cue() {
  if (!FForm.Playback().HasVideo) {
    // Nothing to show first: sound alone starts at once.
    FForm.btPlayClick(nullptr);
    return;
  }
  // Counted before the pause, since the pause brings the first picture: at 120 here, a paint that
  // finds 121 ends the cue. Counted later, that picture could be missed and only the timer would
  // end the wait.
  FCueFrames = FForm.VideoWindow->FramesPresented();
  FCueOpen = FOpens;
  FForm.FilterGraph->Pause();
  FCueTimer.start();
}

bool TPlayListControl::eventFilter(QObject* watched, QEvent* event) {
  if (watched == FForm.VideoWindow && event->type() == QEvent::Paint && FCueFrames &&
      FForm.VideoWindow->FramesPresented() > *FCueFrames) {
    // Cleared at once, so that further paints before the queued call do not queue another.
    FCueFrames.reset();
    FCueTimer.stop();
    // After this paint, and where an error of the run reaches the
    // application's handler.
    QMetaObject::invokeMethod(this, [this] { EndCue(); }, Qt::QueuedConnection);
  }
  // The paint goes on to the video area; the filter only watches it.
  return false;
}

void TPlayListControl::EndCue() {
  FCueFrames.reset();
  FCueTimer.stop();
  // Another open came after this cue, and the graph's state is now that open's business.
  if (FCueOpen != FOpens) return;
  OAFilterState state = State_Stopped;
  if (const TComPtr<IMediaControl> control = FForm.FilterGraph->Query<IMediaControl>()) control->GetState(0, &state);
  if (state == State_Paused) FForm.btPlayClick(nullptr);
}

// Without selected, the window keeps the row it has. The list window may not have been made yet,
// and Mpris may return null.
void TPlayListControl::Changed(std::optional<std::size_t> selected) {
  NextMenu->setEnabled(CanGoNext());
  PreviousMenu->setEnabled(CanGoPrevious());
  if (FWindow) FWindow->Show(FList, selected);
  if (TMprisService* mpris = FForm.Mpris()) mpris->Update();
}
