/*
 * Turns decibel settings into linear factors in GainsFor, so that the sample loop in MixPcm16 has
 * only to multiply, round and clamp, or returns at once at unity.
 */
#include "platform/render/pcm_mix.h"

#include <algorithm>
#include <cmath>

float VolumeToAmplitude(LONG hundredthsDb) {
  if (hundredthsDb <= kVolumeSilent) return 0.0f;
  if (hundredthsDb >= kVolumeFull) return 1.0f;
  return static_cast<float>(std::pow(10.0, static_cast<double>(hundredthsDb) / 2000.0));
}

TChannelGains GainsFor(LONG volume, LONG balance, int channels) {
  TChannelGains gains;
  const float master = VolumeToAmplitude(volume);
  gains.Gain.fill(master);
  if (channels == 2) {
    balance = std::clamp(balance, kBalanceLeft, kBalanceRight);
    // At balance 2000 the left gain is master * 10^(-2000/2000), a tenth of master; the right
    // keeps master.
    if (balance > 0) gains.Gain[0] = master * VolumeToAmplitude(-balance);
    if (balance < 0) gains.Gain[1] = master * VolumeToAmplitude(balance);
  }
  // At least one gain is tested, since all_of over an empty range would be true.
  const int used = std::clamp(channels, 1, kMaxPcmChannels);
  gains.Unity = std::all_of(gains.Gain.begin(), gains.Gain.begin() + used, [](float g) { return g == 1.0f; });
  return gains;
}

void MixPcm16(std::int16_t* samples, std::size_t frames, int channels, const TChannelGains& gains) {
  if (gains.Unity || channels <= 0 || channels > kMaxPcmChannels) return;
  for (std::size_t f = 0; f < frames; ++f) {
    for (int c = 0; c < channels; ++c) {
      std::int16_t& s = samples[f * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)];
      const float scaled = std::nearbyint(static_cast<float>(s) * gains.Gain[static_cast<std::size_t>(c)]);
      // A gain above 1 could leave the 16-bit range, where the cast would be undefined.
      s = static_cast<std::int16_t>(std::clamp(scaled, -32768.0f, 32767.0f));
    }
  }
}
