// Plane decoding: block rows of 8x8 blocks in ten kinds, with the value
// streams refilled at each row start.
#include "video/decode_plane.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <new>
#include <thread>

#include "platform/platform.h"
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

// Draws the blocks of one plane in the plane's order. The one-thread
// decoder calls it straight from the parse; with a helper thread, the helper
// calls it on the rows the parse recorded. Drawing in order on one thread is
// what a movie with one picture buffer needs: a moved block may read what an
// earlier block of this frame wrote.
class PlaneDrawer {
 public:
  static constexpr uint32_t kMaxBlockColumns = 4096;

  explicit PlaneDrawer(const PlaneJob& job) : job_(job) { std::memset(doubledBelow_, 0, sizeof doubledBelow_); }

  // A pair of rows starts with no doubled area drawn below.
  void RowStart(uint32_t y) {
    if ((y & 8) == 0) std::memset(doubledBelow_, 0, ((job_.width / 8 + 63) / 64) * sizeof(uint64_t));
  }

  void CopyRun(uint32_t x, uint32_t y, uint32_t count) {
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
  // The reference block at src as 64 contiguous bytes.
  void Fetch(const uint8_t* src, uint8_t pred[64]) const {
    for (int row = 0; row < 8; ++row) Store8(pred + row * 8, Load8(src + row * job_.stride));
  }
  void Moved(uint32_t x, uint32_t y, const uint8_t* src) {
    uint8_t* dst = At(x, y);
    if (job_.dst != job_.ref) {
      for (int row = 0; row < 8; ++row) Store8(dst + row * job_.stride, Load8(src + row * job_.stride));
    } else {
      // With one picture buffer the source may overlap the block: the whole
      // source is read before writing.
      uint8_t pred[64];
      Fetch(src, pred);
      Put8x8(dst, job_.stride, pred);
    }
    Mark(x, y);
  }
  void Pixels(uint32_t x, uint32_t y, const uint8_t v[64]) {
    Put8x8(At(x, y), job_.stride, v);
    Mark(x, y);
  }
  void Fill(uint32_t x, uint32_t y, uint8_t colour) {
    Fill8x8(At(x, y), job_.stride, colour);
    Mark(x, y);
  }
  void Intra(uint32_t x, uint32_t y, const int16_t coef[64], const int32_t* table) {
    TransformPut(At(x, y), job_.stride, coef, table, *job_.kernels);
    Mark(x, y);
  }
  void InterDc(uint32_t x, uint32_t y, const uint8_t pred[64], uint8_t value) {
    AddValue8x8(At(x, y), job_.stride, pred, value);
    Mark(x, y);
  }
  void Inter(uint32_t x, uint32_t y, const uint8_t pred[64], const int16_t coef[64], const int32_t* table) {
    job_.kernels->transformAdd(At(x, y), job_.stride, coef, table, pred);
    Mark(x, y);
  }
  void Residual(uint32_t x, uint32_t y, const uint8_t pred[64], const uint8_t residual[64]) {
    AddResidual(At(x, y), job_.stride, residual, pred);
    Mark(x, y);
  }
  // Doubled blocks: the upper row of a pair draws the 16x16 area.
  void DoubledPixels(uint32_t x, uint32_t y, const uint8_t v[64]) {
    PutDoubled(At(x, y), job_.stride, v);
    DoubledDrawn(x, y);
  }
  void DoubledFill(uint32_t x, uint32_t y, uint8_t colour) {
    Fill16x16(At(x, y), job_.stride, colour);
    DoubledDrawn(x, y);
  }
  void DoubledIntra(uint32_t x, uint32_t y, const int16_t coef[64], const int32_t* table) {
    TransformPutDoubled(At(x, y), job_.stride, coef, table, *job_.kernels);
    DoubledDrawn(x, y);
  }
  // An unknown sub-kind draws nothing: the area keeps the new buffer's
  // older content.
  void DoubledDrawn(uint32_t x, uint32_t y) {
    uint32_t bx = x >> 3;
    doubledBelow_[bx >> 6] |= uint64_t{1} << (bx & 63);
    doubledBelow_[(bx + 1) >> 6] |= uint64_t{1} << ((bx + 1) & 63);
    DoubledMarks(x, y);
  }
  // The lower row only marks what the upper row drew.
  void DoubledMarks(uint32_t x, uint32_t y) {
    Mark(x, y);
    Mark(x + 8, y);
  }

  // Restores the previous picture from block (x, y) on, sparing the areas
  // that doubled blocks of an upper row already drew below it.
  void KeepPreviousFrom(uint32_t x, uint32_t y);
  void KeepWhole() { PlaneKeepPrevious(job_); }

 private:
  uint8_t* At(uint32_t x, uint32_t y) const { return job_.dst + size_t{y} * job_.stride + x; }
  // Luma and chroma mark the same cells and may be drawn on two threads at
  // once: a relaxed atomic store is the same single byte store.
  void Mark(uint32_t x, uint32_t y) {
    std::atomic_ref<uint8_t>(job_.changeMap[(y >> job_.mapShift) * job_.mapStride + (x >> job_.mapShift)])
        .store(1, std::memory_order_relaxed);
  }
  void CopyBlock(uint32_t x, uint32_t y) { CopyRun(x, y, 1); }
  bool DoubledBelow(uint32_t bx) const { return (doubledBelow_[bx >> 6] >> (bx & 63)) & 1; }

  // A copy: its fields are then loads from this object, with no pointer of
  // its own to keep in a register.
  const PlaneJob job_;
  // Block columns of the current pair of rows that a doubled block drew in
  // the lower row.
  uint64_t doubledBelow_[kMaxBlockColumns / 64];
};

void PlaneDrawer::KeepPreviousFrom(uint32_t x, uint32_t y) {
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

// The parse's output on one thread: each block drawn as soon as it is read.
class DirectSink {
 public:
  explicit DirectSink(const PlaneJob& job) : draw_(job) {}

  void RowStart(uint32_t y) { draw_.RowStart(y); }
  void RowEnd() {}
  void Stop(uint32_t x, uint32_t y) { draw_.KeepPreviousFrom(x, y); }
  void KeepWhole() { draw_.KeepWhole(); }

  void CopyRun(uint32_t x, uint32_t y, uint32_t count) { draw_.CopyRun(x, y, count); }
  void Moved(uint32_t x, uint32_t y, const uint8_t* src) { draw_.Moved(x, y, src); }
  uint8_t* PixelBuffer() { return v_; }
  void Pixels(uint32_t x, uint32_t y, const uint8_t* v) { draw_.Pixels(x, y, v); }
  void Fill(uint32_t x, uint32_t y, uint8_t colour) { draw_.Fill(x, y, colour); }
  int16_t* CoefBuffer() { return coef_; }
  void Intra(uint32_t x, uint32_t y, const int16_t* coef, const int32_t* table) { draw_.Intra(x, y, coef, table); }
  // The prediction is read when the block is (before its coefficients).
  void Predict(const uint8_t* src) { draw_.Fetch(src, pred_); }
  void InterDc(uint32_t x, uint32_t y, uint8_t value) { draw_.InterDc(x, y, pred_, value); }
  void Inter(uint32_t x, uint32_t y, const int16_t* coef, const int32_t* table) {
    draw_.Inter(x, y, pred_, coef, table);
  }
  uint8_t* ResidualBuffer() { return residual_; }
  void Residual(uint32_t x, uint32_t y, const uint8_t* residual) { draw_.Residual(x, y, pred_, residual); }
  void DoubledPixels(uint32_t x, uint32_t y, const uint8_t* v) { draw_.DoubledPixels(x, y, v); }
  void DoubledFill(uint32_t x, uint32_t y, uint8_t colour) { draw_.DoubledFill(x, y, colour); }
  void DoubledIntra(uint32_t x, uint32_t y, const int16_t* coef, const int32_t* table) {
    draw_.DoubledIntra(x, y, coef, table);
  }
  void DoubledNothing(uint32_t x, uint32_t y) { draw_.DoubledDrawn(x, y); }
  void DoubledLower(uint32_t x, uint32_t y) { draw_.DoubledMarks(x, y); }

 private:
  PlaneDrawer draw_;
  alignas(16) int16_t coef_[64];
  alignas(16) uint8_t v_[64];
  alignas(16) uint8_t pred_[64];
  alignas(16) uint8_t residual_[64];
};

// What a recorded block asks the drawing thread to do.
enum class Draw : uint8_t {
  kCopyRun,
  kMoved,
  kPixels,
  kFill,
  kIntra,
  kInterDc,
  kInter,
  kResidual,
  kDoubledPixels,
  kDoubledFill,
  kDoubledIntra,
  kDoubledNothing,
  kDoubledLower,
  kStop,
  kKeepWhole,
};

// One recorded block, followed by its payload: 64 pixel or residual bytes,
// or packed coefficients.
struct alignas(16) DrawOp {
  Draw what;
  uint8_t value;       // fill colour, DC value, rows of coefficients kept
  uint16_t count;      // blocks of a copy run
  uint32_t x;
  const uint8_t* src;  // motion source in the reference
  const int32_t* table;
  uint32_t bytes;      // this record with its payload
};
static_assert(sizeof(DrawOp) % 16 == 0, "payloads stay 16-byte aligned");

// The head of a recorded row.
struct alignas(16) RowHead {
  const PlaneJob* job;
  uint32_t y;
  uint32_t bytes;  // head and records
};
static_assert(sizeof(RowHead) % 16 == 0, "records stay 16-byte aligned");

constexpr uint32_t kMaxDrawOpBytes = sizeof(DrawOp) + 128;

// Rows of a whole plane and one more: parsing a plane never waits for a
// row to be drawn.
constexpr uint32_t RingSlots(uint32_t rows) { return rows / 8 + 1; }

// Bytes of a row of a plane whose stride is at most `stride`: a record
// covers at least one block, and a row may end with a stop.
constexpr size_t RowSlotBytes(uint32_t stride) {
  return (sizeof(RowHead) + (size_t{stride} / 8 + 1) * kMaxDrawOpBytes + 63) & ~size_t{63};
}

// Waits a moment for the other thread. A row takes microseconds, so the
// wait spins; only a long one gives the processor up, rarely, since a
// thread that yields may lose its processor for a whole time slice to any
// other runnable thread, however low its priority.
class Backoff {
 public:
  explicit Backoff(bool yields) : yields_(yields) {}
  void Pause() {
    ThreadSpinPause();
    if (!yields_ || ++spins_ % 256 != 0) return;
    const auto now = std::chrono::steady_clock::now();
    if (spins_ == 256) {
      since_ = now;
    } else if (now - since_ > std::chrono::microseconds(50)) {
      std::this_thread::yield();
      since_ = std::chrono::steady_clock::now();
    }
  }
  void Reset() { spins_ = 0; }

 private:
  bool yields_;
  uint32_t spins_ = 0;
  std::chrono::steady_clock::time_point since_;
};

bool DrawNextRow(PlaneRing& ring);

// Returns a free slot, drawing the oldest row here when the ring is full.
uint8_t* RingOpenRow(PlaneRing& ring) {
  const uint32_t w = ring.written.load(std::memory_order_relaxed);
  Backoff backoff(false);
  while (w - ring.drawn.load(std::memory_order_acquire) >= ring.slots)
    if (!DrawNextRow(ring)) backoff.Pause();
  return ring.area + size_t(w % ring.slots) * ring.slotBytes;
}
void RingPublish(PlaneRing& ring) {
  ring.written.store(ring.written.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

// A transform block's coefficients as recorded: the rows of eight that hold
// a non-zero value (most blocks have their few in the first rows), 16 bytes
// each, and a mask of those rows. Fewer bytes cross from one processor's
// cache to the other's.
inline uint32_t PackCoefficients(const int16_t coef[64], uint8_t* out, uint8_t& mask) {
  uint32_t n = 0;
  unsigned m = 0;
  for (int g = 0; g < 8; ++g) {
    uint64_t a, b;
    std::memcpy(&a, coef + 8 * g, 8);
    std::memcpy(&b, coef + 8 * g + 4, 8);
    Store8(out + 16 * n, a);
    Store8(out + 16 * n + 8, b);
    const bool kept = (a | b) != 0;
    m |= unsigned{kept} << g;
    n += kept;
  }
  mask = static_cast<uint8_t>(m);
  return 16 * n;
}

inline void UnpackCoefficients(const uint8_t* in, uint8_t mask, int16_t coef[64]) {
  for (int g = 0; g < 8; ++g) {
    if ((mask >> g) & 1) {
      std::memcpy(coef + 8 * g, in, 16);
      in += 16;
    } else {
      std::memset(coef + 8 * g, 0, 16);
    }
  }
}

// The parse's output with a helper thread: each row's blocks recorded into
// the ring, with copies of what the value streams' next refill overwrites.
class RecordSink {
 public:
  RecordSink(const PlaneJob& job, PlaneRing& ring) : job_(job), ring_(ring) {}

  void RowStart(uint32_t y) {
    row_ = RingOpenRow(ring_);
    auto* head = reinterpret_cast<RowHead*>(row_);
    head->job = &job_;
    head->y = y;
    op_ = reinterpret_cast<DrawOp*>(row_ + sizeof(RowHead));
  }
  void RowEnd() {
    reinterpret_cast<RowHead*>(row_)->bytes = static_cast<uint32_t>(reinterpret_cast<uint8_t*>(op_) - row_);
    RingPublish(ring_);
  }
  void Stop(uint32_t x, uint32_t) {
    Next(Draw::kStop, x, 0);
    RowEnd();
  }
  void KeepWhole() {
    RowStart(0);
    Next(Draw::kKeepWhole, 0, 0);
    RowEnd();
  }

  void CopyRun(uint32_t x, uint32_t, uint32_t count) {
    op_->count = static_cast<uint16_t>(count);
    Next(Draw::kCopyRun, x, 0);
  }
  void Moved(uint32_t x, uint32_t, const uint8_t* src) {
    op_->src = src;
    Next(Draw::kMoved, x, 0);
  }
  uint8_t* PixelBuffer() { return Payload(); }
  void Pixels(uint32_t x, uint32_t, const uint8_t* v) { NextWithPixels(Draw::kPixels, x, v); }
  void Fill(uint32_t x, uint32_t, uint8_t colour) {
    op_->value = colour;
    Next(Draw::kFill, x, 0);
  }
  int16_t* CoefBuffer() { return coef_; }
  void Intra(uint32_t x, uint32_t, const int16_t*, const int32_t* table) { NextWithCoefficients(Draw::kIntra, x, table); }
  void Predict(const uint8_t* src) { op_->src = src; }
  void InterDc(uint32_t x, uint32_t, uint8_t value) {
    op_->value = value;
    Next(Draw::kInterDc, x, 0);
  }
  void Inter(uint32_t x, uint32_t, const int16_t*, const int32_t* table) { NextWithCoefficients(Draw::kInter, x, table); }
  uint8_t* ResidualBuffer() { return Payload(); }
  void Residual(uint32_t x, uint32_t, const uint8_t*) { Next(Draw::kResidual, x, 64); }
  void DoubledPixels(uint32_t x, uint32_t, const uint8_t* v) { NextWithPixels(Draw::kDoubledPixels, x, v); }
  void DoubledFill(uint32_t x, uint32_t, uint8_t colour) {
    op_->value = colour;
    Next(Draw::kDoubledFill, x, 0);
  }
  void DoubledIntra(uint32_t x, uint32_t, const int16_t*, const int32_t* table) {
    NextWithCoefficients(Draw::kDoubledIntra, x, table);
  }
  void DoubledNothing(uint32_t x, uint32_t) { Next(Draw::kDoubledNothing, x, 0); }
  void DoubledLower(uint32_t x, uint32_t) { Next(Draw::kDoubledLower, x, 0); }

 private:
  uint8_t* Payload() { return reinterpret_cast<uint8_t*>(op_ + 1); }
  // Closes the record being written (fields set before) and opens the next.
  void Next(Draw what, uint32_t x, uint32_t payload) {
    op_->what = what;
    op_->x = x;
    op_->bytes = sizeof(DrawOp) + payload;
    op_ = reinterpret_cast<DrawOp*>(reinterpret_cast<uint8_t*>(op_) + op_->bytes);
  }
  // Literal pixels still lie in the value stream: copied.
  void NextWithPixels(Draw what, uint32_t x, const uint8_t* v) {
    if (v != Payload()) std::memcpy(Payload(), v, 64);
    Next(what, x, 64);
  }

  // The coefficients are read here, in this thread's cache, and packed.
  void NextWithCoefficients(Draw what, uint32_t x, const int32_t* table) {
    op_->table = table;
    Next(what, x, PackCoefficients(coef_, Payload(), op_->value));
  }

  const PlaneJob& job_;
  PlaneRing& ring_;
  uint8_t* row_ = nullptr;
  DrawOp* op_ = nullptr;
  alignas(16) int16_t coef_[64];
};

// Draws one recorded row.
void DrawRow(PlaneDrawer& draw, const uint8_t* row) {
  const auto* head = reinterpret_cast<const RowHead*>(row);
  const uint32_t y = head->y;
  draw.RowStart(y);
  alignas(16) uint8_t pred[64];
  alignas(16) int16_t coef[64];
  for (const uint8_t* p = row + sizeof(RowHead); p < row + head->bytes;) {
    const auto* op = reinterpret_cast<const DrawOp*>(p);
    const uint8_t* payload = p + sizeof(DrawOp);
    const uint32_t x = op->x;
    switch (op->what) {
      case Draw::kCopyRun:
        draw.CopyRun(x, y, op->count);
        break;
      case Draw::kMoved:
        draw.Moved(x, y, op->src);
        break;
      case Draw::kPixels:
        draw.Pixels(x, y, payload);
        break;
      case Draw::kFill:
        draw.Fill(x, y, op->value);
        break;
      case Draw::kIntra:
        UnpackCoefficients(payload, op->value, coef);
        draw.Intra(x, y, coef, op->table);
        break;
      case Draw::kInterDc:
        draw.Fetch(op->src, pred);
        draw.InterDc(x, y, pred, op->value);
        break;
      case Draw::kInter:
        UnpackCoefficients(payload, op->value, coef);
        draw.Fetch(op->src, pred);
        draw.Inter(x, y, pred, coef, op->table);
        break;
      case Draw::kResidual:
        draw.Fetch(op->src, pred);
        draw.Residual(x, y, pred, payload);
        break;
      case Draw::kDoubledPixels:
        draw.DoubledPixels(x, y, payload);
        break;
      case Draw::kDoubledFill:
        draw.DoubledFill(x, y, op->value);
        break;
      case Draw::kDoubledIntra:
        UnpackCoefficients(payload, op->value, coef);
        draw.DoubledIntra(x, y, coef, op->table);
        break;
      case Draw::kDoubledNothing:
        draw.DoubledDrawn(x, y);
        break;
      case Draw::kDoubledLower:
        draw.DoubledMarks(x, y);
        break;
      case Draw::kStop:
        draw.KeepPreviousFrom(x, y);
        break;
      case Draw::kKeepWhole:
        draw.KeepWhole();
        break;
    }
    p += op->bytes;
  }
}

// The reader and the streams of one plane, and what parsing a block takes
// from them.
class PlaneParser {
 protected:
  explicit PlaneParser(const PlaneJob& job) : job_(job) {}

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
  // Lays runs of colours along a scan pattern into v.
  bool Runs(uint8_t v[64]);
  bool TwoColour(uint8_t v[64]);

  const PlaneJob& job_;
  BitReader reader_;
  PlaneStreams streams_;
};

inline const uint8_t* PlaneParser::MotionSource(uint32_t x, uint32_t y) {
  const uint8_t* mx = TakeBytes(kStreamMotionX, 1);
  const uint8_t* my = TakeBytes(kStreamMotionY, 1);
  if (mx == nullptr || my == nullptr) return nullptr;
  int64_t sx = int64_t{x} + static_cast<int8_t>(*mx);
  int64_t sy = int64_t{y} + static_cast<int8_t>(*my);
  if (sx < 0 || sy < 0 || sx + 8 > job_.stride || sy + 8 > job_.rows) return nullptr;
  return job_.ref + size_t(sy) * job_.stride + size_t(sx);
}

bool PlaneParser::Runs(uint8_t v[64]) {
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

bool PlaneParser::TwoColour(uint8_t v[64]) {
  const uint8_t* c = TakeBytes(kStreamColours, 2);
  const uint8_t* p = TakeBytes(kStreamPatterns, 8);
  if (c == nullptr || p == nullptr) return false;
  uint64_t c0 = c[0] * kByteSpread, c1 = c[1] * kByteSpread;
  for (int row = 0; row < 8; ++row) Store8(v + row * 8, c0 ^ ((c0 ^ c1) & kPatternMasks.mask[p[row]]));
  return true;
}

// Parses one plane, handing the blocks to the sink as they are read.
template <class Sink>
class PlaneDecoder : PlaneParser {
 public:
  template <typename... SinkArgs>
  explicit PlaneDecoder(const PlaneJob& job, SinkArgs&... sinkArgs) : PlaneParser(job), sink_(job, sinkArgs...) {}

  PlaneResult Run();

 private:
  // Reads one block of kind `kind` at (x, y); false when a limit is broken.
  bool Block(uint8_t kind, uint32_t x, uint32_t y);
  bool Doubled(uint32_t x, uint32_t y);

  Sink sink_;
};

template <class Sink>
bool PlaneDecoder<Sink>::Doubled(uint32_t x, uint32_t y) {
  // The 16x16 area (and its two map cells) must lie inside the decoded plane.
  if (x + 16 > job_.width) return false;
  if ((y & 8) != 0) {
    sink_.DoubledLower(x, y);
    return true;
  }
  if (y + 16 > job_.height) return false;
  uint8_t sub;
  if (!TakeKind(kStreamSubBlockTypes, sub)) return false;
  switch (sub) {
    case kBlockRuns: {
      uint8_t* v = sink_.PixelBuffer();
      if (!Runs(v)) return false;
      sink_.DoubledPixels(x, y, v);
      break;
    }
    case kBlockIntraTransform: {
      int16_t* coef = sink_.CoefBuffer();
      if (!TakeDc(kStreamDcIntra, coef[0])) return false;
      const bool acZero = ReadCoefficients(reader_, coef) == 0;
      const int32_t* table = DequantIntra(reader_.Read(4));
      if (acZero)
        sink_.DoubledFill(x, y, TransformDcValue(coef[0], table));
      else
        sink_.DoubledIntra(x, y, coef, table);
      break;
    }
    case kBlockSolid: {
      const uint8_t* c = TakeBytes(kStreamColours, 1);
      if (c == nullptr) return false;
      sink_.DoubledFill(x, y, *c);
      break;
    }
    case kBlockTwoColour: {
      uint8_t* v = sink_.PixelBuffer();
      if (!TwoColour(v)) return false;
      sink_.DoubledPixels(x, y, v);
      break;
    }
    case kBlockLiteral: {
      const uint8_t* c = TakeBytes(kStreamColours, 64);
      if (c == nullptr) return false;
      sink_.DoubledPixels(x, y, c);
      break;
    }
    default:
      sink_.DoubledNothing(x, y);
      break;
  }
  return true;
}

template <class Sink>
bool PlaneDecoder<Sink>::Block(uint8_t kind, uint32_t x, uint32_t y) {
  switch (kind) {
    case kBlockCopy:
      sink_.CopyRun(x, y, 1);
      return true;
    case kBlockMoved: {
      const uint8_t* src = MotionSource(x, y);
      if (src == nullptr) return false;
      sink_.Moved(x, y, src);
      return true;
    }
    case kBlockRuns: {
      uint8_t* v = sink_.PixelBuffer();
      if (!Runs(v)) return false;
      sink_.Pixels(x, y, v);
      return true;
    }
    case kBlockMovedResidual: {
      const uint8_t* src = MotionSource(x, y);
      if (src == nullptr) return false;
      sink_.Predict(src);
      uint8_t* residual = sink_.ResidualBuffer();
      ReadResidual(reader_, reader_.Read(7), residual);
      sink_.Residual(x, y, residual);
      return true;
    }
    case kBlockIntraTransform: {
      int16_t* coef = sink_.CoefBuffer();
      if (!TakeDc(kStreamDcIntra, coef[0])) return false;
      const bool acZero = ReadCoefficients(reader_, coef) == 0;
      const int32_t* table = DequantIntra(reader_.Read(4));
      if (acZero)
        sink_.Fill(x, y, TransformDcValue(coef[0], table));
      else
        sink_.Intra(x, y, coef, table);
      return true;
    }
    case kBlockSolid: {
      const uint8_t* c = TakeBytes(kStreamColours, 1);
      if (c == nullptr) return false;
      sink_.Fill(x, y, *c);
      return true;
    }
    case kBlockInterTransform: {
      const uint8_t* src = MotionSource(x, y);
      if (src == nullptr) return false;
      sink_.Predict(src);
      int16_t* coef = sink_.CoefBuffer();
      if (!TakeDc(kStreamDcInter, coef[0])) return false;
      const bool acZero = ReadCoefficients(reader_, coef) == 0;
      const int32_t* table = DequantInter(reader_.Read(4));
      if (acZero)
        sink_.InterDc(x, y, TransformDcValue(coef[0], table));
      else
        sink_.Inter(x, y, coef, table);
      return true;
    }
    case kBlockTwoColour: {
      uint8_t* v = sink_.PixelBuffer();
      if (!TwoColour(v)) return false;
      sink_.Pixels(x, y, v);
      return true;
    }
    case kBlockLiteral: {
      const uint8_t* c = TakeBytes(kStreamColours, 64);
      if (c == nullptr) return false;
      sink_.Pixels(x, y, c);
      return true;
    }
    default:  // kinds 10..15 draw nothing and mark nothing
      return true;
  }
}

template <class Sink>
PlaneResult PlaneDecoder<Sink>::Run() {
  reader_.Init(job_.data, job_.size);
  if (job_.width / 8 > PlaneDrawer::kMaxBlockColumns ||
      !PlaneStreamsStart(streams_, reader_, *job_.storage, job_.width, job_.oldColours) || reader_.Overrun()) {
    sink_.KeepWhole();
    return {reader_.WordEnd(), true};
  }
  for (uint32_t y = 0; y < job_.height; y += 8) {
    sink_.RowStart(y);
    if (!PlaneStreamsRefill(streams_, reader_) || reader_.Overrun()) {
      sink_.Stop(0, y);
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
        sink_.CopyRun(x, y, run);
        x += 8 * run;
        continue;
      }
      if (ok) ok = kind == kBlockDoubled ? Doubled(x, y) : Block(kind, x, y);
      if (!ok || reader_.Overrun()) {
        sink_.Stop(x, y);
        return {reader_.WordEnd(), true};
      }
      x += kind == kBlockDoubled ? 16 : 8;
    }
    sink_.RowEnd();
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
  PlaneDecoder<DirectSink> decoder(job);
  return decoder.Run();
}

size_t PlaneRingRowBytes(uint32_t lumaStride, uint32_t lumaRows) {
  return RingSlots(lumaRows) * RowSlotBytes(lumaStride);
}

void PlaneRingInit(PlaneRing& ring, uint8_t* rows, uint32_t lumaStride, uint32_t lumaRows) {
  ring.area = rows;
  ring.slots = RingSlots(lumaRows);
  ring.slotBytes = static_cast<uint32_t>(RowSlotBytes(lumaStride));
  ring.lumaStride = lumaStride;
  ring.lumaRows = lumaRows;
}

bool PlaneRingOpen(PlaneRing& ring) {
  if (ring.skip > 0) {
    --ring.skip;
    return false;
  }
  ring.closed.store(false, std::memory_order_relaxed);
  ring.opened = ring.written.load(std::memory_order_relaxed);
  return true;
}

PlaneResult DecodePlaneRecorded(const PlaneJob& job, PlaneRing& ring) {
  PlaneDecoder<RecordSink> decoder(job, ring);
  return decoder.Run();
}

void PlaneRingClose(PlaneRing& ring) { ring.closed.store(true, std::memory_order_release); }

namespace {

static_assert(sizeof(PlaneDrawer) <= PlaneRing::kDrawerBytes && alignof(PlaneDrawer) <= 64,
              "the drawing state fits the ring");

// Draws the next recorded row when there is one and no other thread is
// drawing; false otherwise. Rows are drawn one at a time and in order, and
// the drawing state passes from thread to thread with the turn.
bool DrawNextRow(PlaneRing& ring) {
  if (ring.drawn.load(std::memory_order_acquire) == ring.written.load(std::memory_order_acquire)) return false;
  if (ring.turn.exchange(true, std::memory_order_acquire)) return false;
  const uint32_t r = ring.drawn.load(std::memory_order_relaxed);
  if (r == ring.written.load(std::memory_order_acquire)) {
    ring.turn.store(false, std::memory_order_release);
    return false;
  }
  const uint8_t* row = ring.area + size_t(r % ring.slots) * ring.slotBytes;
  const auto* head = reinterpret_cast<const RowHead*>(row);
  // Every plane's rows start at the top.
  if (head->y == 0) new (ring.drawer) PlaneDrawer(*head->job);
  DrawRow(*std::launder(reinterpret_cast<PlaneDrawer*>(ring.drawer)), row);
  ring.drawn.store(r + 1, std::memory_order_release);
  ring.turn.store(false, std::memory_order_release);
  return true;
}

bool AllDrawn(const PlaneRing& ring) {
  return ring.closed.load(std::memory_order_acquire) &&
         ring.drawn.load(std::memory_order_acquire) == ring.written.load(std::memory_order_acquire);
}

}  // namespace

void PlaneRingFinish(PlaneRing& ring, bool helped) {
  Backoff backoff(false);
  while (!AllDrawn(ring))
    if (!DrawNextRow(ring)) backoff.Pause();
  // A helper that drew less than a quarter of the rows was seldom running:
  // the next frames are decoded on this thread alone, as that is faster
  // then, before the helper is tried again; 4 frames after one such frame,
  // twice as many after each next one in a row, up to 64.
  const uint32_t rows = ring.written.load(std::memory_order_relaxed) - ring.opened;
  const uint32_t helperRows = ring.helperRows.exchange(0, std::memory_order_relaxed);
  if (!helped) return;
  if (helperRows * 4 >= rows) {
    ring.misses = 0;
  } else {
    ring.skip = PlaneRing::kSkipFrames >> (4 - ring.misses);
    if (ring.misses < 4) ++ring.misses;
  }
}

void PlaneRingOffer(PlaneRing& ring, void (*task)(void*), void* argument) {
  ring.offerTask = task;
  ring.offerArgument = argument;
  ring.offer.store(PlaneRing::kOffered, std::memory_order_release);
}

bool PlaneRingTakeBack(PlaneRing& ring) {
  uint32_t state = PlaneRing::kOffered;
  const bool here = ring.offer.compare_exchange_strong(state, PlaneRing::kTakenHere, std::memory_order_acquire);
  Backoff backoff(false);
  if (!here)
    while (ring.offer.load(std::memory_order_acquire) != PlaneRing::kOfferDone) backoff.Pause();
  ring.offer.store(PlaneRing::kNothingOffered, std::memory_order_relaxed);
  return here;
}

namespace {

// The helper takes offered work before drawing rows: the rows wait in the
// ring meanwhile.
void TakeOffer(PlaneRing& ring) {
  uint32_t state = PlaneRing::kOffered;
  if (ring.offer.load(std::memory_order_relaxed) != state ||
      !ring.offer.compare_exchange_strong(state, PlaneRing::kTakenByHelper, std::memory_order_acquire))
    return;
  ring.offerTask(ring.offerArgument);
  ring.offer.store(PlaneRing::kOfferDone, std::memory_order_release);
}

}  // namespace

void PlaneRingDraw(PlaneRing& ring) {
  Backoff backoff(true);
  while (!AllDrawn(ring)) {
    TakeOffer(ring);
    if (DrawNextRow(ring)) {
      backoff.Reset();
      ring.helperRows.fetch_add(1, std::memory_order_relaxed);
    } else {
      backoff.Pause();
    }
  }
}
