// The player's speeds, shared by the window (its keys and Speed menu),
// fluvora-play's --speed and the control channel's "rate X": the range the
// graph plays (0.25 to 4), the steps of the keys ([ and ] multiply by 0.9
// and 1.1, as mpv's do), the speeds the menu lists, and how a speed is
// read and written.
//
// Threads: pure functions, any thread.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace playback_speed {

inline constexpr double kMin = 0.25;
inline constexpr double kMax = 4.0;
inline constexpr double kSlower = 0.9;
inline constexpr double kFaster = 1.1;
inline constexpr std::array<double, 8> kMenuSpeeds{0.25, 0.5, 0.75, 1.0, 1.25, 1.5, 2.0, 4.0};

// Within kMin..kMax, rounded to a millionth so that steps down and up
// again land on the speeds they left (0.9 * 1.1 is not 0.99 in binary).
// NaN counts as 1.
[[nodiscard]] double Clamp(double speed);
// speed times factor, clamped.
[[nodiscard]] double Stepped(double speed, double factor);
// A number in kMin..kMax ("1.5", "0.25"); none for anything else.
[[nodiscard]] std::optional<double> Parse(std::string_view text);
// "1.5x", "0.25x", "1.21x": the shortest form, at most three decimals.
[[nodiscard]] std::string Text(double speed);

}  // namespace playback_speed
