// TPlayListControl: the window's play list at work. It owns the list
// (TPlayList) and its window (TPlayListWindow), adds the View menu to the
// main window (Play list, Next, Previous, and the check item "Fill the
// list with the folder", off at start) with the keys '>' and '<', and
// plays the list:
//
//   - Start (the command line, a drop, MPRIS's OpenUri) makes the files the
//     list and opens and plays the first; one file alone, with the folder
//     item checked, brings its folder's other media files in around it, in
//     natural order of their names, and plays it where it stands.
//   - Replace (File > Open) does the same without the open and the play: the
//     open command opens the file itself and, as ever, does not play it.
//   - At the end of a file (the graph's EC_COMPLETE, Completed) the next
//     entry opens and plays; after the last nothing more happens.
//   - Next and Previous open the entry after or before the current one and
//     play it when the graph was running (else it stays opened, stopped).
//
// An entry that cannot be opened or rendered is named in the event log
// ("Skipped NAME: MESSAGE") and the list goes on with the entry beyond it
// in the same direction; when no entry is left to try, the last one's
// error is raised as the open command's are (the error box). So a broken
// file never stops the list silently and nothing is tried twice.
//
// Threads: main thread only. The end of a file is acted on from the event
// loop (a queued call), after the graph's event handler has returned, and
// only while nothing else was opened since.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include <QObject>
#include <QStringList>

#include "player/play_list.h"

class QAction;
class QMenu;
class TFormPlayWin;
class TPlayListWindow;

class TPlayListControl final : public QObject {
  Q_OBJECT

 public:
  // form must outlive this object (the window owns it).
  explicit TPlayListControl(TFormPlayWin& form);
  ~TPlayListControl() override;

  void Start(const QStringList& files);
  void Replace(const QString& file);
  void Completed();
  void Next();
  void Previous();
  void ShowWindow();

  bool CanGoNext() const { return FList.NextIndex().has_value(); }
  bool CanGoPrevious() const { return FList.PreviousIndex().has_value(); }
  const TPlayList& List() const { return FList; }
  // The list's window, made on first use.
  TPlayListWindow& Window();

  QMenu* ViewMenu;
  QAction *PlayListMenu, *NextMenu, *PreviousMenu, *MitFolder;

 private:
  // The list from files as Start and Replace make it.
  void Fill(const QStringList& files);
  // Opens the entry at index (and plays it with play), else the ones
  // beyond it by step (+1 or -1) as far as the list goes.
  void OpenFrom(std::size_t index, int step, bool play);
  // Shows the list as it now is and tells the desktop.
  void Changed(std::optional<std::size_t> selected = std::nullopt);

  TFormPlayWin& FForm;
  TPlayList FList;
  std::unique_ptr<TPlayListWindow> FWindow;
  // Counts the opens the list made, so that an end reported for a file
  // that another open has replaced meanwhile is not acted on.
  std::uint64_t FOpens = 0;
};
