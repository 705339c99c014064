#include "player/subtitle_files.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <system_error>
#include <tuple>
#include <utility>

#include "player/track_choice.h"

namespace {

namespace fs = std::filesystem;

constexpr std::array<std::pair<std::string_view, TSubtitleFormat>, 4> kExtensions = {{
    {"srt", TSubtitleFormat::SubRip},
    {"ass", TSubtitleFormat::Ass},
    {"ssa", TSubtitleFormat::Ssa},
    {"vtt", TSubtitleFormat::WebVtt},
}};

// The folders beside a media file that hold its subtitles, after its own.
constexpr std::array<std::string_view, 2> kSubtitleFolders = {"Subs", "subs"};

std::string Lower(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return lower;
}

// "en", "fre", "pt-BR", "pt_BR": a language by its shape, and known as one,
// so that a title of three letters ("sdh", "dir") is not taken for one. A
// 639-2 code counts only where LanguageKey knows its 639-1 code.
bool ReadsAsLanguage(std::string_view tag) {
  const std::size_t end = tag.find_first_of("-_");
  const std::string_view code = tag.substr(0, end);
  if (code.size() < 2 || code.size() > 3) return false;
  if (!std::all_of(code.begin(), code.end(), [](unsigned char c) { return std::isalpha(c); })) return false;
  if (end != std::string_view::npos) {
    const std::string_view region = tag.substr(end + 1);
    if (region.size() < 2 || region.size() > 4) return false;
    if (!std::all_of(region.begin(), region.end(), [](unsigned char c) { return std::isalnum(c); })) return false;
  }
  return LanguageKey(code).size() == 2;
}

// Splits the tag between NAME. and .EXT at its dots: the first part that
// reads as a language is the language, the others (in order) the title.
void TakeTag(std::string_view tag, TSubtitleFile& file) {
  while (!tag.empty()) {
    const std::size_t dot = tag.find('.');
    const std::string_view part = tag.substr(0, dot);
    tag = dot == std::string_view::npos ? std::string_view{} : tag.substr(dot + 1);
    if (part.empty()) continue;
    if (file.Language.empty() && ReadsAsLanguage(part)) {
      file.Language = std::string(part);
    } else {
      if (!file.Title.empty()) file.Title += ' ';
      file.Title += part;
    }
  }
}

void AddFilesOf(const fs::path& folder, std::string_view stem, std::vector<std::pair<TSubtitleFile, int>>& found,
                int place) {
  std::error_code error;
  fs::directory_iterator it(folder, error);
  for (; !error && it != fs::directory_iterator(); it.increment(error)) {
    if (!it->is_regular_file(error)) continue;
    if (auto file = DescribeSubtitleFile(it->path().string(), stem)) found.emplace_back(std::move(*file), place);
  }
}

}  // namespace

std::optional<TSubtitleFormat> SubtitleFormatOf(std::string_view path) {
  const std::size_t dot = path.find_last_of("./");
  if (dot == std::string_view::npos || path[dot] != '.') return std::nullopt;
  const std::string extension = Lower(path.substr(dot + 1));
  for (const auto& [name, format] : kExtensions)
    if (extension == name) return format;
  return std::nullopt;
}

std::string_view SubtitleCodecName(TSubtitleFormat format) {
  switch (format) {
    case TSubtitleFormat::SubRip: return "subrip";
    case TSubtitleFormat::Ass: return "ass";
    case TSubtitleFormat::Ssa: return "ssa";
    case TSubtitleFormat::WebVtt: return "webvtt";
    case TSubtitleFormat::Unknown: break;
  }
  return "unknown";
}

std::optional<TSubtitleFile> DescribeSubtitleFile(const std::string& path, std::string_view stem) {
  const auto format = SubtitleFormatOf(path);
  if (!format) return std::nullopt;
  const std::string name = fs::path(path).filename().string();
  std::string_view rest(name);
  rest = rest.substr(0, rest.find_last_of('.'));  // without the extension
  if (!stem.empty()) {
    // NAME itself, or NAME followed by a dot and the tag.
    if (rest.substr(0, stem.size()) != stem) return std::nullopt;
    rest = rest.substr(stem.size());
    if (!rest.empty() && rest.front() != '.') return std::nullopt;
  }
  TSubtitleFile file;
  file.Path = path;
  file.Format = *format;
  if (!stem.empty()) {
    TakeTag(rest, file);
  } else {
    // Where the name of the media is not known, the dots before the last
    // one may be its own ("The.Film.2019.en"): only a language right
    // before the extension counts.
    const std::size_t dot = rest.find_last_of('.');
    if (dot != std::string_view::npos && ReadsAsLanguage(rest.substr(dot + 1)))
      file.Language = std::string(rest.substr(dot + 1));
  }
  return file;
}

std::vector<TSubtitleFile> FindSubtitleFiles(const std::string& mediaPath, const std::vector<std::string>& languages) {
  const fs::path media(mediaPath);
  const std::string stem = media.stem().string();
  if (stem.empty()) return {};
  const fs::path folder = media.has_parent_path() ? media.parent_path() : fs::path(".");

  std::vector<std::pair<TSubtitleFile, int>> found;  // with its place: 0 beside the file, 1 in a subfolder
  AddFilesOf(folder, stem, found, 0);
  for (const std::string_view sub : kSubtitleFolders) AddFilesOf(folder / sub, stem, found, 1);

  std::vector<std::string> preferred;
  for (const std::string& language : languages) preferred.push_back(LanguageKey(language));
  // Preferred languages by their order, then no language, then the others.
  const auto languageRank = [&](const TSubtitleFile& file) {
    const std::string key = LanguageKey(file.Language);
    if (key.empty()) return std::make_pair(preferred.size(), std::string());
    const auto it = std::find(preferred.begin(), preferred.end(), key);
    if (it != preferred.end()) return std::make_pair(static_cast<std::size_t>(it - preferred.begin()), std::string());
    return std::make_pair(preferred.size() + 1, key);
  };
  std::stable_sort(found.begin(), found.end(), [&](const auto& a, const auto& b) {
    return std::make_tuple(languageRank(a.first), a.second, !a.first.Title.empty(), a.first.Format, a.first.Path) <
           std::make_tuple(languageRank(b.first), b.second, !b.first.Title.empty(), b.first.Format, b.first.Path);
  });
  std::vector<TSubtitleFile> files;
  files.reserve(found.size());
  for (auto& [file, place] : found) files.push_back(std::move(file));
  return files;
}
