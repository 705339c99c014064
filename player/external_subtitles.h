// The subtitle tracks a media file has outside itself: the files found
// beside it (FindSubtitleFiles) and those the user adds (--sub-file, the
// window's "Add subtitle file..." and a dropped file), in that order, each
// once. They are numbered after the file's own subtitle tracks, so a menu
// and --list-tracks show one list of subtitles.
//
// Threads: the main thread only; no lock.
#pragma once

#include <cstddef>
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

 private:
  std::string FMediaStem;  // NAME of the media file; empty before FindFor
  std::vector<TSubtitleFile> FFiles;
};

// The line --list-tracks prints for an external track: "Subtitle 3: fr
// "sdh" subrip external /films/film.fr.sdh.srt", number counted from 1
// among all subtitle tracks, "und" for no language.
std::string ExternalSubtitleLine(std::size_t number, const TSubtitleFile& file);
