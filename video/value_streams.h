// Internal: the nine value streams' fixed properties and the storage record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "video/video.h"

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

#include "video/bit_reader.h"
#include "video/code_trees.h"

// One stream during a plane: its chunk of decoded values and how far the
// blocks have taken them.
struct ValueStream {
  uint8_t* base;          // element storage (int16 elements for the DC streams)
  uint32_t pos, end;      // read position and end of the current chunk, in elements
  uint32_t capacity;      // largest count a chunk may carry in this plane
  uint8_t lengthBits;     // width of the count that opens a chunk
  bool finished;          // a zero count ended the stream for this plane
};

// A motion tree with its sign bit folded in: indexed by the next width + 1
// bits, each entry holds the bits taken (code and sign) << 8 | the signed
// value as a byte, so one lookup delivers a motion value.
struct SignedTable {
  uint16_t entry[2 << kMaxTreeWidth];
};

// The nine streams with their trees and the colour context.
struct PlaneStreams {
  ValueStream stream[kStreamCount];
  CodeTree blockTypes, subBlockTypes, colours, patterns, motionX, motionY, runs;
  SignedTable motionXSigned, motionYSigned;
  CodeTree colourContext[16];
  uint32_t lastHigh;      // high nibble of the last colour, the context of the next
  bool oldColours;        // colours in sign-magnitude form (older revisions)
};

// Reads the plane's tree descriptions and empties the nine streams for a
// plane of decoded width width8. False when the storage is too small.
bool PlaneStreamsStart(PlaneStreams& streams, BitReader& reader, const ValueStreamStorage& storage,
                       uint32_t width8, bool oldColours);

// Refills every empty stream in the fixed order. False when a chunk breaks a
// limit (count over capacity, repeat past the count).
bool PlaneStreamsRefill(PlaneStreams& streams, BitReader& reader);

// Refills one stream (exposed for tests). False on a broken limit.
bool ValueStreamRefill(PlaneStreams& streams, int id, BitReader& reader);

// Values left in the current chunk.
inline uint32_t ValueStreamLeft(const ValueStream& s) { return s.finished ? 0 : s.end - s.pos; }

inline int16_t ValueStreamDc(const ValueStream& s, uint32_t i) {
  int16_t v;
  std::memcpy(&v, s.base + 2 * i, 2);
  return v;
}
