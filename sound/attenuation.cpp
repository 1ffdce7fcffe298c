// Attenuation table of the looping-buffer back-end.
#include <array>
#include <cmath>

#include "sound/sound.h"

namespace {
// T[0] = -10000 (silence); T[i] = round(2000 * log10(i / 127)) hundredths of
// a decibel, the amplitude ratio i/127 expressed as attenuation.
std::array<int16_t, 128> AttenuationBuild() {
  std::array<int16_t, 128> t{};
  t[0] = -10000;
  for (int i = 1; i < 128; ++i) {
    t[static_cast<size_t>(i)] = static_cast<int16_t>(std::lround(2000.0 * std::log10(i / 127.0)));
  }
  return t;
}
}  // namespace

const int16_t* SoundAttenuationTable() {
  static const std::array<int16_t, 128> table = AttenuationBuild();
  return table.data();
}
