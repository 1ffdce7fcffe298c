#include "encoder/code_trees.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

// Bits of the shuffle form for `map`, or -1 when no merge depth yields it.
// Simulates the decoder's pair swaps and merges, steering each choice by the
// position every value must reach. A description of depth d is the one of
// depth d - 1 followed by one more level of merges, so one walk tries every
// depth in turn and stops at the first that gives the map.
int ShuffleBits(const uint8_t map[16], BitWriter* out) {
  int target[16];
  for (int s = 0; s < 16; ++s) target[map[s]] = s;
  uint8_t list[16];
  for (int i = 0; i < 16; ++i) list[i] = uint8_t(i);
  BitWriter bits(/*countOnly=*/out == nullptr);
  for (int k = 0; k < 16; k += 2) {
    bool swap = target[list[k]] > target[list[k + 1]];
    bits.PutBit(swap);
    if (swap) std::swap(list[k], list[k + 1]);
  }
  for (int depth = 0;; ++depth) {
    if (depth > 0) {
      const int run = 1 << depth;
      uint8_t merged[16];
      for (int start = 0; start < 16; start += 2 * run) {
        int a = start, b = start + run, o = start;
        const int aEnd = start + run, bEnd = start + 2 * run;
        while (a < aEnd && b < bEnd) {
          bool takeB = target[list[b]] < target[list[a]];
          bits.PutBit(takeB);
          merged[o++] = takeB ? list[b++] : list[a++];
        }
        while (a < aEnd) merged[o++] = list[a++];
        while (b < bEnd) merged[o++] = list[b++];
      }
      std::memcpy(list, merged, 16);
    }
    if (std::memcmp(list, map, 16) == 0) {
      if (out) {
        out->Put(uint32_t(depth), 2);
        out->Append(bits);
      }
      return 2 + int(bits.BitCount());
    }
    if (depth == 3) return -1;
  }
}

// Entries of the explicit list (1..8) for `map`, or -1 when longer than 8.
// The list is the shortest prefix after which the rest is the missing values
// ascending; as the map holds every value once, that rest is simply the
// longest ascending tail.
int ExplicitLength(const uint8_t map[16]) {
  int prefix = 15;
  while (prefix > 0 && map[prefix - 1] < map[prefix]) --prefix;
  const int n = std::max(prefix, 1);
  return n <= 8 ? n : -1;
}

// The shortest map description: an explicit list of one entry.
constexpr uint64_t kShortestMapBits = 1 + 3 + 4;

struct MapCost {
  int bits;  // after the 4-bit code index
  bool explicitList;
};

MapCost MapDescriptionCost(const uint8_t map[16], MapForm form) {
  int e = ExplicitLength(map);
  int explicitBits = e < 0 ? -1 : 1 + 3 + 4 * e;
  int shuffle = ShuffleBits(map, nullptr);
  int shuffleBits = shuffle < 0 ? -1 : 1 + shuffle;
  if (form == MapForm::Explicit && explicitBits >= 0) return {explicitBits, true};
  if (form == MapForm::Shuffle && shuffleBits >= 0) return {shuffleBits, false};
  if (explicitBits >= 0 && (shuffleBits < 0 || explicitBits <= shuffleBits)) return {explicitBits, true};
  return {shuffleBits, false};
}

// Each code's symbols by code length, shortest first (ascending symbols
// within a length): the order in which values are handed out by frequency.
struct SymbolOrder {
  int symbols[16];
};
const SymbolOrder& SymbolOrderOf(int tree) {
  static const auto orders = [] {
    std::array<SymbolOrder, 16> o{};
    for (int t = 0; t < 16; ++t) {
      const CodeTreeCode& code = CodeTreeCodeGet(t);
      int* symbols = o[size_t(t)].symbols;
      for (int i = 0; i < 16; ++i) symbols[i] = i;
      std::stable_sort(symbols, symbols + 16, [&](int a, int b) { return code.length[a] < code.length[b]; });
    }
    return o;
  }();
  return orders[size_t(tree)];
}

}  // namespace

TreeChoice TreeChoose(const uint64_t frequency[16], MapForm form) {
  // Values by falling frequency (ties by value, so equal inputs give equal maps).
  // An insertion sort: stable, and no scratch memory for 16 entries.
  int byFrequency[16];
  for (int i = 0; i < 16; ++i) {
    int j = i;
    for (; j > 0 && frequency[byFrequency[j - 1]] < frequency[i]; --j) byFrequency[j] = byFrequency[j - 1];
    byFrequency[j] = i;
  }
  uint64_t total = 0;
  for (int i = 0; i < 16; ++i) total += frequency[i];

  TreeChoice best;
  if (total == 0 && form == MapForm::Best) {
    // Nothing to code: code 0 needs no map, and every other code does.
    for (int i = 0; i < 16; ++i) best.map[i] = best.symbolOf[i] = uint8_t(i);
    return best;
  }
  uint64_t bestBits = ~uint64_t(0);
  for (int t = 0; t < 16; ++t) {
    if (t == 0 && form != MapForm::Best) continue;
    const CodeTreeCode& code = CodeTreeCodeGet(t);
    TreeChoice c;
    c.tree = t;
    // Shortest codes to the most frequent values (the bits do not depend on
    // the order of values within one code length).
    const int* symbols = SymbolOrderOf(t).symbols;
    if (t == 0) {
      for (int i = 0; i < 16; ++i) c.map[i] = uint8_t(i);
    } else {
      for (int k = 0; k < 16; ++k) c.map[symbols[k]] = uint8_t(byFrequency[k]);
    }
    uint64_t bits = 4;
    for (int s = 0; s < 16; ++s) bits += frequency[c.map[s]] * code.length[s];
    if (t != 0 && bits + kShortestMapBits >= bestBits) continue;  // cannot win, whatever its map costs
    if (t != 0) {
      // Inside one code length the values go in ascending order, which keeps
      // the map description short.
      for (int k = 0; k < 16;) {
        int e = k;
        while (e < 16 && code.length[symbols[e]] == code.length[symbols[k]]) ++e;
        // Insertion sort of the class's values (at most 16).
        for (int i = k + 1; i < e; ++i)
          for (int j = i; j > k && c.map[symbols[j - 1]] > c.map[symbols[j]]; --j)
            std::swap(c.map[symbols[j - 1]], c.map[symbols[j]]);
        k = e;
      }
      MapCost m = MapDescriptionCost(c.map, form);
      bits += uint64_t(m.bits);
      c.explicitList = m.explicitList;
    }
    for (int s = 0; s < 16; ++s) c.symbolOf[c.map[s]] = uint8_t(s);
    if (bits < bestBits || (bits == bestBits && total == 0 && t == 0)) {
      bestBits = bits;
      best = c;
    }
  }
  return best;
}

uint32_t TreeDescriptionBits(const TreeChoice& choice) {
  if (choice.tree == 0) return 4;
  BitWriter counter(true);
  TreeWriteDescription(choice, counter);
  return uint32_t(counter.BitCount());
}

void TreeWriteDescription(const TreeChoice& choice, BitWriter& out) {
  out.Put(uint32_t(choice.tree), 4);
  if (choice.tree == 0) return;
  out.PutBit(choice.explicitList);
  if (choice.explicitList) {
    int n = ExplicitLength(choice.map);
    out.Put(uint32_t(n - 1), 3);
    for (int i = 0; i < n; ++i) out.Put(choice.map[i], 4);
  } else {
    ShuffleBits(choice.map, &out);
  }
}
