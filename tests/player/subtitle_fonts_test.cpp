// The fonts an ASS/SSA script names (its styles' Fontname, found by the
// section's Format line, and \fn overrides) and which of them the system
// lacks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "player/subtitle_fonts.h"

namespace {

TEST(SubtitleFontNames, TakesTheStylesFontFieldAndTheOverridesEachOnce) {
  struct TRow {
    const char* What;
    const char* Script;
    std::vector<std::string> Names;
  };
  const TRow rows[] = {
      {"ASS styles and overrides",
       "[V4+ Styles]\nFormat: Name, Fontname, Fontsize\nStyle: Default,DejaVu Sans,20\nStyle: Sign, @Noto Serif ,30\n"
       "[Events]\nFormat: Layer, Start, End, Style, Text\n"
       "Dialogue: 0,0:00:00.00,0:00:01.00,Default,{\\fnComic Neue\\b1}Hi{\\fndejavu sans}\n",
       {"DejaVu Sans", "Noto Serif", "Comic Neue"}},
      {"SSA, font in another field, CRLF lines",
       "[V4 Styles]\r\nFormat: Fontname, Name\r\nStyle: Liberation Mono,Default\r\n", {"Liberation Mono"}},
      {"a Style line outside the styles", "[Events]\nStyle: X,Nope,1\n", {}},
      {"an override cut off at the end", "[Events]\nDialogue: 0,a,b,c,{\\fnHalf", {"Half"}},
      {"nothing", "", {}},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.What);
    EXPECT_EQ(SubtitleFontNames(row.Script), row.Names);
  }
}

TEST(MissingFonts, NamesTheFamiliesFontconfigDoesNotHave) {
  // DejaVu Sans is installed with the project's dependencies.
  EXPECT_EQ(MissingFonts({"DejaVu Sans", "dejavu sans", "Fluvora No Such Font"}),
            std::vector<std::string>{"Fluvora No Such Font"});
  EXPECT_TRUE(MissingFonts({}).empty());
}

}  // namespace
