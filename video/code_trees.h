// Internal: the 16 fixed prefix codes, the tree descriptions that choose and
// permute them, and the per-plane combined lookup tables.
#pragma once

#include <cstdint>

#include "video/bit_reader.h"
#include "video/video.h"

inline constexpr int kTreeCount = 16;
inline constexpr int kMaxTreeWidth = 7;

// Lookup width (longest code length) of each fixed tree.
inline constexpr uint8_t kTreeWidth[kTreeCount] = {4, 5, 5, 5, 5, 5, 5, 6, 6, 6, 6, 6, 6, 7, 7, 7};

// The fixed table of tree t: 2^width entries indexed by the next width bits
// (first bit read = bit 0); each entry is code length << 4 | symbol index.
const uint8_t* CodeTreeTable(int tree);

// A tree as a plane uses it: its width and a table of 2^width entries holding
// code length << 4 | map[symbol index], so one lookup delivers the value.
struct CodeTree {
  uint8_t width;
  uint8_t index;
  uint8_t map[16];
  uint8_t table[1 << kMaxTreeWidth];
};

// Reads one tree description into `tree` (index, symbol map, lookup table).
void ReadTreeMap(BitReader& reader, CodeTree& tree);

// Builds tree's combined table from its index and map.
void CodeTreeBuild(CodeTree& tree);
