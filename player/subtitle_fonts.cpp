/*
 * Collects the font families an ASS/SSA script asks for and finds which of them fontconfig cannot
 * supply. SubtitleFontNames walks the script line by line, carrying along whether it stands in a
 * styles section and which field holds the font. MissingFonts takes such a list, asks for the best
 * match for each name and compares the families of the answer with the one asked for. Both compare
 * names in lower case and return them as the script spells them.
 */
#include "player/subtitle_fonts.h"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace {

// Also takes the '\r' off lines that end in CRLF, since the script is split at '\n' only. The
// casts keep bytes above 0x7F from reaching isspace as negative values, which is undefined.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

std::string Lower(std::string_view s) {
  std::string lower(s);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return lower;
}

// Gives one field more than there are commas, empty ones included, so that positions agree between
// Format and Style lines: "a,,b" gives "a", "" and "b". The fields are views into line's text.
std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  for (;;) {
    const std::size_t comma = line.find(',');
    fields.push_back(Trim(line.substr(0, comma)));
    if (comma == std::string_view::npos) return fields;
    line.remove_prefix(comma + 1);
  }
}

void AddName(std::string_view name, std::vector<std::string>& names) {
  name = Trim(name);
  if (!name.empty() && name.front() == '@') name.remove_prefix(1);  // vertical text: the same family
  if (name.empty()) return;
  const std::string lower = Lower(name);
  if (std::none_of(names.begin(), names.end(), [&](const std::string& n) { return Lower(n) == lower; }))
    names.emplace_back(name);
}

struct TFcConfigFree {
  void operator()(FcConfig* c) const { FcConfigDestroy(c); }
};
struct TFcPatternFree {
  void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};

}  // namespace

std::vector<std::string> SubtitleFontNames(std::string_view text) {
  std::vector<std::string> names;
  std::size_t fontField = 1;  // "Format: Name, Fontname, ..." unless the section says otherwise
  bool styles = false;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = Trim(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (!line.empty() && line.front() == '[') {
      // "[V4 Styles]" and "[V4+ Styles]" both match; any other section header turns the flag off.
      styles = Lower(line).find("styles]") != std::string::npos;
      continue;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string key = Lower(Trim(line.substr(0, colon)));
    const std::string_view value = line.substr(colon + 1);
    if (styles && key == "format") {
      const std::vector<std::string_view> fields = Fields(value);
      for (std::size_t i = 0; i < fields.size(); ++i)
        if (Lower(fields[i]) == "fontname") fontField = i;
    } else if (styles && key == "style") {
      const std::vector<std::string_view> fields = Fields(value);
      if (fontField < fields.size()) AddName(fields[fontField], names);
    } else if (key == "dialogue") {
      // Overrides: {...\fnName\b1...}; the name runs to the next \ or }.
      for (std::size_t at = value.find("\\fn"); at != std::string_view::npos; at = value.find("\\fn", at + 3)) {
        // For "\fnArial\b1" this is "Arial\b1", cut to "Arial" below; a bare \fn gives an empty
        // name, which AddName drops.
        const std::string_view rest = value.substr(at + 3);
        AddName(rest.substr(0, rest.find_first_of("\\}")), names);
      }
    }
  }
  return names;
}

std::vector<std::string> MissingFonts(const std::vector<std::string>& names) {
  std::vector<std::string> missing;
  if (names.empty()) return missing;
  const std::unique_ptr<FcConfig, TFcConfigFree> config(FcInitLoadConfigAndFonts());
  if (!config) return missing;  // nothing to ask: say nothing rather than everything
  for (const std::string& name : names) {
    const std::unique_ptr<FcPattern, TFcPatternFree> pattern(FcPatternCreate());
    if (!pattern) continue;
    FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
    // After these substitutions fontconfig answers with its nearest font even when the family is
    // absent, so a match alone proves nothing and the names are compared.
    FcConfigSubstitute(config.get(), pattern.get(), FcMatchPattern);
    FcDefaultSubstitute(pattern.get());
    FcResult result = FcResultNoMatch;
    const std::unique_ptr<FcPattern, TFcPatternFree> match(FcFontMatch(config.get(), pattern.get(), &result));
    bool found = false;
    FcChar8* family = nullptr;
    // A font may carry several family names, and one equal to name is enough. The strings belong
    // to match and are not freed here.
    for (int i = 0; match && FcPatternGetString(match.get(), FC_FAMILY, i, &family) == FcResultMatch; ++i)
      found = found || Lower(reinterpret_cast<const char*>(family)) == Lower(name);
    if (!found) missing.push_back(name);
  }
  return missing;
}
