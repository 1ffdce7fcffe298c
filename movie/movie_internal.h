// Shared inside the engine only.
#pragma once

#include <atomic>
#include <cstdint>

#include "movie/movie.h"

// Fields that the background thread and the owner's thread share are plain
// integers in the records (which are zeroed and copied as plain data);
// every shared access goes through these.
template <typename T>
inline T AtomicLoad(T& field) {
  return std::atomic_ref<T>(field).load();
}
template <typename T>
inline void AtomicStore(T& field, T value) {
  std::atomic_ref<T>(field).store(value);
}
template <typename T>
inline T AtomicAdd(T& field, T delta) {
  return std::atomic_ref<T>(field).fetch_add(delta) + delta;
}
template <typename T>
inline T AtomicSub(T& field, T delta) {
  return std::atomic_ref<T>(field).fetch_sub(delta) - delta;
}

inline constexpr uint32_t kReaderBlock = 4096;

// The sound pump; does nothing until a sound output is open for the movie,
// and never waits: when the ring is held it leaves at once.
void MovieSoundPump(Movie* movie);
// Takes the decoded-sound ring's lock, yielding until this caller is the
// only holder (owner's thread only); and gives it back.
void MovieSoundLock(Movie* movie);
void MovieSoundUnlock(Movie* movie);
// Puts silence in front of soundRead so that the ring holds at least the
// prefill (caller holds the lock).
void MovieSoundInsertSilence(Movie* movie);
// Decodes one audio part (size bytes, count word first) of the selected
// track into the ring; what does not fit is dropped.
void MovieSoundDecode(Movie* movie, const uint8_t* part, uint32_t size);
// Opens the sound output, the ring and the decoder for a playable track.
// Returns 1 when an output was opened (even if the ring or decoder then
// failed and the movie stays silent), else 0.
int MovieSoundStart(Movie* movie, SoundOpenFunction open, uint32_t track);
// Closes the sound output and frees the decoder (the ring goes with the movie).
void MovieSoundClose(Movie* movie);
// Blit-time and slowest-frame accounting at engine entry points.
void MovieAccountBlit(Movie* movie, uint32_t now);
void MovieAccountSlowest(Movie* movie, uint32_t now);
// Milliseconds from the clock base until the next frame is due.
uint32_t MovieDueTime(const Movie* movie);
// The clock base (0: re-base at the next chance), and asking for a re-base;
// the background pump asks too, so both are atomic.
uint32_t MovieClockBase(Movie* movie);
void MovieClockRebase(Movie* movie);
void MovieBaseClock(Movie* movie, uint32_t now);
