// A decoded picture laid out as the movie engine keeps it (luma, then the V
// plane, then the U plane, plus an optional alpha plane), and helpers to
// copy it into guarded destination buffers.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "pixels/pixels.h"

struct TestPicture {
  int width, height, lumaStride, lumaRows;
  std::vector<uint8_t> planes, alpha;
  std::vector<uint8_t> map;
  int mapColumns, blockCount;

  TestPicture(int w, int h, bool withAlpha, uint32_t seed) : width(w), height(h) {
    int chromaStride = ((w + 1) / 2 + 7) & ~7, chromaRows = ((h + 1) / 2 + 7) & ~7;
    lumaStride = 2 * chromaStride;
    lumaRows = 2 * chromaRows;
    planes.resize(static_cast<size_t>(lumaStride) * lumaRows * 3 / 2);
    std::mt19937 rng(seed);
    for (auto& b : planes) b = static_cast<uint8_t>(rng());
    if (withAlpha) {
      alpha.resize(static_cast<size_t>(lumaStride) * lumaRows);
      for (auto& b : alpha) b = static_cast<uint8_t>(rng());
    }
    mapColumns = lumaStride / 16;
    blockCount = mapColumns * lumaRows / 16;
    map.assign(blockCount + 16, 1);
    map[blockCount] = 0;
  }
  uint8_t* luma() { return planes.data(); }
  uint8_t* firstChroma() { return planes.data() + static_cast<size_t>(lumaStride) * lumaRows; }
  uint8_t* secondChroma() { return firstChroma() + static_cast<size_t>(lumaStride / 2) * (lumaRows / 2); }
  uint8_t& y(int c, int r) { return luma()[r * lumaStride + c]; }
  uint8_t& v(int c, int r) { return firstChroma()[(r / 2) * (lumaStride / 2) + c / 2]; }
  uint8_t& u(int c, int r) { return secondChroma()[(r / 2) * (lumaStride / 2) + c / 2]; }
  // Luma within 16 ... 235, where the plain and the SIMD arithmetic agree
  // (they differ only for super-white), so copies whose pixels go through
  // different converters can be compared.
  void limitLuma() {
    for (uint8_t* p = luma(); p < firstChroma(); ++p) *p = static_cast<uint8_t>(16 + *p % 220);
  }
  void fill(uint8_t yv, uint8_t uv, uint8_t vv, uint8_t av = 0) {
    std::fill(luma(), firstChroma(), yv);
    std::fill(firstChroma(), secondChroma(), vv);
    std::fill(secondChroma(), planes.data() + planes.size(), uv);
    std::fill(alpha.begin(), alpha.end(), av);
  }
  PixelSource source(uint32_t openFlags = 0) {
    PixelSource s;
    s.luma = luma();
    s.firstChroma = firstChroma();
    s.secondChroma = secondChroma();
    s.alpha = alpha.empty() ? nullptr : alpha.data();
    s.lumaStride = lumaStride;
    s.lumaRows = lumaRows;
    s.width = width;
    s.height = height;
    s.changeMap = map.data();
    s.mapColumns = mapColumns;
    s.blockCount = blockCount;
    s.openFlags = openFlags;
    return s;
  }
};

// A destination of rows x pitch bytes with guard bytes before and after,
// filled with a sentinel so that untouched bytes can be told apart.
struct GuardedBuffer {
  static constexpr int kGuard = 64;
  static constexpr uint8_t kSentinel = 0xA5;
  std::vector<uint8_t> bytes;
  int pitch, rows, offset;
  GuardedBuffer(int pitchBytes, int rowCount, int misalign = 0)
      : bytes(static_cast<size_t>(pitchBytes) * rowCount + 2 * kGuard + 8, kSentinel),
        pitch(pitchBytes), rows(rowCount), offset(kGuard + misalign) {}
  uint8_t* data() { return bytes.data() + offset; }
  const uint8_t* at(int x, int y, int bpp) const { return bytes.data() + offset + y * pitch + x * bpp; }
  bool guardsIntact() const {
    for (int i = 0; i < offset; ++i)
      if (bytes[i] != kSentinel) return false;
    for (size_t i = offset + static_cast<size_t>(pitch) * rows; i < bytes.size(); ++i)
      if (bytes[i] != kSentinel) return false;
    return true;
  }
};

inline uint32_t Scale(uint32_t mode) { return mode << CopyScaleShift; }
