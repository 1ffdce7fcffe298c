// Helpers shared by the two sound back-ends; not part of the module's interface.
#pragma once

#include <cstring>
#include <new>
#include <type_traits>

#include "platform/sound_device.h"
#include "sound/sound.h"

// Zeroes the whole record, as a failed or fresh open leaves it.
inline void SoundOutputZero(SoundOutput* output) { std::memset(output, 0, sizeof(*output)); }

// Back-end state lives in the record's private words.
template <typename State>
State* SoundStateCreate(SoundOutput* output) {
  static_assert(sizeof(State) <= sizeof(output->backend), "back-end state must fit the private area");
  static_assert(alignof(State) <= alignof(SoundOutput), "back-end state alignment");
  static_assert(std::is_trivially_destructible_v<State>, "the record is zeroed, never destroyed");
  return new (static_cast<void*>(output->backend)) State{};
}

template <typename State>
State* SoundStateOf(SoundOutput* output) {
  return std::launder(reinterpret_cast<State*>(output->backend));
}

// Formats both back-ends accept: 8 or 16 bits, mono or stereo, rates in
// kSoundMinRate ... kSoundMaxRate.
inline bool SoundFormatAccepted(uint32_t rate, uint32_t bits, uint32_t channels) {
  return rate >= kSoundMinRate && rate <= kSoundMaxRate && (bits == 8 || bits == 16) &&
         (channels == 1 || channels == 2);
}

inline uint8_t SoundSilenceByte(uint32_t bits) { return bits == 8 ? 128 : 0; }
