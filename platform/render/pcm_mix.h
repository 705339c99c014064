// Gain for 16-bit PCM: the IBasicAudio volume and balance (hundredths of a
// decibel) turned into per-channel amplitudes, and the loop that applies
// them to interleaved samples in place.
//
// Threads: pure functions; the audio renderer computes the gains on the
// graph thread and applies them on the output's callback thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/com/com.h"

inline constexpr LONG kVolumeSilent = -10000;  // -100 dB: treated as silence
inline constexpr LONG kVolumeFull = 0;
inline constexpr LONG kBalanceLeft = -10000;   // right channel silent
inline constexpr LONG kBalanceRight = 10000;   // left channel silent
inline constexpr int kMaxPcmChannels = 8;

// 10^(v/2000) for v in (-10000, 0]; exactly 0 at -10000 and below, exactly
// 1 at 0 and above.
[[nodiscard]] float VolumeToAmplitude(LONG hundredthsDb);

// Amplitude per channel. Balance attenuates one side of a stereo pair by
// |balance| hundredths of a dB (positive: the left); other layouts take the
// volume alone.
struct TChannelGains {
  std::array<float, kMaxPcmChannels> Gain{};
  bool Unity = true;  // every gain is exactly 1: mixing leaves the data as it is
};
[[nodiscard]] TChannelGains GainsFor(LONG volume, LONG balance, int channels);

// Scales `frames` interleaved frames of `channels` samples in place,
// rounding to nearest and clamping to the 16-bit range.
void MixPcm16(std::int16_t* samples, std::size_t frames, int channels, const TChannelGains& gains);
