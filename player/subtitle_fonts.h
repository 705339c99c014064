// The fonts an ASS/SSA subtitle file names that the system does not have.
// The renderer then draws with a fallback font, which may lack the file's
// letters or look nothing like what its author meant; the event log says
// so, once a font, when the file is added. The names come from the Style
// lines (the Fontname field, found by the section's Format line) and from
// \fn overrides in the Dialogue lines; fontconfig answers whether a family
// by that name is installed.
//
// Threads: plain functions, main thread; fontconfig's configuration is
// made and released inside each call.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The font family names text (an ASS or SSA script, UTF-8) uses, each once,
// in the order first named.
std::vector<std::string> SubtitleFontNames(std::string_view text);

// Those of names that fontconfig finds no family of (case does not matter).
std::vector<std::string> MissingFonts(const std::vector<std::string>& names);
