// Test helper: one plane with a known previous picture, decoded with
// DecodePlane from a hand-built bitstream.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "tests/fixtures/value_stream_scratch.h"
#include "tests/video/bit_writer.h"
#include "video/decode_plane.h"
#include "video/video.h"

struct PlaneHarness {
  uint32_t width, height, stride, rows;
  std::vector<uint8_t> prev, cur, map;
  std::unique_ptr<ValueStreamScratch> scratch;
  std::vector<uint8_t> data;
  PlaneResult result{};

  // A luma-like plane (map cells of 16x16) unless chroma is set.
  PlaneHarness(uint32_t w, uint32_t h, bool chroma = false)
      : width(w), height(h), stride((w + 15) & ~15u), rows((h + 15) & ~15u), chroma_(chroma) {
    prev.resize(size_t{stride} * rows);
    for (uint32_t y = 0; y < rows; ++y)
      for (uint32_t x = 0; x < stride; ++x) prev[y * stride + x] = Previous(x, y);
    cur.assign(prev.size(), kStale);
    map.assign(MapStride() * (rows / 8 + 1), 0);
    scratch = std::make_unique<ValueStreamScratch>(chroma ? stride * 2 : stride);
  }

  static constexpr uint8_t kStale = 0xEE;  // the new buffer's older content
  static uint8_t Previous(uint32_t x, uint32_t y) { return static_cast<uint8_t>(x * 7 + y * 13 + 1); }
  uint32_t MapStride() const { return chroma_ ? stride / 8 : stride / 16; }

  PlaneResult Decode(const std::vector<uint8_t>& bytes, bool oneBuffer = false, bool oldColours = false) {
    data = bytes;
    if (oneBuffer) cur = prev;
    PlaneJob job{};
    job.dst = cur.data();
    job.ref = oneBuffer ? cur.data() : prev.data();
    job.stride = stride;
    job.rows = rows;
    job.width = width;
    job.height = height;
    job.data = data.data();
    job.size = data.size();
    job.changeMap = map.data();
    job.mapStride = MapStride();
    job.mapShift = chroma_ ? 3 : 4;
    job.storage = scratch->storage;
    job.oldColours = oldColours;
    result = DecodePlane(job);
    return result;
  }
  // Builds and decodes a plane: identity trees, one chunk per stream, then
  // the block bits that `blockBits` appends.
  template <typename F>
  PlaneResult DecodeWith(const StreamChunks& chunks, F blockBits) {
    BitWriter w;
    WriteIdentityTrees(w);
    WriteChunks(w, chunks, width);
    blockBits(w);
    return Decode(w.words());
  }
  PlaneResult DecodeWith(const StreamChunks& chunks) {
    return DecodeWith(chunks, [](BitWriter&) {});
  }

  uint8_t At(uint32_t x, uint32_t y) const { return cur[y * stride + x]; }
  bool Marked(uint32_t x, uint32_t y) const {
    unsigned shift = chroma_ ? 3 : 4;
    return map[(y >> shift) * MapStride() + (x >> shift)] != 0;
  }
  int MarkedCount() const {
    int n = 0;
    for (uint8_t m : map) n += m != 0;
    return n;
  }
  // True when the decoded area outside [x0, x0 + w) x [y0, y0 + h) equals
  // the previous picture.
  bool RestIsPrevious(uint32_t x0, uint32_t y0, uint32_t w, uint32_t h) const {
    for (uint32_t y = 0; y < height; ++y)
      for (uint32_t x = 0; x < width; ++x) {
        bool inside = x >= x0 && x < x0 + w && y >= y0 && y < y0 + h;
        if (!inside && At(x, y) != Previous(x, y)) return false;
      }
    return true;
  }

 private:
  bool chroma_;
};
