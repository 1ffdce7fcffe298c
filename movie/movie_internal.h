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

// The sound pump; does nothing until a sound output is open for the movie.
void MovieSoundPump(Movie* movie);
// Blit-time and slowest-frame accounting at engine entry points.
void MovieAccountBlit(Movie* movie, uint32_t now);
void MovieAccountSlowest(Movie* movie, uint32_t now);
// Milliseconds from the clock base until the next frame is due.
uint32_t MovieDueTime(const Movie* movie);
void MovieBaseClock(Movie* movie, uint32_t now);
