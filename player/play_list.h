// TPlayList: the window's play list as data. The entries (local paths or
// http(s) URLs) in their play order, and where playback stands in them:
// the current entry, or, once the current entry has been removed, the
// place it had (the entry that took that place is the next one, the one
// before it the previous). Reordering and removing keep the current entry
// current, so Next after any edit goes to what follows it in the list as
// the user now sees it.
//
// NaturalLess orders names as a person reads them ("file2" before
// "file10"); FolderEntries lists a file's folder in that order for the
// option that fills the list with it.
//
// Threads: a plain value type; the window's main thread owns the one in
// use. No lock.
#pragma once

#include <cstddef>
#include <optional>

#include <QString>
#include <QStringList>

// True when a comes before b: runs of digits compare by their value, the
// rest without regard to case, a name before the longer names it begins;
// names equal so far put the one whose first differently written number
// has fewer leading zeros first, then compare case-sensitively.
bool NaturalLess(const QString& a, const QString& b);

// The media files of file's folder (audio or video by their names), in
// natural order of their names, as absolute paths; file among them even
// when its name says nothing of its kind. Empty when the folder cannot be
// read.
QStringList FolderEntries(const QString& file);

class TPlayList {
 public:
  // Replaces the list; current is the entry that now plays (or none).
  void Set(const QStringList& entries, std::optional<std::size_t> current);
  // Appends entries; the current entry stays.
  void Add(const QStringList& entries);
  // Takes entry from and puts it at index to (both within the list).
  void Move(std::size_t from, std::size_t to);
  void Remove(std::size_t index);
  // Makes index (within the list) the current entry.
  void SetCurrent(std::size_t index);

  const QStringList& Entries() const { return FEntries; }
  std::size_t Size() const { return static_cast<std::size_t>(FEntries.size()); }
  // None when the list is empty or the current entry was removed.
  std::optional<std::size_t> Current() const;
  std::optional<std::size_t> NextIndex() const;
  std::optional<std::size_t> PreviousIndex() const;

 private:
  QStringList FEntries;
  // The current entry's index; with FGone set, the index its removal left
  // empty (the next entry sits there, the previous one before it). An
  // empty list is a removed current at 0.
  std::size_t FCurrent = 0;
  bool FGone = true;
};
