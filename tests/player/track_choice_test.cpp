// Choosing a track: the languages a locale's variables name, the key a
// language tag compares by (639-1 against the files' 639-2 tags, both
// forms), and the choice by language, then the default flag, then order.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/dshow/uuids.h"
#include "player/track_choice.h"

namespace {

// The rows set the variables against each other: LC_ALL beats LC_MESSAGES, which beats LANG, and
// an empty value counts as unset. Territory, codeset and modifier are cut off, and C or POSIX
// names no language. LANGUAGE adds to the locale's language instead of replacing it, and repeats
// are dropped: "de:en_GB:de" with LANG "fr_FR" gives de, en, fr.
TEST(LocaleLanguages, TakeLanguageFirstThenTheFirstLocaleVariableSet) {
  struct TRow {
    std::map<std::string, std::string> Environment;
    std::vector<std::string> Expected;
  };
  const TRow rows[] = {
      {{}, {}},
      {{{"LANG", "C"}}, {}},
      {{{"LANG", "POSIX"}, {"LANGUAGE", ""}}, {}},
      {{{"LANG", "fr_FR.UTF-8"}}, {"fr"}},
      {{{"LANG", "fr_FR.UTF-8"}, {"LC_MESSAGES", "de_AT@euro"}}, {"de"}},
      {{{"LANG", "fr_FR.UTF-8"}, {"LC_MESSAGES", "de_AT"}, {"LC_ALL", "en_GB.UTF-8"}}, {"en"}},
      {{{"LANG", "fr_FR.UTF-8"}, {"LC_ALL", ""}}, {"fr"}},
      {{{"LANGUAGE", "de:en_GB:de"}, {"LANG", "fr_FR"}}, {"de", "en", "fr"}},
  };
  for (const TRow& row : rows) {
    // Stands in for the process environment, so the result does not depend on the machine running
    // the test. An absent name gives null while one set to "" gives an empty string; the rows
    // cover both.
    const auto environment = [&](const char* name) -> const char* {
      const auto it = row.Environment.find(name);
      return it == row.Environment.end() ? nullptr : it->second.c_str();
    };
    EXPECT_EQ(LocaleLanguages(environment), row.Expected) << ::testing::PrintToString(row.Environment);
  }
}

// Both three-letter forms, such as fre and fra, must meet at the same key. A code without a
// two-letter form (tlh) stays as it is, and und, zxx and an empty tag all give the empty key.
TEST(LanguageKey, MapsTheFilesCodesAndTheLocalesToOneKey) {
  const std::pair<const char*, const char*> rows[] = {
      {"en", "en"},  {"eng", "en"}, {"ENG", "en"}, {"fr", "fr"},      {"fre", "fr"}, {"fra", "fr"},
      {"deu", "de"}, {"ger", "de"}, {"de", "de"},  {"pt-BR", "pt"},   {"pt_BR", "pt"}, {"tlh", "tlh"},
      {"und", ""},   {"", ""},      {"zxx", ""},
  };
  for (const auto& [tag, key] : rows) EXPECT_EQ(LanguageKey(tag), key) << tag;
}

TEST(ChooseTrack, LanguageInOrderThenTheDefaultFlagThenTheFirst) {
  const auto track = [](const char* language, bool isDefault) {
    TTrackDescription d;
    d.MajorType = MEDIATYPE_Audio;
    d.Language = language;
    d.Default = isDefault;
    return d;
  };
  const std::vector<TTrackDescription> tracks = {track("eng", false), track("fre", true), track("ger", false),
                                                 track("", false)};
  struct TRow {
    std::vector<std::string> Languages;
    std::size_t Expected;
  };
  // The order of the languages outweighs the order of the tracks: with it, de, en nothing matches
  // it, then de finds "ger" at 2, although "eng" stands at 0. "und" must not match the untagged
  // track 3, so the default at 1 is taken.
  const TRow rows[] = {
      {{"en"}, 0},        {{"fr"}, 1},        {{"deu"}, 2},  {{"it", "de", "en"}, 2},
      {{"it"}, 1},        {{}, 1},            {{"und"}, 1},
  };
  for (const TRow& row : rows)
    EXPECT_EQ(ChooseTrack(tracks, row.Languages), row.Expected) << ::testing::PrintToString(row.Languages);
  EXPECT_EQ(ChooseTrack({track("eng", false), track("fra", false)}, {"it"}), 0u);
}

// Subtitles are on only for a preferred language, a forced track or the
// file's default, in that order; a track that is merely first stays off.
TEST(ChooseSubtitleTrack, LanguageThenForcedThenDefaultElseNone) {
  const auto track = [](const char* language, bool isDefault, bool forced) {
    TTrackDescription d;
    d.MajorType = MEDIATYPE_Subtitle;
    d.Language = language;
    d.Default = isDefault;
    d.Forced = forced;
    return d;
  };
  struct TRow {
    std::vector<TTrackDescription> Tracks;
    std::vector<std::string> Languages;
    // Empty means that no subtitle track is turned on.
    std::optional<std::size_t> Expected;
  };
  // A language match wins even over a forced track (the "en" row gives 0), and forced wins over
  // default (1 in the fourth row). An untagged track is not matched by "und".
  const TRow rows[] = {
      {{track("eng", false, false), track("fra", false, false)}, {"fr"}, 1},
      {{track("eng", false, false), track("fra", false, false)}, {"it"}, std::nullopt},
      {{track("eng", false, false), track("fra", false, false)}, {}, std::nullopt},
      {{track("eng", true, false), track("fra", false, true)}, {"it"}, 1},
      {{track("eng", false, false), track("fra", true, false)}, {"de"}, 1},
      {{track("eng", true, false), track("fra", false, true)}, {"en"}, 0},
      {{track("", false, false)}, {"und"}, std::nullopt},
      {{}, {"en"}, std::nullopt},
  };
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(ChooseSubtitleTrack(rows[i].Tracks, rows[i].Languages), rows[i].Expected);
  }
}

}  // namespace
