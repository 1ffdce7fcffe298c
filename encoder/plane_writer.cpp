#include "encoder/plane_writer.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace {

// Code trees of a plane in the order their descriptions are written.
enum TreeSlot : int {
  kTreeBlockTypes = 0,
  kTreeSubBlockTypes = 1,
  kTreeColourContext = 2,  // 16 of them
  kTreeColours = 18,
  kTreePatterns = 19,
  kTreeMotionX = 20,
  kTreeMotionY = 21,
  kTreeRuns = 22,
  kTreeCount = 23
};

// Stored form of a colour: old revisions keep 128 +- magnitude, which cannot
// express 0 (the block coder never asks for it there).
int ColourStored(int colour, bool oldForm) {
  if (!oldForm) return colour & 255;
  int d = (colour & 255) - 128;
  return d >= 0 ? d : (128 | (-d));
}

// Collects symbol frequencies per tree.
struct CountingSink {
  uint64_t frequency[kTreeCount][16] = {};
  BitWriter bits{true};
  void Put(uint32_t v, unsigned n) { bits.Put(v, n); }
  void Symbol(int tree, int value) { ++frequency[tree][value & 15]; }
};

struct WritingSink {
  BitWriter* out;
  const TreeChoice* trees;
  void Put(uint32_t v, unsigned n) { out->Put(v, n); }
  void Symbol(int tree, int value) { TreePutValue(trees[tree], value, *out); }
};

}  // namespace

PlaneWriter::PlaneWriter(uint32_t W, uint32_t H, const PlaneWriterOptions& options)
    : H_(H), options_(options) {
  for (int s = 0; s < kStreamCount; ++s) {
    uint32_t blocks = s == kStreamSubBlockTypes ? (W / 2) / 8 : W / 8;
    uint32_t full = 512 + kStreamValuesPerBlock[s] * blocks;
    lengthBits_[s] = StreamLengthBits(s, W);
    capacity_[s] = std::min<uint32_t>(full, (1u << lengthBits_[s]) - 1);
  }
  rows_.reserve(H / 8);
}

void PlaneWriter::BeginRow() { rows_.emplace_back(); }

void PlaneWriter::PutValue(StreamId s, int value) {
  if (s == kStreamColours) value = ColourStored(value, options_.oldColours);
  rows_.back().values[s].push_back(int16_t(value));
}

void PlaneWriter::PlanChunks(const uint8_t (*lengths)[16]) {
  const uint32_t rowCount = uint32_t(rows_.size());
  for (int s = 0; s < kStreamCount; ++s) {
    chunks_[s].clear();
    uint32_t limit = capacity_[s];
    if (options_.maxChunkValues) limit = std::min(limit, options_.maxChunkValues);
    // remaining[r]: values that rows r.. still need.
    std::vector<uint64_t> remaining(rowCount + 1, 0);
    for (uint32_t r = rowCount; r-- > 0;) remaining[r] = remaining[r + 1] + rows_[r].values[s].size();
    if (lengths && FillPays(StreamId(s))) {
      PlanChunksByCost(StreamId(s), lengths, limit, remaining);
      continue;
    }
    uint32_t r = 0;
    while (r < rowCount) {
      // The stream is empty at the start of row r: the decoder reads a count.
      if (remaining[r] == 0) {
        chunks_[s].push_back({r, r, r, 0});  // silent for the rest of the plane
        break;
      }
      // A row's values never straddle two chunks (the stream is refilled only
      // at row starts), and a chunk ends with the last row that takes from
      // it: the row after that finds the stream empty and reads a count.
      uint32_t e = r, end = r, total = 0;
      while (e < rowCount) {
        uint32_t need = uint32_t(rows_[e].values[s].size());
        if (total + need > (total == 0 ? capacity_[s] : limit)) break;
        total += need;
        ++e;
        if (need) end = e;
        if (total >= limit) break;
      }
      chunks_[s].push_back({r, r, end, total});
      r = end;
    }
  }
}

bool PlaneWriter::FillPays(StreamId s) {
  return s == kStreamBlockTypes || s == kStreamSubBlockTypes || s == kStreamMotionX || s == kStreamMotionY;
}

// Chunks chosen by their bits: a run of rows whose values are all one value
// is worth a chunk of its own (a fill: a count and a few bits, however many
// blocks), the other rows are best merged into as few chunks as possible.
// Shortest path over row starts; a chunk's bits are estimated row by row
// with the code lengths of a first plan.
void PlaneWriter::PlanChunksByCost(StreamId s, const uint8_t (*lengths)[16], uint32_t limit,
                                   const std::vector<uint64_t>& remaining) {
  // A plane holds far fewer block rows; the bound also shows the compiler
  // that the tables below stay within a 32-bit address space.
  const uint32_t rowCount = uint32_t(std::min<size_t>(rows_.size(), 1u << 24));
  const int tree = s == kStreamBlockTypes ? kTreeBlockTypes
                   : s == kStreamSubBlockTypes ? kTreeSubBlockTypes
                   : s == kStreamMotionX ? kTreeMotionX
                                          : kTreeMotionY;
  const bool motion = s == kStreamMotionX || s == kStreamMotionY;
  const double L = lengthBits_[s];
  // Bits of each row's values coded one by one, and whether the row is one value.
  std::vector<double> prefix(rowCount + 1, 0);
  std::vector<int> single(rowCount, -1000);  // the one value, -1000 when mixed or empty
  for (uint32_t r = 0; r < rowCount; ++r) {
    const std::vector<int16_t>& v = rows_[r].values[s];
    double bits = 0;
    if (motion) {
      for (int m : v) bits += lengths[tree][std::abs(m) & 15] + (m != 0);
    } else {
      // Kinds with repeats: a change costs its code; a run of the same kind
      // costs a repeat code per 4 to 32 (counted as one per 8, about).
      int last = 0;
      size_t i = 0;
      while (i < v.size()) {
        size_t run = 1;
        while (i + run < v.size() && v[i + run] == v[i]) ++run;
        const size_t more = v[i] == last ? run : run - 1;
        if (v[i] != last) bits += lengths[tree][v[i] & 15];
        bits += double(more / 4) * lengths[tree][12] * 0.5 + double(more % 4) * lengths[tree][v[i] & 15];
        last = v[i];
        i += run;
      }
    }
    prefix[r + 1] = prefix[r] + bits;
    if (!v.empty() && std::all_of(v.begin(), v.end(), [&](int x) { return x == v[0]; })) single[r] = v[0];
  }
  std::vector<double> best(rowCount + 1, 0);
  std::vector<uint32_t> next(rowCount + 1, rowCount);
  std::vector<uint32_t> count(rowCount + 1, 0);
  for (uint32_t r = rowCount; r-- > 0;) {
    if (remaining[r] == 0) {
      best[r] = L;
      next[r] = rowCount;
      count[r] = 0;
      continue;
    }
    best[r] = 1e300;
    uint32_t total = 0;
    for (uint32_t e = r; e < rowCount; ++e) {
      const uint32_t need = uint32_t(rows_[e].values[s].size());
      if (need == 0) continue;
      if (total + need > (total == 0 ? capacity_[s] : limit)) break;
      total += need;
      const double c = L + 1 + prefix[e + 1] - prefix[r] + best[e + 1];
      if (c < best[r]) {
        best[r] = c;
        next[r] = e + 1;
        count[r] = total;
      }
      if (total >= limit) break;
    }
    // The longest run of rows of one value starting here.
    total = 0;
    int value = -1000;
    uint32_t end = r;
    for (uint32_t e = r; e < rowCount; ++e) {
      const uint32_t need = uint32_t(rows_[e].values[s].size());
      if (need == 0) continue;
      if (single[e] == -1000 || (value != -1000 && single[e] != value) || total + need > limit) break;
      value = single[e];
      total += need;
      end = e + 1;
    }
    if (end > r) {
      uint32_t fillTotal = 0;
      for (uint32_t e = r; e < end; ++e) fillTotal += uint32_t(rows_[e].values[s].size());
      const double c = L + 5 + (motion && value != 0) + best[end];
      if (c < best[r]) {
        best[r] = c;
        next[r] = end;
        count[r] = fillTotal;
      }
    }
  }
  for (uint32_t r = 0; r < rowCount;) {
    chunks_[s].push_back({r, r, remaining[r] == 0 ? r : next[r], count[r]});
    if (remaining[r] == 0) break;
    r = next[r];
  }
}

bool PlaneWriter::CodeLengths(StreamId s, uint8_t lengths[16]) const {
  for (int v = 0; v < 16; ++v) lengths[v] = codeLengths_[s][v];
  return codedValues_[s];
}

template <class Sink>
void PlaneWriter::EmitChunk(StreamId s, const Chunk& chunk, Sink& sink, int& colourContext) const {
  sink.Put(chunk.count, lengthBits_[s]);
  if (chunk.count == 0) return;
  std::vector<int> v;
  v.reserve(chunk.count);
  for (uint32_t r = chunk.firstRow; r < chunk.endRow; ++r)
    for (int16_t x : rows_[r].values[s]) v.push_back(x);
  const bool allEqual = std::all_of(v.begin(), v.end(), [&](int x) { return x == v[0]; });
  auto putColour = [&](int c) {
    int h = (c >> 4) & 15, l = c & 15;
    sink.Symbol(kTreeColourContext + colourContext, h);
    sink.Symbol(kTreeColours, l);
    colourContext = h;
  };
  switch (s) {
    case kStreamBlockTypes:
    case kStreamSubBlockTypes: {
      const int tree = s == kStreamBlockTypes ? kTreeBlockTypes : kTreeSubBlockTypes;
      sink.Put(allEqual ? 1 : 0, 1);
      if (allEqual) {
        sink.Put(uint32_t(v[0]), 4);
        break;
      }
      int last = 0;
      size_t i = 0;
      while (i < v.size()) {
        if (v[i] != last) {
          sink.Symbol(tree, v[i]);
          last = v[i++];
          continue;
        }
        size_t run = 0;
        while (i + run < v.size() && v[i + run] == last) ++run;
        // Repeat codes 12..15 stand for 4, 8, 12 and 32 more of the last kind.
        static const int kRepeat[4] = {32, 12, 8, 4};
        static const int kRepeatSymbol[4] = {15, 14, 13, 12};
        for (int k = 0; k < 4; ++k) {
          while (run >= size_t(kRepeat[k])) {
            sink.Symbol(tree, kRepeatSymbol[k]);
            run -= size_t(kRepeat[k]);
            i += size_t(kRepeat[k]);
          }
        }
        for (; run > 0; --run, ++i) sink.Symbol(tree, last);
      }
      break;
    }
    case kStreamColours:
      sink.Put(allEqual ? 1 : 0, 1);
      if (allEqual) {
        putColour(v[0]);
      } else {
        for (int c : v) putColour(c);
      }
      break;
    case kStreamPatterns:
      for (int p : v) {
        sink.Symbol(kTreePatterns, p & 15);
        sink.Symbol(kTreePatterns, (p >> 4) & 15);
      }
      break;
    case kStreamMotionX:
    case kStreamMotionY: {
      const int tree = s == kStreamMotionX ? kTreeMotionX : kTreeMotionY;
      sink.Put(allEqual ? 1 : 0, 1);
      if (allEqual) {
        sink.Put(uint32_t(std::abs(v[0])), 4);
        if (v[0] != 0) sink.Put(v[0] < 0 ? 1 : 0, 1);
        break;
      }
      for (int m : v) {
        sink.Symbol(tree, std::abs(m));
        if (m != 0) sink.Put(m < 0 ? 1 : 0, 1);
      }
      break;
    }
    case kStreamDcIntra:
    case kStreamDcInter: {
      if (s == kStreamDcIntra) {
        sink.Put(uint32_t(v[0]), 11);
      } else {
        sink.Put(uint32_t(std::abs(v[0])), 10);
        if (v[0] != 0) sink.Put(v[0] < 0 ? 1 : 0, 1);
      }
      for (size_t g = 1; g < v.size(); g += 8) {
        size_t end = std::min(v.size(), g + 8);
        uint32_t width = 0;
        for (size_t i = g; i < end; ++i) width = std::max(width, BitLength(uint32_t(std::abs(v[i] - v[i - 1]))));
        sink.Put(width, 4);
        if (width == 0) continue;
        for (size_t i = g; i < end; ++i) {
          int d = v[i] - v[i - 1];
          sink.Put(uint32_t(std::abs(d)), width);
          if (d != 0) sink.Put(d < 0 ? 1 : 0, 1);
        }
      }
      break;
    }
    case kStreamRuns:
      sink.Put(allEqual ? 1 : 0, 1);
      if (allEqual) {
        sink.Put(uint32_t(v[0]), 4);
      } else {
        for (int r : v) sink.Symbol(kTreeRuns, r);
      }
      break;
    default:
      break;
  }
}

void PlaneWriter::Finish(BitWriter& out) {
  while (rows_.size() < H_ / 8) BeginRow();
  // Symbol statistics, in the order the chunks are written, so the colour
  // contexts follow the decoder's.
  auto count = [&](CountingSink& counting) {
    int context = 0;
    for (uint32_t r = 0; r < rows_.size(); ++r)
      for (int s = 0; s < kStreamCount; ++s)
        for (const Chunk& c : chunks_[s])
          if (c.row == r) EmitChunk(StreamId(s), c, counting, context);
  };
  // A first plan of the largest chunks gives code lengths; with them the
  // chunks are planned again by their bits, and the trees chosen for that plan.
  PlanChunks(nullptr);
  {
    CountingSink first;
    count(first);
    uint8_t lengths[kTreeCount][16];
    for (int t = 0; t < kTreeCount; ++t) {
      const TreeChoice choice = TreeChoose(first.frequency[t], options_.mapForm);
      const CodeTreeCode& code = CodeTreeCodeGet(choice.tree);
      for (int v = 0; v < 16; ++v) lengths[t][v] = code.length[choice.symbolOf[v]];
    }
    PlanChunks(lengths);
  }
  CountingSink counting;
  count(counting);
  int context = 0;

  TreeChoice trees[kTreeCount];
  for (int t = 0; t < kTreeCount; ++t) {
    trees[t] = TreeChoose(counting.frequency[t], options_.mapForm);
    TreeWriteDescription(trees[t], out);
  }
  for (const auto& [s, t] : {std::pair{kStreamBlockTypes, kTreeBlockTypes}, std::pair{kStreamSubBlockTypes, kTreeSubBlockTypes},
                             std::pair{kStreamMotionX, kTreeMotionX}, std::pair{kStreamMotionY, kTreeMotionY}}) {
    const CodeTreeCode& code = CodeTreeCodeGet(trees[t].tree);
    uint64_t n = 0;
    for (int v = 0; v < 16; ++v) {
      codeLengths_[s][v] = code.length[trees[t].symbolOf[v]];
      n += counting.frequency[t][v];
    }
    codedValues_[s] = n > 0;
  }

  WritingSink writing{&out, trees};
  context = 0;
  std::vector<size_t> next(kStreamCount, 0);
  for (uint32_t r = 0; r < rows_.size(); ++r) {
    for (int s = 0; s < kStreamCount; ++s) {
      if (next[s] < chunks_[s].size() && chunks_[s][next[s]].row == r)
        EmitChunk(StreamId(s), chunks_[s][next[s]++], writing, context);
    }
    out.Append(rows_[r].bits);
  }
  uint32_t pad = uint32_t((32 - out.BitCount() % 32) % 32);
  out.Put(0, pad);
}
