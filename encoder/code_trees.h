// The choice, per value stream, of one of the 16 fixed prefix codes (from
// video/video.h) and a symbol map that make the stream shortest.
#pragma once

#include <cstdint>

#include "encoder/bit_writer.h"
#include "video/video.h"

// How the symbol map may be described: the shorter of the two forms, or one
// form forced (the forced forms never pick code 0, which has no map).
enum class MapForm { Best, Explicit, Shuffle };

struct TreeChoice {
  int tree = 0;
  uint8_t map[16];       // symbol index -> value
  uint8_t symbolOf[16];  // value -> symbol index
  bool explicitList = false;
};

// Picks the code and symbol map that code values with these frequencies in
// the fewest bits, description included.
TreeChoice TreeChoose(const uint64_t frequency[16], MapForm form);
// Bits of the description of a choice (code index, form and map).
uint32_t TreeDescriptionBits(const TreeChoice& choice);
// Writes the description the decoder reads back into the same map.
void TreeWriteDescription(const TreeChoice& choice, BitWriter& out);
// Writes one value (0..15) with its code.
inline void TreePutValue(const TreeChoice& choice, int value, BitWriter& out) {
  const CodeTreeCode& code = CodeTreeCodeGet(choice.tree);
  int s = choice.symbolOf[value & 15];
  out.Put(code.bits[s], code.length[s]);
}
