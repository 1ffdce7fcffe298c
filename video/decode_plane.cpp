// Plane decoding: block rows of 8x8 blocks in ten kinds, with the value
// streams refilled at each row start.
#include "video/decode_plane.h"

#include <atomic>
#include <cstring>

#include "video/coefficients.h"

const uint8_t kScanPatterns[16][64] = {
    {0,  8,  16, 24, 32, 40, 48, 56, 57, 49, 41, 33, 25, 17, 9,  1,  2,  10, 18, 26, 34, 42,
     50, 58, 59, 51, 43, 35, 27, 19, 11, 3,  4,  12, 20, 28, 36, 44, 52, 60, 61, 53, 45, 37,
     29, 21, 13, 5,  6,  14, 22, 30, 38, 46, 54, 62, 63, 55, 47, 39, 31, 23, 15, 7},
    {59, 58, 57, 56, 48, 49, 50, 51, 43, 42, 41, 40, 32, 33, 34, 35, 27, 26, 25, 24, 16, 17,
     18, 19, 11, 10, 9,  8,  0,  1,  2,  3,  4,  5,  6,  7,  15, 14, 13, 12, 20, 21, 22, 23,
     31, 30, 29, 28, 36, 37, 38, 39, 47, 46, 45, 44, 52, 53, 54, 55, 63, 62, 61, 60},
    {25, 17, 18, 26, 27, 19, 11, 3,  2,  10, 9,  1,  0,  8,  16, 24, 32, 40, 48, 56, 57, 49,
     41, 42, 50, 58, 59, 51, 43, 35, 34, 33, 29, 21, 22, 30, 31, 23, 15, 7,  6,  14, 13, 5,
     4,  12, 20, 28, 36, 44, 52, 60, 61, 53, 45, 46, 54, 62, 63, 55, 47, 39, 38, 37},
    {3,  11, 2,  10, 1,  9,  0,  8,  16, 24, 17, 25, 18, 26, 19, 27, 35, 43, 34, 42, 33, 41,
     32, 40, 48, 56, 49, 57, 50, 58, 51, 59, 60, 52, 61, 53, 62, 54, 63, 55, 47, 39, 46, 38,
     45, 37, 44, 36, 28, 20, 29, 21, 30, 22, 31, 23, 15, 7,  14, 6,  13, 5,  12, 4},
    {24, 25, 16, 17, 8,  9,  0,  1,  2,  3,  10, 11, 18, 19, 26, 27, 28, 29, 20, 21, 12, 13,
     4,  5,  6,  7,  14, 15, 22, 23, 30, 31, 39, 38, 47, 46, 55, 54, 63, 62, 61, 60, 53, 52,
     45, 44, 37, 36, 35, 34, 43, 42, 51, 50, 59, 58, 57, 56, 49, 48, 41, 40, 33, 32},
    {0,  1,  2,  3,  8,  9,  10, 11, 16, 17, 18, 19, 24, 25, 26, 27, 32, 33, 34, 35, 40, 41,
     42, 43, 48, 49, 50, 51, 56, 57, 58, 59, 4,  5,  6,  7,  12, 13, 14, 15, 20, 21, 22, 23,
     28, 29, 30, 31, 36, 37, 38, 39, 44, 45, 46, 47, 52, 53, 54, 55, 60, 61, 62, 63},
    {6,  7,  15, 14, 13, 5,  12, 4,  3,  11, 2,  10, 9,  1,  0,  8,  16, 24, 17, 25, 18, 26,
     19, 27, 20, 28, 21, 29, 22, 30, 23, 31, 39, 47, 38, 46, 37, 45, 36, 44, 35, 43, 34, 42,
     33, 41, 32, 40, 49, 48, 56, 57, 58, 50, 59, 51, 60, 52, 61, 53, 54, 55, 63, 62},
    {0,  1,  2,  3,  4,  5,  6,  7,  15, 14, 13, 12, 11, 10, 9,  8,  16, 17, 18, 19, 20, 21,
     22, 23, 31, 30, 29, 28, 27, 26, 25, 24, 32, 33, 34, 35, 36, 37, 38, 39, 47, 46, 45, 44,
     43, 42, 41, 40, 48, 49, 50, 51, 52, 53, 54, 55, 63, 62, 61, 60, 59, 58, 57, 56},
    {0,  8,  9,  1,  2,  3,  11, 10, 18, 19, 27, 26, 25, 17, 16, 24, 32, 40, 41, 33, 34, 35,
     43, 42, 50, 49, 48, 56, 57, 58, 59, 51, 52, 60, 61, 62, 63, 55, 54, 53, 45, 44, 36, 37,
     38, 46, 47, 39, 31, 23, 22, 30, 29, 28, 20, 21, 13, 12, 4,  5,  6,  14, 15, 7},
    {24, 25, 16, 17, 8,  9,  0,  1,  2,  3,  10, 11, 18, 19, 26, 27, 28, 29, 20, 21, 12, 13,
     4,  5,  6,  7,  14, 15, 22, 23, 30, 31, 38, 39, 46, 47, 54, 55, 62, 63, 60, 61, 52, 53,
     44, 45, 36, 37, 34, 35, 42, 43, 50, 51, 58, 59, 56, 57, 48, 49, 40, 41, 32, 33},
    {0,  8,  1,  9,  2,  10, 3,  11, 19, 27, 18, 26, 17, 25, 16, 24, 32, 40, 33, 41, 34, 42,
     35, 43, 51, 59, 50, 58, 49, 57, 48, 56, 60, 52, 61, 53, 62, 54, 63, 55, 47, 39, 46, 38,
     45, 37, 44, 36, 31, 23, 30, 22, 29, 21, 28, 20, 12, 4,  13, 5,  14, 6,  15, 7},
    {0,  8,  16, 24, 25, 26, 27, 19, 11, 3,  2,  1,  9,  17, 18, 10, 4,  12, 20, 28, 29, 30,
     31, 23, 15, 7,  6,  5,  13, 21, 22, 14, 36, 44, 52, 60, 61, 62, 63, 55, 47, 39, 38, 37,
     45, 53, 54, 46, 32, 40, 48, 56, 57, 58, 59, 51, 43, 35, 34, 33, 41, 49, 50, 42},
    {0,  8,  9,  1,  2,  3,  11, 10, 19, 27, 26, 18, 17, 16, 24, 25, 33, 32, 40, 41, 42, 34,
     35, 43, 51, 59, 58, 50, 49, 57, 56, 48, 52, 60, 61, 53, 54, 62, 63, 55, 47, 39, 38, 46,
     45, 44, 36, 37, 29, 28, 20, 21, 22, 30, 31, 23, 14, 15, 7,  6,  5,  13, 12, 4},
    {24, 16, 8,  0,  1,  2,  3,  11, 19, 27, 26, 25, 17, 10, 9,  18, 28, 20, 12, 4,  5,  6,
     7,  15, 23, 31, 30, 29, 21, 14, 13, 22, 60, 52, 44, 36, 37, 38, 39, 47, 55, 63, 62, 61,
     53, 46, 45, 54, 56, 48, 40, 32, 33, 34, 35, 43, 51, 59, 58, 57, 49, 42, 41, 50},
    {0,  8,  9,  1,  2,  10, 18, 17, 16, 24, 25, 26, 27, 19, 11, 3,  7,  6,  14, 15, 23, 22,
     21, 13, 5,  4,  12, 20, 28, 29, 30, 31, 63, 62, 54, 55, 47, 46, 45, 53, 61, 60, 52, 44,
     36, 37, 38, 39, 56, 48, 49, 57, 58, 50, 42, 41, 40, 32, 33, 34, 35, 43, 51, 59},
    {0,  1,  8,  9,  16, 17, 24, 25, 32, 33, 40, 41, 48, 49, 56, 57, 58, 59, 50, 51, 42, 43,
     34, 35, 26, 27, 18, 19, 10, 11, 2,  3,  4,  5,  12, 13, 20, 21, 28, 29, 36, 37, 44, 45,
     52, 53, 60, 61, 62, 63, 54, 55, 46, 47, 38, 39, 30, 31, 22, 23, 14, 15, 6,  7},
};

namespace {

// Byte k set to 0xFF where bit k of the index is set: selects pixels of a
// two-colour row with one AND per row.
struct PatternMasks {
  uint64_t mask[256];
  constexpr PatternMasks() : mask{} {
    for (unsigned b = 0; b < 256; ++b)
      for (unsigned k = 0; k < 8; ++k)
        if (b & (1u << k)) mask[b] |= uint64_t{0xFF} << (8 * k);
  }
};
constexpr PatternMasks kPatternMasks;

constexpr uint64_t kByteSpread = 0x0101010101010101ull;

inline uint64_t Load8(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
inline void Store8(uint8_t* p, uint64_t v) { std::memcpy(p, &v, 8); }

// Doubles eight pixels into sixteen: each byte becomes two equal bytes.
inline void Widen(const uint8_t* in, uint8_t out[16]) {
  uint64_t v = Load8(in);
  uint64_t lo = 0, hi = 0;
  for (int k = 0; k < 4; ++k) {
    uint64_t a = (v >> (8 * k)) & 0xFF, b = (v >> (8 * (k + 4))) & 0xFF;
    lo |= (a * 0x0101) << (16 * k);
    hi |= (b * 0x0101) << (16 * k);
  }
  std::memcpy(out, &lo, 8);
  std::memcpy(out + 8, &hi, 8);
}

// Writes an 8x8 block of values as a 16x16 area.
inline void PutDoubled(uint8_t* dst, uint32_t stride, const uint8_t v[64]) {
  for (int row = 0; row < 8; ++row) {
    uint8_t wide[16];
    Widen(v + row * 8, wide);
    std::memcpy(dst + (2 * row) * stride, wide, 16);
    std::memcpy(dst + (2 * row + 1) * stride, wide, 16);
  }
}

inline void Put8x8(uint8_t* dst, uint32_t stride, const uint8_t v[64]) {
  for (int row = 0; row < 8; ++row) Store8(dst + row * stride, Load8(v + row * 8));
}

inline void Fill8x8(uint8_t* dst, uint32_t stride, uint8_t colour) {
  uint64_t w = colour * kByteSpread;
  for (int row = 0; row < 8; ++row) Store8(dst + row * stride, w);
}

inline void Fill16x16(uint8_t* dst, uint32_t stride, uint8_t colour) {
  uint64_t w = colour * kByteSpread;
  for (int row = 0; row < 16; ++row) {
    Store8(dst + row * stride, w);
    Store8(dst + row * stride + 8, w);
  }
}

// Adds one value to every byte of an 8x8 prediction, modulo 256.
inline void AddValue8x8(uint8_t* dst, uint32_t stride, const uint8_t pred[64], uint8_t value) {
  // Bytewise sums without carries between bytes: add the low seven bits,
  // then put the top bits back with an exclusive or.
  const uint64_t add = value * kByteSpread, high = 0x8080808080808080ull;
  for (int row = 0; row < 8; ++row) {
    uint64_t p = Load8(pred + row * 8);
    Store8(dst + row * stride, ((p & ~high) + (add & ~high)) ^ ((p ^ add) & high));
  }
}

// The decoder of one plane: the job, the reader and the streams in one
// place so that the block kinds can share them.
class PlaneDecoder {
 public:
  explicit PlaneDecoder(const PlaneJob& job) : job_(job) {}

  PlaneResult Run();

 private:
  // Takes values; each returns false when the stream has run dry.
  bool TakeKind(int id, uint8_t& kind) {
    ValueStream& s = streams_.stream[id];
    if (ValueStreamLeft(s) == 0) return false;
    kind = s.base[s.pos++];
    return true;
  }
  const uint8_t* TakeBytes(int id, uint32_t n) {
    ValueStream& s = streams_.stream[id];
    if (ValueStreamLeft(s) < n) return nullptr;
    const uint8_t* p = s.base + s.pos;
    s.pos += n;
    return p;
  }
  bool TakeDc(int id, int16_t& dc) {
    ValueStream& s = streams_.stream[id];
    if (ValueStreamLeft(s) == 0) return false;
    dc = ValueStreamDc(s, s.pos++);
    return true;
  }

  // The reference block displaced by the motion values; null when a stream
  // is dry or the source leaves the plane.
  const uint8_t* MotionSource(uint32_t x, uint32_t y);
  // The same block fetched into pred; false where MotionSource fails.
  bool Prediction(uint32_t x, uint32_t y, uint8_t pred[64]);
  // Lays runs of colours along a scan pattern into v.
  bool Runs(uint8_t v[64]);
  bool TwoColour(uint8_t v[64]);
  // Draws one block of kind `kind` at (x, y); false when a limit is broken.
  bool Block(uint8_t kind, uint32_t x, uint32_t y);
  bool Doubled(uint32_t x, uint32_t y);

  // Luma and chroma mark the same cells and may be decoded on two threads
  // at once: a relaxed atomic store is the same single byte store.
  void Mark(uint32_t x, uint32_t y) {
    std::atomic_ref<uint8_t>(job_.changeMap[(y >> job_.mapShift) * job_.mapStride + (x >> job_.mapShift)])
        .store(1, std::memory_order_relaxed);
  }
  // Restores the previous picture from block (x, y) on, sparing the areas
  // that doubled blocks of an upper row already drew below it.
  void KeepPreviousFrom(uint32_t x, uint32_t y);
  void CopyBlock(uint32_t x, uint32_t y) {
    size_t o = size_t{y} * job_.stride + x;
    if (job_.dst != job_.ref) Put8x8AtStride(job_.dst + o, job_.ref + o);
  }
  void CopyBlocks(uint32_t x, uint32_t y, uint32_t count) {
    if (job_.dst == job_.ref) return;
    size_t o = size_t{y} * job_.stride + x;
    // Short runs are the common case: plain 8-byte moves beat a library call.
    for (int row = 0; row < 8; ++row) {
      uint8_t* d = job_.dst + o + row * job_.stride;
      const uint8_t* r = job_.ref + o + row * job_.stride;
      if (count >= 8) {
        std::memcpy(d, r, 8 * count);
      } else {
        for (uint32_t b = 0; b < count; ++b) Store8(d + 8 * b, Load8(r + 8 * b));
      }
    }
  }
  void Put8x8AtStride(uint8_t* dst, const uint8_t* src) {
    for (int row = 0; row < 8; ++row) Store8(dst + row * job_.stride, Load8(src + row * job_.stride));
  }
  bool DoubledBelow(uint32_t bx) const { return (doubledBelow_[bx >> 6] >> (bx & 63)) & 1; }

  const PlaneJob& job_;
  BitReader reader_;
  PlaneStreams streams_;
  // Block columns of the current pair of rows that a doubled block drew in
  // the lower row.
  static constexpr uint32_t kMaxBlockColumns = 4096;
  uint64_t doubledBelow_[kMaxBlockColumns / 64];
};

inline const uint8_t* PlaneDecoder::MotionSource(uint32_t x, uint32_t y) {
  const uint8_t* mx = TakeBytes(kStreamMotionX, 1);
  const uint8_t* my = TakeBytes(kStreamMotionY, 1);
  if (mx == nullptr || my == nullptr) return nullptr;
  int64_t sx = int64_t{x} + static_cast<int8_t>(*mx);
  int64_t sy = int64_t{y} + static_cast<int8_t>(*my);
  if (sx < 0 || sy < 0 || sx + 8 > job_.stride || sy + 8 > job_.rows) return nullptr;
  return job_.ref + size_t(sy) * job_.stride + size_t(sx);
}

inline bool PlaneDecoder::Prediction(uint32_t x, uint32_t y, uint8_t pred[64]) {
  const uint8_t* src = MotionSource(x, y);
  if (src == nullptr) return false;
  for (int row = 0; row < 8; ++row) Store8(pred + row * 8, Load8(src + row * job_.stride));
  return true;
}

bool PlaneDecoder::Runs(uint8_t v[64]) {
  const uint8_t* scan = kScanPatterns[reader_.Read(4)];
  uint32_t i = 0;
  while (i < 63) {
    bool single = reader_.ReadBit();
    const uint8_t* r = TakeBytes(kStreamRuns, 1);
    if (r == nullptr) return false;
    uint32_t run = *r + 1u;
    if (i + run > 64) return false;
    if (single) {
      const uint8_t* c = TakeBytes(kStreamColours, 1);
      if (c == nullptr) return false;
      for (uint32_t k = 0; k < run; ++k) v[scan[i + k]] = *c;
    } else {
      const uint8_t* c = TakeBytes(kStreamColours, run);
      if (c == nullptr) return false;
      for (uint32_t k = 0; k < run; ++k) v[scan[i + k]] = c[k];
    }
    i += run;
  }
  if (i == 63) {
    const uint8_t* c = TakeBytes(kStreamColours, 1);
    if (c == nullptr) return false;
    v[scan[63]] = *c;
  }
  return true;
}

bool PlaneDecoder::TwoColour(uint8_t v[64]) {
  const uint8_t* c = TakeBytes(kStreamColours, 2);
  const uint8_t* p = TakeBytes(kStreamPatterns, 8);
  if (c == nullptr || p == nullptr) return false;
  uint64_t c0 = c[0] * kByteSpread, c1 = c[1] * kByteSpread;
  for (int row = 0; row < 8; ++row) Store8(v + row * 8, c0 ^ ((c0 ^ c1) & kPatternMasks.mask[p[row]]));
  return true;
}

bool PlaneDecoder::Doubled(uint32_t x, uint32_t y) {
  // The 16x16 area (and its two map cells) must lie inside the decoded plane.
  if (x + 16 > job_.width) return false;
  if ((y & 8) == 0) {
    if (y + 16 > job_.height) return false;
    uint8_t sub;
    if (!TakeKind(kStreamSubBlockTypes, sub)) return false;
    uint8_t* dst = job_.dst + size_t{y} * job_.stride + x;
    uint8_t v[64];
    switch (sub) {
      case kBlockRuns:
        if (!Runs(v)) return false;
        PutDoubled(dst, job_.stride, v);
        break;
      case kBlockIntraTransform: {
        int16_t coef[64];
        if (!TakeDc(kStreamDcIntra, coef[0])) return false;
        const bool acZero = ReadCoefficients(reader_, coef) == 0;
        const int32_t* table = DequantIntra(reader_.Read(4));
        if (acZero)
          Fill16x16(dst, job_.stride, TransformDcValue(coef[0], table));
        else
          TransformPutDoubled(dst, job_.stride, coef, table, *job_.kernels);
        break;
      }
      case kBlockSolid: {
        const uint8_t* c = TakeBytes(kStreamColours, 1);
        if (c == nullptr) return false;
        Fill16x16(dst, job_.stride, *c);
        break;
      }
      case kBlockTwoColour:
        if (!TwoColour(v)) return false;
        PutDoubled(dst, job_.stride, v);
        break;
      case kBlockLiteral: {
        const uint8_t* c = TakeBytes(kStreamColours, 64);
        if (c == nullptr) return false;
        PutDoubled(dst, job_.stride, c);
        break;
      }
      default:  // draws nothing: the area keeps the new buffer's older content
        break;
    }
    uint32_t bx = x >> 3;
    doubledBelow_[bx >> 6] |= uint64_t{1} << (bx & 63);
    doubledBelow_[(bx + 1) >> 6] |= uint64_t{1} << ((bx + 1) & 63);
  }
  Mark(x, y);
  Mark(x + 8, y);
  return true;
}

bool PlaneDecoder::Block(uint8_t kind, uint32_t x, uint32_t y) {
  uint8_t* dst = job_.dst + size_t{y} * job_.stride + x;
  const uint32_t stride = job_.stride;
  uint8_t pred[64];
  switch (kind) {
    case kBlockCopy:
      CopyBlock(x, y);
      return true;
    case kBlockMoved:
      if (job_.dst != job_.ref) {
        const uint8_t* src = MotionSource(x, y);
        if (src == nullptr) return false;
        for (int row = 0; row < 8; ++row) Store8(dst + row * stride, Load8(src + row * stride));
        break;
      }
      // With one picture buffer the source may overlap the block: the whole
      // source is read before writing.
      if (!Prediction(x, y, pred)) return false;
      Put8x8(dst, stride, pred);
      break;
    case kBlockRuns: {
      uint8_t v[64];
      if (!Runs(v)) return false;
      Put8x8(dst, stride, v);
      break;
    }
    case kBlockMovedResidual: {
      if (!Prediction(x, y, pred)) return false;
      uint8_t residual[64];
      ReadResidual(reader_, reader_.Read(7), residual);
      AddResidual(dst, stride, residual, pred);
      break;
    }
    case kBlockIntraTransform: {
      int16_t coef[64];
      if (!TakeDc(kStreamDcIntra, coef[0])) return false;
      const bool acZero = ReadCoefficients(reader_, coef) == 0;
      const int32_t* table = DequantIntra(reader_.Read(4));
      if (acZero)
        Fill8x8(dst, stride, TransformDcValue(coef[0], table));
      else
        TransformPut(dst, stride, coef, table, *job_.kernels);
      break;
    }
    case kBlockSolid: {
      const uint8_t* c = TakeBytes(kStreamColours, 1);
      if (c == nullptr) return false;
      Fill8x8(dst, stride, *c);
      break;
    }
    case kBlockInterTransform: {
      if (!Prediction(x, y, pred)) return false;
      int16_t coef[64];
      if (!TakeDc(kStreamDcInter, coef[0])) return false;
      const bool acZero = ReadCoefficients(reader_, coef) == 0;
      const int32_t* table = DequantInter(reader_.Read(4));
      if (acZero)
        AddValue8x8(dst, stride, pred, TransformDcValue(coef[0], table));
      else
        job_.kernels->transformAdd(dst, stride, coef, table, pred);
      break;
    }
    case kBlockTwoColour: {
      uint8_t v[64];
      if (!TwoColour(v)) return false;
      Put8x8(dst, stride, v);
      break;
    }
    case kBlockLiteral: {
      const uint8_t* c = TakeBytes(kStreamColours, 64);
      if (c == nullptr) return false;
      Put8x8(dst, stride, c);
      break;
    }
    default:  // kinds 10..15 draw nothing and mark nothing
      return true;
  }
  Mark(x, y);
  return true;
}

void PlaneDecoder::KeepPreviousFrom(uint32_t x, uint32_t y) {
  if (job_.dst == job_.ref) return;
  // Rest of this row. A lower row spares what the doubled blocks above drew.
  for (uint32_t bx = x >> 3; bx < job_.width / 8; ++bx)
    if ((y & 8) == 0 || !DoubledBelow(bx)) CopyBlock(bx * 8, y);
  uint32_t next = y + 8;
  if ((y & 8) == 0 && next < job_.height) {
    // The lower row of the pair: only doubled areas were drawn there.
    for (uint32_t bx = 0; bx < job_.width / 8; ++bx)
      if (!DoubledBelow(bx) || bx * 8 >= x) CopyBlock(bx * 8, next);
    next += 8;
  }
  for (uint32_t yy = next; yy < job_.height; yy += 8)
    for (uint32_t bx = 0; bx < job_.width / 8; ++bx) CopyBlock(bx * 8, yy);
}

PlaneResult PlaneDecoder::Run() {
  reader_.Init(job_.data, job_.size);
  if (job_.width / 8 > kMaxBlockColumns ||
      !PlaneStreamsStart(streams_, reader_, *job_.storage, job_.width, job_.oldColours) || reader_.Overrun()) {
    PlaneKeepPrevious(job_);
    return {reader_.WordEnd(), true};
  }
  std::memset(doubledBelow_, 0, sizeof doubledBelow_);
  for (uint32_t y = 0; y < job_.height; y += 8) {
    if ((y & 8) == 0) std::memset(doubledBelow_, 0, ((job_.width / 8 + 63) / 64) * sizeof(uint64_t));
    if (!PlaneStreamsRefill(streams_, reader_) || reader_.Overrun()) {
      KeepPreviousFrom(0, y);
      return {reader_.WordEnd(), true};
    }
    for (uint32_t x = 0; x < job_.width;) {
      uint8_t kind = kBlockCopy;
      bool ok = TakeKind(kStreamBlockTypes, kind);
      if (ok && kind == kBlockCopy) {
        // Unchanged blocks usually come in runs: copy a run row by row.
        ValueStream& kinds = streams_.stream[kStreamBlockTypes];
        uint32_t run = 1, most = (job_.width - x) / 8;
        while (run < most && kinds.pos < kinds.end && kinds.base[kinds.pos] == kBlockCopy) {
          ++kinds.pos;
          ++run;
        }
        CopyBlocks(x, y, run);
        x += 8 * run;
        continue;
      }
      if (ok) ok = kind == kBlockDoubled ? Doubled(x, y) : Block(kind, x, y);
      if (!ok || reader_.Overrun()) {
        KeepPreviousFrom(x, y);
        return {reader_.WordEnd(), true};
      }
      x += kind == kBlockDoubled ? 16 : 8;
    }
  }
  return {reader_.WordEnd(), false};
}

}  // namespace

void PlaneKeepPrevious(const PlaneJob& job) {
  if (job.dst == job.ref) return;
  for (uint32_t y = 0; y < job.height; ++y)
    std::memcpy(job.dst + size_t{y} * job.stride, job.ref + size_t{y} * job.stride, job.width);
}

PlaneResult DecodePlane(const PlaneJob& job) {
  PlaneDecoder decoder(job);
  return decoder.Run();
}
