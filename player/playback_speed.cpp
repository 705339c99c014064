/*
 * Keeps speeds within the range the graph plays, whether stepped by a factor or read from text,
 * and formats them for display.
 */
#include "player/playback_speed.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace playback_speed {

double Clamp(double speed) {
  // std::clamp would hand a NaN back unchanged, since comparisons with it are false.
  if (std::isnan(speed)) return 1.0;
  return std::round(std::clamp(speed, kMin, kMax) * 1e6) / 1e6;
}

double Stepped(double speed, double factor) { return Clamp(speed * factor); }

std::optional<double> Parse(std::string_view text) {
  const std::string copy(text);
  char* end = nullptr;
  const double value = std::strtod(copy.c_str(), &end);
  // Text left after the number, as in "1.5x", makes *end nonzero; the negated range test also
  // turns away "nan".
  if (copy.empty() || *end || !(value >= kMin && value <= kMax)) return std::nullopt;
  return value;
}

std::string Text(double speed) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", speed);
  std::string s = text;
  // Trailing zeros and a bare point go: 1.500 -> 1.5, 2.000 -> 2.
  while (s.size() > 1 && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s + "x";
}

}  // namespace playback_speed
