// TPlayListWindow: the play list's own window (View > Play list). It shows
// the entries by their names (the full path or URL as the tool tip), the
// current one in bold, and offers Up and Down (move the selected entry),
// Remove and Add (files chosen in a dialog, put at the end); a double
// click on an entry (or Enter on it, where the list has the focus) plays
// it. The window only shows and asks: the edits go out as its signals,
// and the owner (TPlayListControl) changes the list and calls Show with
// what it now holds.
//
// Threads: main thread only.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>

#include <QDialog>
#include <QStringList>

#include "player/play_list.h"

class QListWidget;
class QPushButton;

class TPlayListWindow final : public QDialog {
  Q_OBJECT

 public:
  explicit TPlayListWindow(QWidget* parent);

  // Shows list, keeping the selection on the entry at selected when given.
  void Show(const TPlayList& list, std::optional<std::size_t> selected = std::nullopt);
  // The selected row; none without one.
  std::optional<std::size_t> Selected() const;
  void Select(std::size_t row);

  // Replaces the file dialog behind Add (tests): returns the chosen files,
  // none for a cancel.
  std::function<QStringList(QWidget* parent)> AddChooser;

  QListWidget* Entries;
  QPushButton *Up, *Down, *RemoveButton, *AddButton;

 signals:
  void MoveAsked(std::size_t from, std::size_t to);
  void RemoveAsked(std::size_t index);
  void AddAsked(const QStringList& files);
  void PlayAsked(std::size_t index);

 private:
  void MoveSelected(int by);
  void AddFiles();
};
