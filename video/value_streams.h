// Internal: the nine value streams' fixed properties and the storage record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

inline constexpr int kStreamCount = 9;

enum StreamId : int {
  kStreamBlockTypes = 0,
  kStreamSubBlockTypes,
  kStreamColours,
  kStreamPatterns,
  kStreamMotionX,
  kStreamMotionY,
  kStreamDcIntra,
  kStreamDcInter,
  kStreamRuns,
};

// Values each block takes from a stream (the stream's chunk capacity is this
// times the blocks of a row plus 512).
inline constexpr uint32_t kStreamValuesPerBlock[kStreamCount] = {1, 1, 64, 8, 1, 1, 1, 1, 48};
// Bytes per stored element: the DC streams hold signed 16-bit values.
inline constexpr uint32_t kStreamElementBytes[kStreamCount] = {1, 1, 1, 1, 1, 1, 2, 2, 1};

// Blocks of one row counted for a stream of a plane whose decoded width is
// width8 (a multiple of 8): sub-kinds are counted at half the width.
inline uint32_t StreamBlocksFor(int stream, uint32_t width8) {
  return stream == kStreamSubBlockTypes ? (width8 / 2) / 8 : width8 / 8;
}

// Values one chunk may hold for a plane of decoded width width8.
inline uint32_t StreamCapacityFor(int stream, uint32_t width8) {
  return kStreamValuesPerBlock[stream] * StreamBlocksFor(stream, width8) + 512;
}

struct ValueStreamLayout {
  uint32_t capacity[kStreamCount];  // elements
  uint32_t bytes[kStreamCount];     // area size, multiple of 4
};

inline ValueStreamLayout ValueStreamLayoutFor(uint32_t lumaStride) {
  ValueStreamLayout layout{};
  uint32_t width = (lumaStride + 15) & ~15u;
  for (int s = 0; s < kStreamCount; ++s) {
    layout.capacity[s] = StreamCapacityFor(s, width);
    layout.bytes[s] = (layout.capacity[s] * kStreamElementBytes[s] + 3) & ~3u;
  }
  return layout;
}

struct ValueStreamStorage {
  uint8_t* area[kStreamCount];
  uint32_t capacity[kStreamCount];  // elements each area holds (luma width)
  uint32_t lumaStride;
};
