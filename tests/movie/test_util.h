// Helpers shared by the engine's tests.
#pragma once

#include <string>
#include <vector>

#include "movie/movie.h"
#include "platform/testing.h"
#include "tests/fixtures/vxm_builder.h"

// Closes the movie at scope end.
struct MovieHolder {
  Movie* movie = nullptr;
  explicit MovieHolder(Movie* m) : movie(m) {}
  ~MovieHolder() { MovieClose(movie); }
  MovieHolder(const MovieHolder&) = delete;
  MovieHolder& operator=(const MovieHolder&) = delete;
  Movie* operator->() const { return movie; }
  Movie* get() const { return movie; }
};

// Expected packet bytes of 1-based frame n of a built movie.
inline std::vector<uint8_t> PacketOf(const std::vector<uint8_t>& file, uint32_t n) {
  const uint32_t tracks = VxmGet32(file, kVxmTrackCount);
  const size_t at = 44 + 12 * size_t(tracks) + 4 * size_t(n - 1);
  const uint32_t start = VxmGet32(file, at) & ~1u, end = VxmGet32(file, at + 4) & ~1u;
  return std::vector<uint8_t>(file.begin() + start, file.begin() + end);
}

inline std::vector<uint8_t> LoadedPacket(const Movie* m) {
  return std::vector<uint8_t>(m->packet, m->packet + m->packetBytes);
}
