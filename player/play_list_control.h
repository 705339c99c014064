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
//     entry opens and plays; after the last nothing more happens. The next
//     entry is cued first when it has a picture: paused, the graph shows
//     its first picture as soon as it is decoded, where a run from stopped
//     shows it only at the run's start, which the graph puts some way
//     ahead so that the audio device is fed in time. The run follows the
//     first paint of that picture (or kCueWaitMs, whichever comes first),
//     so the next file's picture follows the end of the last without that
//     wait.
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
// only while nothing else was opened since; so is a cue's run, and only
// while the graph is still paused for it (a Play or a Stop within the cue
// is the user's; a Pause within it is not told apart from the cue's own).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include <QObject>
#include <QStringList>
#include <QTimer>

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

  // Longest a cued entry waits for its first picture before it runs.
  static constexpr int kCueWaitMs = 250;

  QMenu* ViewMenu;
  QAction *PlayListMenu, *NextMenu, *PreviousMenu, *MitFolder;

 protected:
  // The video area's paints, for a cued entry's first picture.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The list from files as Start and Replace make it.
  void Fill(const QStringList& files);
  enum TStart { kOpen, kPlay, kCueAndPlay };
  // Opens the entry at index (and starts it as start says), else the ones
  // beyond it by step (+1 or -1) as far as the list goes.
  void OpenFrom(std::size_t index, int step, TStart start);
  // Pauses the open entry and has it run once its first picture is up.
  void Cue();
  // Ends a cue: the run, from the event loop, while nothing else happened.
  void EndCue();
  // Shows the list as it now is and tells the desktop.
  void Changed(std::optional<std::size_t> selected = std::nullopt);

  TFormPlayWin& FForm;
  TPlayList FList;
  std::unique_ptr<TPlayListWindow> FWindow;
  // Counts the opens the list made, so that an end reported for a file
  // that another open has replaced meanwhile is not acted on.
  std::uint64_t FOpens = 0;
  // While a cue waits: the pictures the video area had presented before
  // it, and the open it is for.
  std::optional<long long> FCueFrames;
  std::uint64_t FCueOpen = 0;
  QTimer FCueTimer;
};
