// Test and benchmark helper: builds valid planes and frames from a plan of
// blocks, writing each stream in chunks that end on block-row boundaries
// and the coefficient bit planes with the same pending-list walk the
// decoder does.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "tests/video/bit_writer.h"
#include "video/coefficients.h"

// Writes the bit planes of coefficients 1..63 (raster order) for
// ReadCoefficients. Every entry's bit says whether a coefficient it covers
// reaches the pass's magnitude bit.
inline void WriteCoefficients(BitWriter& w, const int16_t coef[64]) {
  int value[64];  // by list index
  unsigned top = 0;
  for (int k = 0; k < 64; ++k) {
    value[k] = k == 0 ? 0 : coef[kCoefficientOrder[k]];
    unsigned m = static_cast<unsigned>(std::abs(value[k]));
    while (m >> top) ++top;
  }
  w.Put(top, 4);
  std::vector<std::pair<int, int>> list = {{4, 0}, {24, 0}, {44, 0}, {1, 3}, {2, 3}, {3, 3}};
  auto reaches = [&](int first, int count, unsigned b) {
    for (int j = first; j < first + count; ++j)
      if (static_cast<unsigned>(std::abs(value[j])) >= (1u << b)) return true;
    return false;
  };
  auto code = [&](int j, unsigned b) {
    unsigned m = static_cast<unsigned>(std::abs(value[j]));
    if (b) w.Put(m & ((1u << b) - 1), b);
    w.PutBit(value[j] < 0);
  };
  for (unsigned b = top; b-- > 0;) {
    std::vector<std::pair<int, int>> front;
    for (size_t k = 0; k < list.size(); ++k) {
      for (;;) {
        auto [i, kind] = list[k];
        if (kind < 0) break;
        bool one = kind == 1 ? reaches(i, 16, b) : kind == 3 ? reaches(i, 1, b) : reaches(i, 4, b);
        w.PutBit(one);
        if (!one) break;
        if (kind == 1) {
          list[k] = {i, 2};
          list.push_back({i + 4, 2});
          list.push_back({i + 8, 2});
          list.push_back({i + 12, 2});
          continue;
        }
        if (kind == 3) {
          code(i, b);
          list[k] = {0, -1};
          break;
        }
        list[k] = kind == 0 ? std::pair<int, int>{i + 4, 1} : std::pair<int, int>{0, -1};
        for (int j = i; j < i + 4; ++j) {
          bool defer = static_cast<unsigned>(std::abs(value[j])) < (1u << b);
          w.PutBit(defer);
          if (defer)
            front.push_back({j, 3});
          else
            code(j, b);
        }
        if (kind == 0) continue;
        break;
      }
    }
    // Later front insertions go before earlier ones.
    list.insert(list.begin(), front.rbegin(), front.rend());
  }
}

// One plane as rows of per-stream values and per-row block bits.
struct PlanePlan {
  uint32_t width = 0, height = 0;
  std::vector<std::array<std::vector<int>, kStreamCount>> rowValues;
  std::vector<BitWriter> rowBits;
  explicit PlanePlan(uint32_t w = 0, uint32_t h = 0) : width(w), height(h), rowValues(h / 8), rowBits(h / 8) {}

  // Serialises: identity trees, then per row the refills the decoder will
  // ask for (chunks spanning whole rows, as long as they fit) and the row's
  // block bits.
  std::vector<uint8_t> Build() const {
    BitWriter w;
    WriteIdentityTrees(w);
    size_t rows = rowValues.size();
    std::array<size_t, kStreamCount> coveredTo{};  // first row not yet in a chunk
    std::array<bool, kStreamCount> finished{};
    for (size_t r = 0; r < rows; ++r) {
      for (int s = 0; s < kStreamCount; ++s) {
        if (finished[s] || coveredTo[s] > r) continue;
        std::vector<int> chunk;
        size_t end = r;
        // The count field cannot always express the full capacity.
        uint32_t capacity = std::min(StreamCapacityFor(s, width), (1u << StreamLengthBits(s, width)) - 1);
        while (end < rows && chunk.size() + rowValues[end][s].size() <= capacity) {
          chunk.insert(chunk.end(), rowValues[end][s].begin(), rowValues[end][s].end());
          ++end;
        }
        // A chunk must not end before a row that still takes nothing: carry
        // on to the next row that takes values, so the chunk ends where one does.
        while (!chunk.empty() && end > r + 1 && rowValues[end - 1][s].empty()) --end;
        if (chunk.empty()) {
          bool later = false;
          for (size_t k = r; k < rows; ++k) later |= !rowValues[k][s].empty();
          if (!later) {
            w.Put(0, StreamLengthBits(s, width));
            finished[s] = true;
            continue;
          }
        }
        WriteChunk(w, s, chunk);
        coveredTo[s] = end;
      }
      w.Append(rowBits[r]);
    }
    return w.words();
  }

  void WriteChunk(BitWriter& w, int s, const std::vector<int>& v) const {
    w.Put(static_cast<uint32_t>(v.size()), StreamLengthBits(s, width));
    if (v.empty()) return;
    switch (s) {
      case kStreamColours:
        w.PutBit(0);
        for (int c : v) {
          w.Put(static_cast<uint32_t>(c) >> 4, 4);
          w.Put(static_cast<uint32_t>(c) & 15, 4);
        }
        break;
      case kStreamPatterns:
        for (int c : v) {
          w.Put(static_cast<uint32_t>(c) & 15, 4);
          w.Put(static_cast<uint32_t>(c) >> 4, 4);
        }
        break;
      case kStreamMotionX:
      case kStreamMotionY:
        w.PutBit(0);
        for (int m : v) w.PutSigned(m, 4);
        break;
      case kStreamDcIntra:
      case kStreamDcInter:
        if (s == kStreamDcIntra)
          w.Put(static_cast<uint32_t>(v[0]), 11);
        else
          w.PutSigned(v[0], 10);
        for (size_t i = 1; i < v.size(); ++i) {
          if ((i - 1) % 8 == 0) w.Put(15, 4);
          w.PutSigned(v[i] - v[i - 1], 15);
        }
        break;
      default:  // kinds and runs: value by value
        w.PutBit(0);
        for (int k : v) w.Put(static_cast<uint32_t>(k), 4);
        break;
    }
  }
};

// Share of each block kind in a generated plane, in percent.
struct BlockMix {
  int copy = 40, moved = 18, inter = 16, intra = 8, residual = 4, solid = 4, doubled = 5, twoColour = 3,
      runs = 1, literal = 1;
  int acPercent = 100;  // transform blocks that carry AC coefficients; the others are DC only
};

// A plane of random but valid blocks: motion sources inside the buffer,
// doubled areas inside the plane, chunks within capacity.
inline PlanePlan RandomPlane(uint32_t width, uint32_t height, uint32_t stride, uint32_t rows, std::mt19937& rng,
                             const BlockMix& mix = {}) {
  PlanePlan plan(width, height);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
  auto motion = [&](uint32_t x, uint32_t y, std::array<std::vector<int>, kStreamCount>& v) {
    int dx = pick(31) - 15, dy = pick(31) - 15;
    dx = std::max(dx, -static_cast<int>(x));
    dx = std::min(dx, static_cast<int>(stride - 8 - x));
    dy = std::max(dy, -static_cast<int>(y));
    dy = std::min(dy, static_cast<int>(rows - 8 - y));
    v[kStreamMotionX].push_back(dx);
    v[kStreamMotionY].push_back(dy);
  };
  auto coefficients = [&](BitWriter& w, int count, int spread) {
    int16_t coef[64] = {};
    if (mix.acPercent < 100 && pick(100) >= mix.acPercent) count = 0;
    for (int i = 0; i < count; ++i) {
      int row = pick(spread), col = pick(spread);
      if (row + col == 0) col = 1;
      coef[row * 8 + col] = static_cast<int16_t>(pick(41) - 20);
    }
    WriteCoefficients(w, coef);
    w.Put(static_cast<uint32_t>(pick(6)), 4);
  };
  auto runs = [&](BitWriter& w, std::array<std::vector<int>, kStreamCount>& v) {
    w.Put(static_cast<uint32_t>(pick(16)), 4);
    int i = 0;
    while (i < 63) {
      int run = std::min(1 + pick(16), 64 - i);
      bool single = pick(3) != 0;
      w.PutBit(single);
      v[kStreamRuns].push_back(run - 1);
      for (int k = 0; k < (single ? 1 : run); ++k) v[kStreamColours].push_back(pick(256));
      i += run;
    }
    if (i == 63) v[kStreamColours].push_back(pick(256));
  };
  auto twoColour = [&](std::array<std::vector<int>, kStreamCount>& v) {
    v[kStreamColours].push_back(pick(256));
    v[kStreamColours].push_back(pick(256));
    for (int r = 0; r < 8; ++r) v[kStreamPatterns].push_back(pick(256));
  };
  std::vector<bool> doubledAbove(width / 8 + 1, false);
  const int total = mix.copy + mix.moved + mix.inter + mix.intra + mix.residual + mix.solid + mix.doubled +
                    mix.twoColour + mix.runs + mix.literal;
  for (uint32_t y = 0; y < height; y += 8) {
    auto& v = plan.rowValues[y / 8];
    BitWriter& w = plan.rowBits[y / 8];
    bool upper = (y & 8) == 0;
    if (upper) std::fill(doubledAbove.begin(), doubledAbove.end(), false);
    for (uint32_t x = 0; x < width;) {
      if (!upper && doubledAbove[x / 8]) {  // the lower half of a doubled pair
        v[kStreamBlockTypes].push_back(1);
        x += 16;
        continue;
      }
      int r = pick(total);
      int kind = 0;
      for (int k : {mix.copy, mix.doubled, mix.moved, mix.runs, mix.residual, mix.intra, mix.solid, mix.inter,
                    mix.twoColour, mix.literal}) {
        if (r < k) break;
        r -= k;
        ++kind;
      }
      if (kind == 1 && !(upper && x + 16 <= width && y + 16 <= height)) kind = 6;
      if (kind == 1 && x + 8 < width && doubledAbove[x / 8 + 1]) kind = 6;
      v[kStreamBlockTypes].push_back(kind);
      switch (kind) {
        case 1: {
          int sub = std::array<int, 5>{3, 5, 6, 8, 9}[pick(5)];
          v[kStreamSubBlockTypes].push_back(sub);
          if (sub == 3) runs(w, v);
          if (sub == 5) {
            v[kStreamDcIntra].push_back(900 + pick(300));
            coefficients(w, 3, 3);
          }
          if (sub == 6) v[kStreamColours].push_back(pick(256));
          if (sub == 8) twoColour(v);
          if (sub == 9)
            for (int k = 0; k < 64; ++k) v[kStreamColours].push_back(pick(256));
          doubledAbove[x / 8] = doubledAbove[x / 8 + 1] = true;
          x += 16;
          continue;
        }
        case 2: motion(x, y, v); break;
        case 3: runs(w, v); break;
        case 4:
          motion(x, y, v);
          w.Put(0, 7);
          w.Put(0, 3);
          w.Put(0b001000, 6);  // 4, 24, 44 not now; (0,2) codes 0 as +1
          break;
        case 5:
          v[kStreamDcIntra].push_back(600 + pick(900));
          coefficients(w, 6, 5);
          break;
        case 6: v[kStreamColours].push_back(pick(256)); break;
        case 7:
          motion(x, y, v);
          v[kStreamDcInter].push_back(pick(61) - 30);
          coefficients(w, 3, 4);
          break;
        case 8: twoColour(v); break;
        case 9:
          for (int k = 0; k < 64; ++k) v[kStreamColours].push_back(pick(256));
          break;
        default: break;
      }
      x += 8;
    }
  }
  return plan;
}

inline void PutWord(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A frame's video part from its planes (alpha may be empty): alpha size
// word and plane, luma size word (newest revision) and luma, two chroma
// planes.
inline std::vector<uint8_t> BuildFrame(const std::vector<uint8_t>& alpha, const std::vector<uint8_t>& luma,
                                       const std::vector<uint8_t>& chroma1, const std::vector<uint8_t>& chroma2,
                                       bool withAlpha, bool oldLayout) {
  std::vector<uint8_t> out;
  if (withAlpha) {
    PutWord(out, static_cast<uint32_t>(4 + alpha.size()));
    out.insert(out.end(), alpha.begin(), alpha.end());
  }
  if (!oldLayout) PutWord(out, static_cast<uint32_t>(4 + luma.size()));
  out.insert(out.end(), luma.begin(), luma.end());
  out.insert(out.end(), chroma1.begin(), chroma1.end());
  out.insert(out.end(), chroma2.begin(), chroma2.end());
  return out;
}
