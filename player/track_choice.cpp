/*
 * Turns the locale's variables into an ordered list of languages and picks a track index from such
 * a list. Both choosers go through ByLanguage first, which reduces preferences and track tags
 * alike with LanguageKey before comparing them. Only when no language matches do the tracks' flags
 * decide, and the two differ in what is left after that: ChooseTrack ends at index 0,
 * ChooseSubtitleTrack at no track.
 */
#include "player/track_choice.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <utility>

namespace {

// ISO 639-2 codes (both forms where they differ) of the commonest
// languages, by their 639-1 code.
constexpr std::array<std::pair<std::string_view, std::string_view>, 32> kTwoLetterOf = {{
    {"eng", "en"}, {"fre", "fr"}, {"fra", "fr"}, {"deu", "de"}, {"ger", "de"}, {"spa", "es"}, {"ita", "it"},
    {"por", "pt"}, {"nld", "nl"}, {"dut", "nl"}, {"rus", "ru"}, {"jpn", "ja"}, {"zho", "zh"}, {"chi", "zh"},
    {"kor", "ko"}, {"swe", "sv"}, {"pol", "pl"}, {"ces", "cs"}, {"cze", "cs"}, {"ell", "el"}, {"gre", "el"},
    {"fin", "fi"}, {"dan", "da"}, {"nor", "no"}, {"hun", "hu"}, {"tur", "tr"}, {"ara", "ar"}, {"heb", "he"},
    {"ukr", "uk"}, {"ron", "ro"}, {"rum", "ro"}, {"hin", "hi"},
}};

// "de_AT.UTF-8@euro" -> "de"; "" for C and POSIX.
std::string LocaleLanguage(std::string_view locale) {
  // The cut comes before the comparison, so "C.UTF-8" is reduced to "C" and names no language
  // either.
  locale = locale.substr(0, locale.find_first_of("_.@"));
  if (locale == "C" || locale == "POSIX") return {};
  return std::string(locale);
}

}  // namespace

std::vector<std::string> LocaleLanguages(const std::function<const char*(const char*)>& environment) {
  const auto lookup = [&](const char* name) -> std::string_view {
    const char* value = environment ? environment(name) : std::getenv(name);
    return value ? value : "";
  };
  std::vector<std::string> languages;
  const auto add = [&](std::string_view locale) {
    std::string language = LocaleLanguage(locale);
    // Duplicates are judged after the cut: "de_AT:de:en" gives "de", "en", each at its first
    // place.
    if (!language.empty() && std::find(languages.begin(), languages.end(), language) == languages.end())
      languages.push_back(std::move(language));
  };
  std::string_view list = lookup("LANGUAGE");
  while (!list.empty()) {
    const std::size_t colon = list.find(':');
    add(list.substr(0, colon));
    // The last entry must end the loop explicitly: npos + 1 wraps to 0, and substr(0) would return
    // the same list for ever.
    list = colon == std::string_view::npos ? std::string_view{} : list.substr(colon + 1);
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const std::string_view locale = lookup(name);
    if (locale.empty()) continue;
    add(locale);
    // The first variable that is not empty settles it, even if it adds nothing: LC_ALL=C hides
    // LANG=de_DE.
    break;
  }
  return languages;
}

std::string LanguageKey(std::string_view tag) {
  std::string key(tag.substr(0, tag.find_first_of("-_")));
  // The parameter is unsigned char because tolower is undefined for negative values, which a plain
  // char above 127 can have.
  std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
  if (key == "und" || key == "mis" || key == "zxx") return {};
  for (const auto& [threeLetter, twoLetter] : kTwoLetterOf)
    if (key == threeLetter) return std::string(twoLetter);
  return key;
}

namespace {

// The first track in the first preferred language that has one.
std::optional<std::size_t> ByLanguage(const std::vector<TTrackDescription>& tracks,
                                      const std::vector<std::string>& languages) {
  // Preferences are the outer loop, so their order outranks that of the tracks: "fr", "en" over
  // tracks tagged "eng", "fre" gives index 1.
  for (const std::string& language : languages) {
    const std::string wanted = LanguageKey(language);
    // An untagged track has an empty key too; without this check a preference that names no
    // language would match it.
    if (wanted.empty()) continue;
    for (std::size_t i = 0; i < tracks.size(); ++i)
      if (LanguageKey(tracks[i].Language) == wanted) return i;
  }
  return std::nullopt;
}

std::optional<std::size_t> FirstFlagged(const std::vector<TTrackDescription>& tracks,
                                        bool TTrackDescription::*flag) {
  for (std::size_t i = 0; i < tracks.size(); ++i)
    if (tracks[i].*flag) return i;
  return std::nullopt;
}

}  // namespace

std::size_t ChooseTrack(const std::vector<TTrackDescription>& tracks, const std::vector<std::string>& languages) {
  if (const auto chosen = ByLanguage(tracks, languages)) return *chosen;
  return FirstFlagged(tracks, &TTrackDescription::Default).value_or(0);
}

std::optional<std::size_t> ChooseSubtitleTrack(const std::vector<TTrackDescription>& tracks,
                                               const std::vector<std::string>& languages) {
  if (const auto chosen = ByLanguage(tracks, languages)) return chosen;
  if (const auto forced = FirstFlagged(tracks, &TTrackDescription::Forced)) return forced;
  return FirstFlagged(tracks, &TTrackDescription::Default);
}
