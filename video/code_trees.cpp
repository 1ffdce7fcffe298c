// The fixed prefix codes as single-lookup tables, built at compile time from
// the code strings, and the reading of a plane's tree descriptions.
#include "video/code_trees.h"

#include <array>
#include <cstring>
#include <utility>

namespace {

// Codes of symbol indices 0..15 per tree, bits in reading order.
constexpr const char* kTreeCodes[kTreeCount][16] = {
    {"0000", "1000", "0100", "1100", "0010", "1010", "0110", "1110", "0001", "1001", "0101", "1101",
     "0011", "1011", "0111", "1111"},
    {"0", "1000", "11000", "10100", "11100", "10010", "11010", "10110", "11110", "11001", "10101",
     "11101", "10011", "11011", "10111", "11111"},
    {"00", "01", "1000", "1001", "10100", "10101", "10110", "10111", "11000", "11001", "11010",
     "11011", "11100", "11101", "11110", "11111"},
    {"00", "010", "011", "1000", "1001", "1010", "10110", "10111", "11000", "11001", "11010", "11011",
     "11100", "11101", "11110", "11111"},
    {"000", "001", "010", "011", "1000", "1001", "1010", "1011", "11000", "11001", "11010", "11011",
     "11100", "11101", "11110", "11111"},
    {"000", "001", "0100", "0101", "0110", "0111", "1000", "1001", "1010", "1011", "1100", "1101",
     "11100", "11101", "11110", "11111"},
    {"00", "0100", "0101", "0110", "0111", "1000", "1001", "1010", "1011", "1100", "11010", "11011",
     "11100", "11101", "11110", "11111"},
    {"0", "100", "101", "11000", "11001", "11010", "110110", "110111", "111000", "111001", "111010",
     "111011", "111100", "111101", "111110", "111111"},
    {"0", "10", "11000", "11001", "110100", "110101", "110110", "110111", "111000", "111001",
     "111010", "111011", "111100", "111101", "111110", "111111"},
    {"0", "100", "1010", "1011", "11000", "11001", "11010", "11011", "111000", "111001", "111010",
     "111011", "111100", "111101", "111110", "111111"},
    {"00", "01", "100", "1010", "1011", "11000", "11001", "11010", "11011", "11100", "111010",
     "111011", "111100", "111101", "111110", "111111"},
    {"0", "1000", "1001", "1010", "1011", "11000", "11001", "11010", "11011", "11100", "111010",
     "111011", "111100", "111101", "111110", "111111"},
    {"00", "01", "10", "11000", "11001", "11010", "110110", "110111", "111000", "111001", "111010",
     "111011", "111100", "111101", "111110", "111111"},
    {"0", "100", "101", "110", "111000", "111001", "111010", "111011", "1111000", "1111001",
     "1111010", "1111011", "1111100", "1111101", "1111110", "1111111"},
    {"0", "100", "101", "110", "11100", "111010", "1110110", "1110111", "1111000", "1111001",
     "1111010", "1111011", "1111100", "1111101", "1111110", "1111111"},
    {"00", "01", "100", "101", "110", "111000", "111001", "111010", "111011", "111100", "1111010",
     "1111011", "1111100", "1111101", "1111110", "1111111"},
};

using TreeTables = std::array<std::array<uint8_t, 1 << kMaxTreeWidth>, kTreeCount>;

// Every index whose low `length` bits spell the code (first bit = bit 0)
// decodes to that symbol, whatever the bits above.
constexpr TreeTables BuildTreeTables() {
  // Entries that no code covers stay 0.
  TreeTables tables{};
  for (int t = 0; t < kTreeCount; ++t) {
    // The width is the tree's longest code length, so each table has 2^width entries.
    unsigned width = kTreeWidth[t];
    for (unsigned s = 0; s < 16; ++s) {
      const char* code = kTreeCodes[t][s];
      unsigned length = 0, prefix = 0;
      // The first character becomes bit 0. For example, "110" gives prefix 0b011 = 3 and length 3.
      for (; code[length] != 0; ++length) prefix |= unsigned(code[length] - '0') << length;
      // Fills every index whose low `length` bits equal the prefix. For example, in tree 7 (width
      // 6), symbol 1 ("100", prefix 1) fills indices 1, 9, ..., 57, each with entry 0x31.
      for (unsigned high = 0; high < (1u << (width - length)); ++high)
        tables[t][prefix | (high << length)] = static_cast<uint8_t>(length << 4 | s);
    }
  }
  return tables;
}

constexpr TreeTables kTreeTables = BuildTreeTables();

// The same codes as code/length pairs for writers.
constexpr std::array<CodeTreeCode, kTreeCount> BuildTreeCodes() {
  std::array<CodeTreeCode, kTreeCount> codes{};
  for (int t = 0; t < kTreeCount; ++t) {
    for (int s = 0; s < 16; ++s) {
      const char* code = kTreeCodes[t][s];
      unsigned length = 0, bits = 0;
      // The same bit order as the tables, so a writer emitting `bits` lowest bit first produces
      // what the tables decode.
      for (; code[length] != 0; ++length) bits |= unsigned(code[length] - '0') << length;
      codes[t].length[s] = static_cast<uint8_t>(length);
      codes[t].bits[s] = static_cast<uint16_t>(bits);
    }
  }
  return codes;
}

constexpr std::array<CodeTreeCode, kTreeCount> kTreeCodePairs = BuildTreeCodes();

// Merges the adjacent runs a[0..n) and a[n..2n) by one bit per choice.
void MergeRuns(BitReader& reader, uint8_t* a, unsigned n) {
  // 16 bytes are enough because ReadTreeMap merges runs of at most 8.
  uint8_t merged[16];
  // A 1 bit takes from the second run and a 0 from the first. Once either run is used up, the rest
  // is copied without reading bits.
  unsigned i = 0, j = n, k = 0;
  while (i < n && j < 2 * n) merged[k++] = reader.ReadBit() ? a[j++] : a[i++];
  while (i < n) merged[k++] = a[i++];
  while (j < 2 * n) merged[k++] = a[j++];
  std::memcpy(a, merged, 2 * n);
}

}  // namespace

// `tree` must be 0..15; it is not masked here.
const uint8_t* CodeTreeTable(int tree) { return kTreeTables[tree].data(); }

// Only the low four bits of `tree` choose the code.
const CodeTreeCode& CodeTreeCodeGet(int tree) { return kTreeCodePairs[tree & 15]; }

// Needs index and map to be set. Each entry keeps its code length and swaps the symbol index for
// map[index]; for example, with map[0] = 5, entry 0x10 becomes 0x15.
void CodeTreeBuild(CodeTree& tree) {
  tree.width = kTreeWidth[tree.index];
  const uint8_t* fixed = kTreeTables[tree.index].data();
  for (unsigned i = 0; i < (1u << tree.width); ++i)
    tree.table[i] = static_cast<uint8_t>((fixed[i] & 0xF0) | tree.map[fixed[i] & 15]);
}

// Index 0 reads no further bits and keeps the identity map.
void ReadTreeMap(BitReader& reader, CodeTree& tree) {
  tree.index = static_cast<uint8_t>(reader.Read(4));
  for (int i = 0; i < 16; ++i) tree.map[i] = static_cast<uint8_t>(i);
  if (tree.index != 0) {
    // A 1 flag bit selects an explicit list; a 0 selects pair swaps followed by merges.
    if (reader.ReadBit()) {
      // Explicit list: n + 1 leading symbols, then the unused ones in order.
      // A repeated symbol is taken once, so the map stays a permutation.
      unsigned n = reader.Read(3) + 1;
      bool used[16] = {};
      unsigned k = 0;
      for (unsigned i = 0; i < n; ++i) {
        unsigned s = reader.Read(4);
        if (!used[s]) {
          used[s] = true;
          tree.map[k++] = static_cast<uint8_t>(s);
        }
      }
      // The symbols not listed follow in ascending order. For example, n = 2 listing 3 and 3 gives
      // 3, 0, 1, 2, 4, ..., 15.
      for (unsigned s = 0; s < 16; ++s)
        if (!used[s]) tree.map[k++] = static_cast<uint8_t>(s);
    } else {
      // levels ranges from 0 to 3. Eight bits swap pairs, then each level merges runs of 2, 4 and
      // then 8, so three levels end with one merge across all 16.
      unsigned levels = reader.Read(2);
      for (unsigned p = 0; p < 16; p += 2)
        if (reader.ReadBit()) std::swap(tree.map[p], tree.map[p + 1]);
      for (unsigned run = 2, level = 0; level < levels; ++level, run *= 2)
        for (unsigned start = 0; start < 16; start += 2 * run) MergeRuns(reader, tree.map + start, run);
    }
  }
  // The table is rebuilt on every call, index 0 included, so it always matches the index and map
  // just read.
  CodeTreeBuild(tree);
}
