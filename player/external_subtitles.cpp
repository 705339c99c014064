/*
 * Keeps found and added subtitle files in one list beside a parallel vector of flags: an index
 * means the same file in FFiles and FAdded, so a change of length must touch both. FindFor starts
 * the list, Add flags an entry or appends one, and Choose looks at the flags before any language.
 * Add moves no entry, so an index holds until FindFor or Clear.
 */
#include "player/external_subtitles.h"

#include <filesystem>
#include <system_error>

#include "player/track_choice.h"

namespace {

// Equal text is enough, so a path that does not exist still matches itself. Otherwise the file
// system decides, and an error counts as different.
bool SameFile(const std::string& a, const std::string& b) {
  if (a == b) return true;
  std::error_code error;
  return std::filesystem::equivalent(a, b, error) && !error;
}

}  // namespace

void TExternalSubtitles::FindFor(const std::string& mediaPath, const std::vector<std::string>& languages) {
  FMediaStem = std::filesystem::path(mediaPath).stem().string();
  FFiles = FindSubtitleFiles(mediaPath, languages);
  FAdded.assign(FFiles.size(), false);
}

std::size_t TExternalSubtitles::Add(const std::string& path) {
  for (std::size_t i = 0; i < FFiles.size(); ++i)
    if (SameFile(FFiles[i].Path, path)) {
      FAdded[i] = true;
      return i;
    }
  std::optional<TSubtitleFile> file;
  if (!FMediaStem.empty()) file = DescribeSubtitleFile(path, FMediaStem);
  if (!file) file = DescribeSubtitleFile(path);
  if (!file) {
    // Not a subtitle file by its extension: the parser will say whether it
    // is one by its content.
    file.emplace();
    file->Path = path;
    file->Format = TSubtitleFormat::Unknown;
  }
  FFiles.push_back(std::move(*file));
  FAdded.push_back(true);
  return FFiles.size() - 1;
}

void TExternalSubtitles::Clear() {
  FMediaStem.clear();
  FFiles.clear();
  FAdded.clear();
}

std::optional<std::size_t> TExternalSubtitles::Choose(const std::vector<std::string>& languages) const {
  for (std::size_t i = 0; i < FFiles.size(); ++i)
    if (FAdded[i]) return i;
  for (const std::string& language : languages) {
    const std::string wanted = LanguageKey(language);
    // An empty key would match the files without a language here, ahead of later preferred
    // languages; their turn comes after this loop.
    if (wanted.empty()) continue;
    for (std::size_t i = 0; i < FFiles.size(); ++i)
      if (LanguageKey(FFiles[i].Language) == wanted) return i;
  }
  for (std::size_t i = 0; i < FFiles.size(); ++i)
    if (LanguageKey(FFiles[i].Language).empty()) return i;
  return std::nullopt;
}

std::string ExternalSubtitleLine(std::size_t number, const TSubtitleFile& file) {
  std::string line = "Subtitle " + std::to_string(number) + ": " + (file.Language.empty() ? "und" : file.Language);
  if (!file.Title.empty()) line += " \"" + file.Title + "\"";
  line += " " + std::string(SubtitleCodecName(file.Format)) + " external " + file.Path;
  return line;
}
