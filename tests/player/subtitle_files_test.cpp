// Finding a media file's subtitle files: which names count, the language or
// title a name gives, the subfolders, and the order they are offered in.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "player/subtitle_files.h"
#include "tests/support/stream_test_files.h"

namespace {

namespace fs = std::filesystem;

struct TFound {
  std::string Name;  // relative to the media file's folder
  TSubtitleFormat Format;
  std::string Language;
  std::string Title;
  bool operator==(const TFound&) const = default;
};

void PrintTo(const TFound& f, std::ostream* os) {
  *os << f.Name << " [" << static_cast<int>(f.Format) << "] lang '" << f.Language << "' title '" << f.Title << "'";
}

TEST(FindSubtitleFiles, FindsTheFilesNamedAfterTheMediaBesideItAndInSubsSortedByLanguage) {
  test_streams::TTempDir dir;
  const char* present[] = {
      // named after film.mkv
      "film.srt", "film.en.srt", "film.fre.ass", "film.pt-BR.vtt", "film.en.sdh.srt", "film.commentary.srt",
      "film.de.SSA", "Subs/film.fr.srt", "subs/film.srt",
      // not named after it, not subtitles by their extension, or too deep
      "film2.srt", "other.srt", "filmen.srt", "film.txt", "film.en.srt.bak", "Subs/other.en.srt",
      "Subs/deeper/film.srt", "Other/film.srt", "film.mkv"};
  for (const char* name : present) {
    fs::create_directories((dir.Path() / name).parent_path());
    test_streams::WriteFileBytes(dir.File(name), {'1', '\n'});
  }
  fs::create_directories(dir.Path() / "film.it.srt");  // a folder, not a file

  const std::vector<TFound> expected = {
      {"film.fre.ass", TSubtitleFormat::Ass, "fre", ""},  // preferred first: fr beside, then in Subs/
      {"Subs/film.fr.srt", TSubtitleFormat::SubRip, "fr", ""},
      {"film.en.srt", TSubtitleFormat::SubRip, "en", ""},  // then en, untitled first
      {"film.en.sdh.srt", TSubtitleFormat::SubRip, "en", "sdh"},
      {"film.srt", TSubtitleFormat::SubRip, "", ""},  // then no language
      {"film.commentary.srt", TSubtitleFormat::SubRip, "", "commentary"},
      {"subs/film.srt", TSubtitleFormat::SubRip, "", ""},
      {"film.de.SSA", TSubtitleFormat::Ssa, "de", ""},  // then the others by language
      {"film.pt-BR.vtt", TSubtitleFormat::WebVtt, "pt-BR", ""},
  };
  std::vector<TFound> found;
  for (const TSubtitleFile& f : FindSubtitleFiles(dir.File("film.mkv"), {"fr", "eng"}))
    found.push_back({fs::relative(f.Path, dir.Path()).string(), f.Format, f.Language, f.Title});
  EXPECT_EQ(found, expected);

  EXPECT_TRUE(FindSubtitleFiles(dir.File("absent/film.mkv")).empty());
  EXPECT_TRUE(FindSubtitleFiles(dir.File("nothing.mkv")).empty());
}

TEST(DescribeSubtitleFile, TakesTheLanguageAndTitleFromTheName) {
  struct TRow {
    const char* Path;
    const char* Stem;
    bool Subtitle;
    const char* Language;
    const char* Title;
  };
  const TRow rows[] = {
      {"/m/film.srt", "film", true, "", ""},
      {"/m/film.en.srt", "film", true, "en", ""},
      {"/m/film.ENG.Srt", "film", true, "ENG", ""},
      {"/m/film.pt_BR.forced.srt", "film", true, "pt_BR", "forced"},
      {"/m/film.sdh.en.srt", "film", true, "en", "sdh"},
      {"/m/film.dir.srt", "film", true, "", "dir"},
      {"/m/film..en.srt", "film", true, "en", ""},
      {"/m/filmx.srt", "film", false, "", ""},
      {"/m/film.en.mkv", "film", false, "", ""},
      {"/m/film", "film", false, "", ""},
      // By hand, without the media's name: only a language before the extension.
      {"/m.d/The.Film.2019.en.srt", "", true, "en", ""},
      {"/m.d/The.Film.2019.srt", "", true, "", ""},
      {"/m.d/film.srt", "", true, "", ""},
      {"/m.d/film.srt/", "", false, "", ""},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Path);
    const auto file = DescribeSubtitleFile(row.Path, row.Stem);
    ASSERT_EQ(file.has_value(), row.Subtitle);
    if (!file) continue;
    EXPECT_EQ(file->Path, row.Path);
    EXPECT_EQ(file->Language, row.Language);
    EXPECT_EQ(file->Title, row.Title);
  }
}

}  // namespace
