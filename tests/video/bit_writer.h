// Test helpers: a bit writer in the decoder's bit order and a builder of
// plane bitstreams with all trees at index 0 (every symbol a 4-bit field)
// unless a test says otherwise.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "video/code_trees.h"
#include "video/value_streams.h"

class BitWriter {
 public:
  // Appends the low n bits of v, lowest first.
  void Put(uint32_t v, unsigned n) {
    for (unsigned i = 0; i < n; ++i) PutBit((v >> i) & 1);
  }
  void PutBit(uint32_t b) {
    if (count_ % 8 == 0) bytes_.push_back(0);
    bytes_.back() |= static_cast<uint8_t>((b & 1) << (count_ % 8));
    ++count_;
  }
  // Appends a code in reading order, e.g. "11000".
  void PutCode(const char* code) {
    for (; *code; ++code) PutBit(*code == '1');
  }
  // Appends the code of symbol index s of fixed tree t, taken from the
  // decoder's own table (tests of the table itself use PutCode).
  void PutSymbol(int tree, unsigned s) {
    const uint8_t* table = CodeTreeTable(tree);
    for (unsigned i = 0; i < (1u << kTreeWidth[tree]); ++i) {
      if ((table[i] & 15) == s) {
        Put(i, table[i] >> 4);
        return;
      }
    }
  }
  void PutSigned(int v, unsigned magnitudeBits) {  // magnitude, then a sign bit when non-zero
    Put(static_cast<uint32_t>(v < 0 ? -v : v), magnitudeBits);
    if (v != 0) PutBit(v < 0);
  }
  // Pads to a 32-bit boundary.
  void AlignWord() {
    while (count_ % 32 != 0) PutBit(0);
  }
  // Appends everything another writer holds.
  void Append(const BitWriter& other) {
    for (size_t i = 0; i < other.count_; ++i) PutBit((other.bytes_[i / 8] >> (i % 8)) & 1);
  }
  size_t bitCount() const { return count_; }
  std::vector<uint8_t> bytes() const { return bytes_; }
  // The bytes padded to whole words.
  std::vector<uint8_t> words() const {
    std::vector<uint8_t> b = bytes_;
    while (b.size() % 4) b.push_back(0);
    return b;
  }

 private:
  std::vector<uint8_t> bytes_;
  size_t count_ = 0;
};

// The values of one chunk per stream; an empty list writes a zero count
// (the stream is finished for the plane).
struct StreamChunks {
  std::vector<uint8_t> kinds, subKinds, colours, patterns;
  std::vector<int> motionX, motionY, dcIntra, dcInter;
  std::vector<uint8_t> runs;
};

// Writes the 23 tree descriptions, all index 0 (identity, 4-bit codes).
inline void WriteIdentityTrees(BitWriter& w) {
  for (int i = 0; i < 23; ++i) w.Put(0, 4);
}

// Writes one chunk of every stream in the refill order, each in its
// value-by-value form, for a plane of decoded width width8. With `spare`,
// every non-empty chunk gets one value more than the blocks take, so that no
// stream runs empty and none is refilled in a later block row.
inline void WriteChunks(BitWriter& w, StreamChunks c, uint32_t width8, bool spare = true) {
  if (spare) {
    for (auto* v : {&c.kinds, &c.subKinds, &c.colours, &c.patterns, &c.runs})
      if (!v->empty()) v->push_back(0);
    for (auto* v : {&c.motionX, &c.motionY, &c.dcIntra, &c.dcInter})
      if (!v->empty()) v->push_back(v->back());
  }
  auto count = [&](int id, size_t n) { w.Put(static_cast<uint32_t>(n), StreamLengthBits(id, width8)); };
  auto symbols = [&](int id, const std::vector<uint8_t>& v) {
    count(id, v.size());
    if (v.empty()) return;
    w.PutBit(0);  // no fill
    for (uint8_t s : v) w.Put(s, 4);
  };
  symbols(kStreamBlockTypes, c.kinds);
  symbols(kStreamSubBlockTypes, c.subKinds);
  count(kStreamColours, c.colours.size());
  if (!c.colours.empty()) {
    w.PutBit(0);
    for (uint8_t v : c.colours) {
      w.Put(v >> 4, 4);  // high nibble through the identity context tree
      w.Put(v & 15, 4);
    }
  }
  count(kStreamPatterns, c.patterns.size());
  for (uint8_t v : c.patterns) {
    w.Put(v & 15, 4);
    w.Put(v >> 4, 4);
  }
  for (const std::vector<int>* m : {&c.motionX, &c.motionY}) {
    count(m == &c.motionX ? kStreamMotionX : kStreamMotionY, m->size());
    if (m->empty()) continue;
    w.PutBit(0);
    for (int v : *m) w.PutSigned(v, 4);
  }
  for (int id : {kStreamDcIntra, kStreamDcInter}) {
    const std::vector<int>& d = id == kStreamDcIntra ? c.dcIntra : c.dcInter;
    count(id, d.size());
    if (d.empty()) continue;
    if (id == kStreamDcIntra)
      w.Put(static_cast<uint32_t>(d[0]), 11);
    else
      w.PutSigned(d[0], 10);
    // Groups of eight deltas at full 15-bit width.
    for (size_t i = 1; i < d.size(); ++i) {
      if ((i - 1) % 8 == 0) w.Put(15, 4);
      w.PutSigned(d[i] - d[i - 1], 15);
    }
  }
  symbols(kStreamRuns, c.runs);
}
