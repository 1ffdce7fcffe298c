// Sound output: the table of eight sound operations the movie engine feeds
// decoded PCM through, and its two back-ends, a looping buffer of four chunks
// (DirectSoundSystem) and a ring of sixteen headers (WaveOutSystem). Both run
// on the platform's sound device back-end (PlatformSoundDevice(): SDL2, or
// the test device a test installs); neither has a thread or callback of its
// own: everything happens when the engine calls an operation.
//
// Calling rules: the pump's calls (SoundReady, SoundGetChunk, SoundCommit)
// on one record must be serialised by the caller (the engine's sound lock);
// SoundPause and SoundEnable are called under that same lock, so a pump on
// another thread never sees half-changed state. SoundClose comes last, from
// the thread that opened.
#pragma once

#include <cstdint>

struct Movie;
struct SoundOutput;

// Opens the output for a track: record, sampleRate, bitsPerSample (8 or 16),
// channels (1 or 2), openFlags, movie. Nonzero on success; on failure the
// record is left zeroed and the movie plays without sound.
using SoundOpenFunction = uint32_t (*)(SoundOutput* output, uint32_t sampleRate,
                                       uint32_t bitsPerSample, uint32_t channels,
                                       uint32_t openFlags, Movie* movie);

// Prepares a back-end and returns its SoundOpen, or null when it cannot work
// on this machine.
using SoundSystem = SoundOpenFunction (*)(void* argument);

// Words of back-end state inside a SoundOutput.
inline constexpr int kSoundPrivateWords = 32;

// Rates outside this range are refused by SoundOpen: the chunk arithmetic
// needs at least a few bytes per chunk, and no device plays more.
inline constexpr uint32_t kSoundMinRate = 100;
inline constexpr uint32_t kSoundMaxRate = 200000;

struct SoundOutput {
  // Nonzero if a chunk can be requested now; may detect underruns (sets
  // skipped) and silence missed chunks. 0 while paused, disabled or full.
  uint32_t (*SoundReady)(SoundOutput* output);
  // The granted chunk's writable memory and its size in device bytes;
  // 0 when no chunk was granted.
  uint32_t (*SoundGetChunk)(SoundOutput* output, void** address, uint32_t* bytes);
  // Hands the granted chunk, filled with bytes ≤ its size, to the device.
  uint32_t (*SoundCommit)(SoundOutput* output, uint32_t bytes);
  // Stores and applies the volume (this back-end's own scale); result ignored.
  uint32_t (*SoundSetVolume)(SoundOutput* output, uint32_t volume);
  // Stores and applies the pan, 0 ... 65536 with 32768 the centre.
  uint32_t (*SoundSetPan)(SoundOutput* output, uint32_t pan);
  // 1 pauses, 0 resumes; returns the new paused state.
  uint32_t (*SoundPause)(SoundOutput* output, uint32_t pause);
  // 1 switches on (priming again from empty), 0 off; returns the new enabled state.
  uint32_t (*SoundEnable)(SoundOutput* output, uint32_t on);
  // Releases the device.
  void (*SoundClose)(SoundOutput* output);

  uint32_t chunkSourceBytes;  // 16-bit decoded bytes that fill one chunk
  uint32_t skipped;           // set by the back-end on an underrun, cleared by the engine
  uint32_t enabled;           // 1 while open and usable
  uint32_t latencyMs;         // sound kept queued ahead of the play position
  uint32_t timeScale;         // 16.16; back-ends leave it 0
  uint32_t sampleRate;
  uint32_t bitsPerSample;
  uint32_t channels;
  alignas(16) uintptr_t backend[kSoundPrivateWords];  // back-end state
};

// The looping-buffer back-end. device: an existing SoundDevice of the
// installed back-end (used, never released), or null to create one per use.
// Null when no sound device back-end is installed or none can be created.
SoundOpenFunction DirectSoundSystem(void* device);
// The header back-end; the argument is ignored. Never null.
SoundOpenFunction WaveOutSystem(void* argument);

// Attenuation table: hundredths of a decibel for 0 ... 127 / 127 of full
// scale; [0] is -10000 (silent).
const int16_t* SoundAttenuationTable();
