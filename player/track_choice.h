// Choosing which of a file's tracks to play: the preferred languages (by
// default the ones the environment's locale names), then the track the
// file marks as default, then the first. Languages compare by their ISO
// 639-1 code, so that a preference "fr" (a locale's) matches a file's
// 639-2 tag "fre" or "fra", and "deu" matches "ger".
//
// Threads: plain functions over the caller's data; no state, no lock.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dshow/track_info.h"

// The languages the locale asks for, in order: LANGUAGE's colon-separated
// list, then the language part of the first of LC_ALL, LC_MESSAGES and
// LANG that is set ("de_AT.UTF-8" gives "de"); "C" and "POSIX" name none.
// environment looks a variable up (null when unset), getenv by default.
std::vector<std::string> LocaleLanguages(const std::function<const char*(const char*)>& environment = {});

// The key a language compares by: lower case, the part before a region
// ("pt-BR", "pt_BR"), and a 639-2 code (bibliographic or terminological)
// turned into its 639-1 code where the table knows it; "" for "und",
// "mis", "zxx" and an empty tag (no language).
std::string LanguageKey(std::string_view tag);

// Index into tracks of the one to play: the first track in the language
// that comes first in languages, else the first the file marks as default,
// else 0. tracks must not be empty.
std::size_t ChooseTrack(const std::vector<TTrackDescription>& tracks, const std::vector<std::string>& languages);

// Index into tracks of the subtitle track to show, or none (subtitles
// off): the first track in the language that comes first in languages,
// else the first the file marks as forced, else the first it marks as
// default. Subtitles are on only then; a track that is merely first is
// not shown.
std::optional<std::size_t> ChooseSubtitleTrack(const std::vector<TTrackDescription>& tracks,
                                               const std::vector<std::string>& languages);
