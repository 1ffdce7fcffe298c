// Dequantisation tables and the fixed-point inverse transform.
//
// The arithmetic is 32-bit two's complement that wraps (large DC values at
// high quantisers do overflow), so every sum and product goes through
// unsigned 32-bit arithmetic and is read back as signed; right shifts of
// the signed result are arithmetic.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "video/coefficients.h"
#include "video/kernels.h"
#include "video/transform_core.h"

namespace {

// Quantiser scale s(q).
constexpr double kQuantScale[16] = {1.0, 4.0 / 3.0, 5.0 / 3.0, 2.0, 8.0 / 3.0, 7.0 / 2.0, 4.0, 5.0,
                                    6.0, 8.0,       12.0,      17.0, 22.0,     28.0,      34.0, 44.0};

// Per-position weights M(p), raster order.
constexpr uint8_t kIntraWeights[64] = {
    16, 16, 16, 19, 16, 19, 22, 22, 22, 22, 26, 24, 26, 22, 22, 27,  //
    27, 27, 26, 26, 26, 29, 29, 29, 27, 27, 27, 26, 34, 34, 34, 29,  //
    29, 29, 27, 27, 37, 34, 34, 32, 32, 29, 29, 38, 37, 35, 35, 34,  //
    35, 40, 40, 40, 38, 38, 48, 48, 46, 46, 58, 56, 56, 69, 69, 83,
};
constexpr uint8_t kInterWeights[64] = {
    16, 17, 17, 18, 18, 18, 19, 19, 19, 19, 20, 20, 20, 20, 20, 21,  //
    21, 21, 21, 21, 21, 22, 22, 22, 22, 22, 22, 22, 23, 23, 23, 23,  //
    23, 23, 23, 23, 24, 24, 24, 25, 24, 24, 24, 25, 26, 26, 26, 26,  //
    25, 27, 27, 27, 27, 27, 28, 28, 28, 28, 30, 30, 30, 31, 31, 33,
};

struct DequantTables {
  int32_t intra[16][64];
  int32_t inter[16][64];
};

// Entry p of table q: 65536 x s(q) x M(p) / 16 x C(row) x C(column), taken
// left to right in double precision, rounded once to single precision and
// then half up. C(0) = 1, C(k) = sqrt(2) x cos(k pi / 16) folds the
// transform's own column and row scaling into the factors.
DequantTables BuildDequantTables() {
  const double pi = std::acos(-1.0);
  double c[8];
  c[0] = 1.0;
  for (int k = 1; k < 8; ++k) c[k] = std::sqrt(2.0) * std::cos(k * pi / 16.0);
  DequantTables t{};
  for (int q = 0; q < 16; ++q) {
    for (int p = 0; p < 64; ++p) {
      double intra = 65536.0 * kQuantScale[q] * kIntraWeights[p] / 16.0 * c[p / 8] * c[p % 8];
      double inter = 65536.0 * kQuantScale[q] * kInterWeights[p] / 16.0 * c[p / 8] * c[p % 8];
      t.intra[q][p] = static_cast<int32_t>(std::floor(static_cast<double>(static_cast<float>(intra)) + 0.5));
      t.inter[q][p] = static_cast<int32_t>(std::floor(static_cast<double>(static_cast<float>(inter)) + 0.5));
    }
  }
  return t;
}

const DequantTables& Tables() {
  static const DequantTables tables = BuildDequantTables();
  return tables;
}

}  // namespace

double DequantScale(unsigned q) { return kQuantScale[q & 15]; }
const int32_t* DequantIntra(unsigned q) { return Tables().intra[q & 15]; }
const int32_t* DequantInter(unsigned q) { return Tables().inter[q & 15]; }

const char* TransformVariantName() { return VideoKernelsActive().name; }

void TransformBlock(const int16_t coef[64], const int32_t table[64], uint8_t out[64]) {
  VideoKernelsActive().transform(coef, table, out);
}

void TransformBlockWide(const int16_t coef[64], const int32_t table[64], int32_t out[64]) {
  VideoKernelsActive().transformWide(coef, table, out);
}

namespace {

// The plain inverse transform; `store` receives each row's results after the
// rounding shift (127 rather than 128), so the decoder's form keeps the low 8
// bits and the encoder's wide form the whole value from the same arithmetic.
// Forced inline so the decoder's plain form compiles to the same single
// function as when it was written out by hand.
template <class Store>
[[gnu::always_inline]] inline void TransformBlockRows(const int16_t coef[64], const int32_t table[64], Store store) {
  int32_t x[64];
  for (int p = 0; p < 64; ++p) x[p] = WrapMul(coef[p], table[p]) >> 11;
  // Columns first; a column whose raw AC coefficients are all zero gives its
  // DC value in every row, which is what the full transform would give too.
  for (int col = 0; col < 8; ++col) {
    bool acZero = true;
    for (int row = 1; row < 8; ++row) acZero &= coef[row * 8 + col] == 0;
    int32_t v[8];
    for (int row = 0; row < 8; ++row) v[row] = x[row * 8 + col];
    if (acZero) {
      for (int row = 1; row < 8; ++row) v[row] = v[0];
    } else {
      TransformOne(v);
    }
    for (int row = 0; row < 8; ++row) x[row * 8 + col] = v[row];
  }
  for (int row = 0; row < 8; ++row) {
    int32_t* r = x + row * 8;
    TransformOne(r);
    for (int col = 0; col < 8; ++col) store(row * 8 + col, WrapAdd(r[col], 127) >> 8);
  }
}

}  // namespace

void TransformBlockPlain(const int16_t coef[64], const int32_t table[64], uint8_t out[64]) {
  TransformBlockRows(coef, table, [out](int i, int32_t v) { out[i] = static_cast<uint8_t>(v); });
}

void TransformBlockWidePlain(const int16_t coef[64], const int32_t table[64], int32_t out[64]) {
  TransformBlockRows(coef, table, [out](int i, int32_t v) { out[i] = v; });
}

namespace {

void TransformAddPlain(uint8_t* dst, uint32_t stride, const int16_t coef[64], const int32_t table[64],
                       const uint8_t prediction[64]) {
  uint8_t out[64];
  TransformBlockPlain(coef, table, out);
  AddResidual(dst, stride, out, prediction);
}

constexpr VideoKernels kPlain = {
    .name = "plain",
    .transform = TransformBlockPlain,
    .transformAdd = TransformAddPlain,
    .transformWide = TransformBlockWidePlain,
};

}  // namespace

const VideoKernels& VideoKernelsPlain() { return kPlain; }

const VideoKernels& VideoKernelsFor(uint32_t cpuFeatures) {
  if ((cpuFeatures & CpuAvx2) && VideoKernelsAvx2() != nullptr) return *VideoKernelsAvx2();
  if ((cpuFeatures & CpuSse2) && VideoKernelsSse2() != nullptr) return *VideoKernelsSse2();
  return kPlain;
}

// Chosen on the first call rather than at static initialisation, so that
// the order in which translation units start cannot matter.
const VideoKernels& VideoKernelsActive() {
  static const VideoKernels& active = VideoKernelsFor(PlatformCpuFeatures());
  return active;
}

uint8_t TransformDcValue(int16_t dc, const int32_t table[64]) {
  return static_cast<uint8_t>(WrapAdd(WrapMul(dc, table[0]) >> 11, 127) >> 8);
}

void TransformPut(uint8_t* dst, uint32_t stride, const int16_t coef[64], const int32_t table[64],
                  const VideoKernels& kernels) {
  uint8_t out[64];
  kernels.transform(coef, table, out);
  for (int row = 0; row < 8; ++row) std::memcpy(dst + row * stride, out + row * 8, 8);
}

void TransformPutDoubled(uint8_t* dst, uint32_t stride, const int16_t coef[64], const int32_t table[64],
                         const VideoKernels& kernels) {
  uint8_t out[64];
  kernels.transform(coef, table, out);
  for (int row = 0; row < 8; ++row) {
    uint8_t wide[16];
    for (int col = 0; col < 8; ++col) wide[2 * col] = wide[2 * col + 1] = out[row * 8 + col];
    std::memcpy(dst + (2 * row) * stride, wide, 16);
    std::memcpy(dst + (2 * row + 1) * stride, wide, 16);
  }
}

void TransformAdd(uint8_t* dst, uint32_t stride, const int16_t coef[64], const int32_t table[64],
                  const uint8_t prediction[64], const VideoKernels& kernels) {
  kernels.transformAdd(dst, stride, coef, table, prediction);
}

void AddResidual(uint8_t* dst, uint32_t stride, const uint8_t residual[64], const uint8_t prediction[64]) {
  for (int row = 0; row < 8; ++row) {
    uint8_t sum[8];
    for (int col = 0; col < 8; ++col)
      sum[col] = static_cast<uint8_t>(prediction[row * 8 + col] + residual[row * 8 + col]);
    std::memcpy(dst + row * stride, sum, 8);
  }
}
