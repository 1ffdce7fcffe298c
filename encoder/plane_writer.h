// Writes one video plane: the block coder hands it, block row by block row,
// the values each block takes from the nine value streams and the bits the
// block decoders read directly; Finish plans the chunks of every stream so
// that each block finds its values, chooses the code trees and emits the
// plane's bit stream.
#pragma once

#include <cstdint>
#include <vector>

#include "encoder/bit_writer.h"
#include "encoder/code_trees.h"
#include "video/video.h"

struct PlaneWriterOptions {
  bool oldColours = false;         // revisions f, g, h: colours in sign-magnitude form
  MapForm mapForm = MapForm::Best;
  uint32_t maxChunkValues = 0;     // 0: as many as a chunk can hold
};

class PlaneWriter {
 public:
  // A plane decoded as W x H pixels (multiples of 8).
  PlaneWriter(uint32_t W, uint32_t H, const PlaneWriterOptions& options);

  // Starts the next block row; rows must be begun in order, all H / 8 of them.
  void BeginRow();
  // The next value a block of the current row takes from stream s. Colours
  // are given as pixel values (converted here for old revisions).
  void PutValue(StreamId s, int value);
  // The current row's directly read bits, in block order.
  BitWriter& Bits() { return rows_.back().bits; }

  // Emits the whole plane, padded to a 32-bit word.
  void Finish(BitWriter& out);

  // After Finish: the code length of each value 0..15 of a kind or motion
  // stream under the tree chosen for it; false when the stream coded no
  // values through its tree (fills only), so the lengths say nothing.
  bool CodeLengths(StreamId s, uint8_t lengths[16]) const;

  // Length-field width and largest chunk of a stream for this plane.
  uint32_t LengthBits(StreamId s) const { return lengthBits_[s]; }
  uint32_t ChunkCapacity(StreamId s) const { return capacity_[s]; }

 private:
  struct Row {
    std::vector<int16_t> values[kStreamCount];
    BitWriter bits;
  };
  struct Chunk {
    uint32_t row;          // block row at whose start it is read
    uint32_t firstRow, endRow;  // rows whose values it carries
    uint32_t count;
  };
  template <class Sink>
  void EmitChunk(StreamId s, const Chunk& chunk, Sink& sink, int& colourContext) const;
  // lengths: code length of each tree's values, or null for the largest chunks.
  void PlanChunks(const uint8_t (*lengths)[16]);
  static bool FillPays(StreamId s);
  void PlanChunksByCost(StreamId s, const uint8_t (*lengths)[16], uint32_t limit,
                        const std::vector<uint64_t>& remaining);

  uint32_t H_;
  PlaneWriterOptions options_;
  uint32_t lengthBits_[kStreamCount];
  uint32_t capacity_[kStreamCount];
  std::vector<Row> rows_;
  std::vector<Chunk> chunks_[kStreamCount];
  uint8_t codeLengths_[kStreamCount][16] = {};
  bool codedValues_[kStreamCount] = {};
};
