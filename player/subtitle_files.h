// Finding the subtitle files that belong to a media file: for NAME.EXT,
// the files NAME.srt and NAME.TAG.srt (and .ass, .ssa, .vtt; the extension
// in any case) in the media file's folder and in a Subs/ or subs/ folder
// beside it. TAG is the file's language when it reads as one ("en", "fre",
// "pt-BR"), otherwise its title ("commentary"). The files come sorted for
// a menu: the preferred languages first, in their order, then the files
// without a language, then the other languages alphabetically; within one
// language the ones beside the media file before those in a subfolder.
//
// Threads: plain functions over the file system and the caller's data,
// called on the main thread; no state, no lock.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Unknown: a file given by hand whose extension names no format; the
// parser finds what it is.
enum class TSubtitleFormat { SubRip, Ass, Ssa, WebVtt, Unknown };

struct TSubtitleFile {
  std::string Path;
  TSubtitleFormat Format = TSubtitleFormat::SubRip;
  std::string Language;  // the tag as the name gives it ("en"); empty when none
  std::string Title;     // a tag that is not a language; empty when none
};

// The format a file's extension names (".srt", ".ASS"), or none for a
// file that is not a subtitle file by its name.
std::optional<TSubtitleFormat> SubtitleFormatOf(std::string_view path);

// The codec's short name, as the parser names a track's: "subrip", "ass",
// "ssa", "webvtt"; "unknown".
std::string_view SubtitleCodecName(TSubtitleFormat format);

// Describes a subtitle file by its name alone: its format and the language
// or title between the media file's NAME and the extension. stem is NAME;
// without it (a file given by hand, named after no known media) only a
// language right before the extension is taken ("The.Film.en.srt" gives
// "en", no title). Nothing when path is not a subtitle file or, with a
// stem, not named after it.
std::optional<TSubtitleFile> DescribeSubtitleFile(const std::string& path, std::string_view stem = {});

// The subtitle files of mediaPath, sorted as above by languages (ISO 639-1
// or 639-2 codes, compared as LanguageKey does). Folders that do not exist
// or cannot be read give nothing; never throws for the file system.
std::vector<TSubtitleFile> FindSubtitleFiles(const std::string& mediaPath,
                                             const std::vector<std::string>& languages = {});
