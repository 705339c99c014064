// The subtitle tracks a media file has outside itself: the files found
// beside it (FindSubtitleFiles) and those the user adds (--sub-file, the
// window's "Add subtitle file..." and a dropped file), in that order, each
// once. They are numbered after the file's own subtitle tracks, so a menu
// and --list-tracks show one list of subtitles.
//
// Threads: the main thread only; no lock.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "player/subtitle_files.h"

class TExternalSubtitles {
 public:
  // The files found for mediaPath, sorted by languages; a URL, or a file
  // with none beside it, has none. Replaces whatever the list held.
  void FindFor(const std::string& mediaPath, const std::vector<std::string>& languages);
  // Appends path, described by its name (against the media file's name
  // when it is named after it); answers its index, or the index it already
  // has when the same file is listed (the same file by another path too).
  // Nothing is read here: a file that cannot be read fails when it is
  // loaded.
  std::size_t Add(const std::string& path);
  void Clear();

  const std::vector<TSubtitleFile>& Files() const { return FFiles; }

  // The one to show when the file's own subtitle tracks show none: the
  // first added by hand, else the first in a preferred language (the list
  // is sorted so), else the first without a language (a plain NAME.srt is
  // the file's subtitles); none when every one is in another language.
  std::optional<std::size_t> Choose(const std::vector<std::string>& languages) const;
  // Whether a file was added by hand (one found first counts once added).
  bool AddedByHand(std::size_t index) const { return index < FAdded.size() && FAdded[index]; }

 private:
  std::string FMediaStem;  // NAME of the media file; empty before FindFor
  std::vector<TSubtitleFile> FFiles;
  std::vector<bool> FAdded;  // one a file
};

// The line --list-tracks prints for an external track: "Subtitle 3: fr
// "sdh" subrip external /films/film.fr.sdh.srt", number counted from 1
// among all subtitle tracks, "und" for no language.
std::string ExternalSubtitleLine(std::size_t number, const TSubtitleFile& file);
