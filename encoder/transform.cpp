#include "encoder/transform.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

// Quantiser scale s(q) as numerator / denominator.
constexpr double kScale[16] = {1.0,       4.0 / 3.0, 5.0 / 3.0, 2.0,  8.0 / 3.0, 7.0 / 2.0, 4.0,  5.0,
                               6.0,       8.0,       12.0,      17.0, 22.0,      28.0,      34.0, 44.0};

constexpr int kIntraWeights[64] = {16, 16, 16, 19, 16, 19, 22, 22, 22, 22, 26, 24, 26, 22, 22, 27,
                                   27, 27, 26, 26, 26, 29, 29, 29, 27, 27, 27, 26, 34, 34, 34, 29,
                                   29, 29, 27, 27, 37, 34, 34, 32, 32, 29, 29, 38, 37, 35, 35, 34,
                                   35, 40, 40, 40, 38, 38, 48, 48, 46, 46, 58, 56, 56, 69, 69, 83};
constexpr int kInterWeights[64] = {16, 17, 17, 18, 18, 18, 19, 19, 19, 19, 20, 20, 20, 20, 20, 21,
                                   21, 21, 21, 21, 21, 22, 22, 22, 22, 22, 22, 22, 23, 23, 23, 23,
                                   23, 23, 23, 23, 24, 24, 24, 25, 24, 24, 24, 25, 26, 26, 26, 26,
                                   25, 27, 27, 27, 27, 27, 28, 28, 28, 28, 30, 30, 30, 31, 31, 33};

// List index k -> raster position: groups of four list indices are 2x2 squares.
constexpr int kCoefficientOrder[64] = {0,  1,  8,  9,  2,  3,  10, 11, 4,  5,  12, 13, 6,  7,  14, 15,
                                       20, 21, 28, 29, 22, 23, 30, 31, 16, 17, 24, 25, 32, 33, 40, 41,
                                       34, 35, 42, 43, 48, 49, 56, 57, 50, 51, 58, 59, 18, 19, 26, 27,
                                       36, 37, 44, 45, 38, 39, 46, 47, 52, 53, 60, 61, 54, 55, 62, 63};

struct Tables {
  int32_t intra[16][64];
  int32_t inter[16][64];
};

// 65536 * s(q) * M(p) / 16 * C(row) * C(column), C(0) = 1 and
// C(k) = sqrt(2) cos(k pi / 16); the product is rounded to single precision
// and then half up, which reproduces the decoder's printed tables.
Tables BuildTables() {
  Tables t{};
  for (int q = 0; q < 16; ++q) {
    for (int p = 0; p < 64; ++p) {
      int r = p / 8, c = p % 8;
      double cr = r ? std::sqrt(2.0) * std::cos(r * M_PI / 16) : 1.0;
      double cc = c ? std::sqrt(2.0) * std::cos(c * M_PI / 16) : 1.0;
      float intra = float(65536.0 * kScale[q] * kIntraWeights[p] / 16 * cr * cc);
      float inter = float(65536.0 * kScale[q] * kInterWeights[p] / 16 * cr * cc);
      t.intra[q][p] = int32_t(std::floor(double(intra) + 0.5));
      t.inter[q][p] = int32_t(std::floor(double(inter) + 0.5));
    }
  }
  return t;
}

const Tables& TablesGet() {
  static const Tables tables = BuildTables();
  return tables;
}

// The decoder's one-dimensional transform (11-bit constants, each product
// shifted right by 11).
template <class T, class Mul>
void Idct1(const T x[8], T o[8], Mul mul) {
  T a0 = x[0] + x[4], a1 = x[0] - x[4], a2 = x[2] + x[6];
  T a3 = mul(x[2] - x[6], 2896) - a2;
  T e0 = a0 + a2, e3 = a0 - a2, e1 = a1 + a3, e2 = a1 - a3;
  T z11 = x[1] + x[7], z12 = x[1] - x[7], z13 = x[5] + x[3], z10 = x[5] - x[3];
  T t7 = z11 + z13;
  T t11 = mul(z11 - z13, 2896);
  T z5 = mul(z10 + z12, 3784);
  T t10 = mul(z12, 2217) - z5;
  T t12 = mul(x[3] - x[5], 5352) + z5;
  T t6 = t12 - t7, t5 = t11 - t6, t4 = t10 + t5;
  o[0] = e0 + t7;
  o[7] = e0 - t7;
  o[1] = e1 + t6;
  o[6] = e1 - t6;
  o[2] = e2 + t5;
  o[5] = e2 - t5;
  o[4] = e3 + t4;
  o[3] = e3 - t4;
}

// Inverse of the one-dimensional transform as a real matrix, so the forward
// transform is its exact counterpart: input u -> output t is A[t][u].
struct ForwardMatrix {
  double inverse[8][8];  // inverse[u][t]
};

ForwardMatrix BuildForward() {
  double a[8][8];
  for (int u = 0; u < 8; ++u) {
    double x[8] = {}, o[8];
    x[u] = 1.0;
    Idct1<double>(x, o, [](double v, int k) { return v * k / 2048.0; });
    for (int t = 0; t < 8; ++t) a[t][u] = o[t];
  }
  // Gauss-Jordan on [A | I].
  double m[8][16];
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 16; ++j) m[i][j] = j < 8 ? a[i][j] : (j - 8 == i ? 1.0 : 0.0);
  for (int c = 0; c < 8; ++c) {
    int pivot = c;
    for (int i = c + 1; i < 8; ++i)
      if (std::fabs(m[i][c]) > std::fabs(m[pivot][c])) pivot = i;
    for (int j = 0; j < 16; ++j) std::swap(m[c][j], m[pivot][j]);
    double d = m[c][c];
    for (int j = 0; j < 16; ++j) m[c][j] /= d;
    for (int i = 0; i < 8; ++i) {
      if (i == c) continue;
      double f = m[i][c];
      for (int j = 0; j < 16; ++j) m[i][j] -= f * m[c][j];
    }
  }
  ForwardMatrix f{};
  for (int u = 0; u < 8; ++u)
    for (int t = 0; t < 8; ++t) f.inverse[u][t] = m[u][8 + t];
  return f;
}

// The pending list shared by both writers, mirroring the decoder's walk.
struct PendingEntry {
  uint8_t index;
  uint8_t kind;  // 0 group with successors, 1 expand, 2 group, 3 single
  bool empty;
};

}  // namespace

int32_t DequantIntraGet(int q, int p) { return TablesGet().intra[q & 15][p & 63]; }
int32_t DequantInterGet(int q, int p) { return TablesGet().inter[q & 15][p & 63]; }
const int32_t* DequantTable(bool intra, int q) { return intra ? TablesGet().intra[q & 15] : TablesGet().inter[q & 15]; }
int CoefficientOrderGet(int k) { return kCoefficientOrder[k & 63]; }

void TransformInverse(const int16_t coefficients[64], const int32_t table[64], int32_t out[64]) {
  // Products wrap to 32 bits as the decoder's do; sums are kept wide (the
  // coefficients this encoder writes never overflow them).
  auto mul = [](int64_t v, int k) { return int64_t(int32_t(uint32_t(v * k)) >> 11); };
  int64_t x[64];
  for (int p = 0; p < 64; ++p) x[p] = int32_t(uint32_t(int64_t(coefficients[p]) * table[p])) >> 11;
  int64_t mid[64];
  for (int c = 0; c < 8; ++c) {
    bool acZero = true;
    for (int r = 1; r < 8; ++r) acZero &= coefficients[r * 8 + c] == 0;
    int64_t col[8], o[8];
    for (int r = 0; r < 8; ++r) col[r] = x[r * 8 + c];
    if (acZero) {
      for (int r = 0; r < 8; ++r) o[r] = col[0];
    } else {
      Idct1<int64_t>(col, o, mul);
    }
    for (int r = 0; r < 8; ++r) mid[r * 8 + c] = o[r];
  }
  for (int r = 0; r < 8; ++r) {
    int64_t o[8];
    Idct1<int64_t>(mid + r * 8, o, mul);
    for (int c = 0; c < 8; ++c) out[r * 8 + c] = int32_t((o[c] + 127) >> 8);
  }
}

void TransformForward(const float pixels[64], float w[64]) {
  static const ForwardMatrix f = BuildForward();
  double tmp[64];
  // pixels = A * Y * A^T (rows: t, columns: s) with Y[u][v] = c * table / 2^19.
  for (int u = 0; u < 8; ++u)
    for (int s = 0; s < 8; ++s) {
      double acc = 0;
      for (int t = 0; t < 8; ++t) acc += f.inverse[u][t] * pixels[t * 8 + s];
      tmp[u * 8 + s] = acc;
    }
  for (int u = 0; u < 8; ++u)
    for (int v = 0; v < 8; ++v) {
      double acc = 0;
      for (int s = 0; s < 8; ++s) acc += tmp[u * 8 + s] * f.inverse[v][s];
      w[u * 8 + v] = float(acc * 524288.0);  // coefficient * table = w
    }
}

namespace {

uint32_t Magnitude(int v) { return uint32_t(std::abs(v)); }

}  // namespace

// One pass over the pending list, exactly as the decoder walks it.
// Both writers share this shape; each supplies what a 1 bit means.
template <class Significant, class CodeValue, class Stop>
static void WalkPass(std::vector<PendingEntry>& entries, Significant significant,
                     CodeValue codeValue, Stop stop, BitWriter& out) {
  // Entries put at the front during this pass go into `added` and join the
  // front after it: the decoder does not visit them before the next pass.
  std::vector<PendingEntry> added;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (stop()) break;
    if (entries[i].empty) continue;
    for (;;) {
      PendingEntry& e = entries[i];
      int idx = e.index;
      int scopeEnd = e.kind == 3 ? idx + 1 : e.kind == 2 ? idx + 4 : e.kind == 1 ? idx + 16 : idx + 20;
      bool bit = significant(idx, scopeEnd);
      out.PutBit(bit);
      if (!bit) break;
      if (e.kind == 1) {
        e.kind = 2;
        entries.push_back({uint8_t(idx + 4), 2, false});
        entries.push_back({uint8_t(idx + 8), 2, false});
        entries.push_back({uint8_t(idx + 12), 2, false});
        continue;
      }
      if (e.kind == 3) {
        e.empty = true;
        codeValue(idx, /*single=*/true, added);
        break;
      }
      const bool successors = e.kind == 0;
      if (successors) {
        e.index = uint8_t(idx + 4);
        e.kind = 1;
      } else {
        e.empty = true;
      }
      for (int j = idx; j < idx + 4 && !stop(); ++j) codeValue(j, false, added);
      if (stop()) break;
      if (!successors) break;
    }
  }
  // Later front insertions go before earlier ones.
  for (const PendingEntry& a : added) {
    entries.insert(entries.begin(), a);
  }
}

void CoefficientsWrite(const int16_t coefficients[64], BitWriter& out) {
  // By list index.
  int value[64];
  uint32_t top = 0;
  for (int k = 0; k < 64; ++k) {
    value[k] = k == 0 ? 0 : coefficients[kCoefficientOrder[k]];
    top = std::max(top, Magnitude(value[k]));
  }
  uint32_t planes = 0;
  while (top >> planes) ++planes;
  out.Put(planes, 4);
  if (planes == 0) return;
  std::vector<PendingEntry> entries = {{4, 0, false}, {24, 0, false}, {44, 0, false},
                                       {1, 3, false}, {2, 3, false},  {3, 3, false}};
  bool coded[64] = {};
  for (int b = int(planes) - 1; b >= 0; --b) {
    const uint32_t threshold = 1u << b;
    auto significant = [&](int first, int end) {
      for (int k = first; k < end && k < 64; ++k)
        if (!coded[k] && Magnitude(value[k]) >= threshold) return true;
      return false;
    };
    auto codeMagnitude = [&](int k) {
      if (b > 0) out.Put(Magnitude(value[k]) & (threshold - 1), unsigned(b));
      out.PutBit(value[k] < 0);
      coded[k] = true;
    };
    auto codeValue = [&](int k, bool single, std::vector<PendingEntry>& added) {
      if (single) {
        codeMagnitude(k);
        return;
      }
      bool defer = Magnitude(value[k]) < threshold;
      out.PutBit(defer);
      if (defer) {
        added.push_back({uint8_t(k), 3, false});
      } else {
        codeMagnitude(k);
      }
    };
    WalkPass(entries, significant, codeValue, [] { return false; }, out);
  }
}

void ResidualWrite(const int8_t residual[64], BitWriter& out, int8_t decoded[64]) {
  int value[64];
  uint32_t top = 0;
  for (int k = 0; k < 64; ++k) {
    value[k] = residual[kCoefficientOrder[k]];
    top = std::max(top, Magnitude(value[k]));
  }
  uint32_t planes = 0;  // N: the first mask is 2^N
  if (top > 0) {
    while ((top >> planes) > 1) ++planes;
  }
  // Count the events a full coding takes, to set the limit: one per value
  // that becomes nonzero and one per later magnitude bit that is set.
  uint32_t events = 0;
  for (int k = 0; k < 64; ++k) events += uint32_t(__builtin_popcount(Magnitude(value[k])));
  const uint32_t limit = events == 0 ? 0 : std::min<uint32_t>(events - 1, 127);
  out.Put(limit, 7);
  out.Put(planes, 3);

  int rebuilt[64] = {};
  std::vector<int> nonzero;
  std::vector<PendingEntry> entries = {{4, 0, false}, {24, 0, false}, {44, 0, false}, {0, 2, false}};
  uint32_t eventCount = 0;
  bool done = false;
  auto event = [&] {
    if (eventCount == limit) done = true;
    ++eventCount;
  };
  for (int level = int(planes); level >= 0 && !done; --level) {
    const uint32_t mask = 1u << level;
    for (int k : nonzero) {
      if (done) break;
      bool set = (Magnitude(value[k]) & mask) != 0;
      out.PutBit(set);
      if (set) {
        rebuilt[k] += rebuilt[k] < 0 ? -int(mask) : int(mask);
        event();
      }
    }
    if (done) break;
    // Positions not yet nonzero and significant at this level: the top bit
    // of their magnitude is `mask`.
    auto isNew = [&](int k) {
      return rebuilt[k] == 0 && Magnitude(value[k]) >= mask && Magnitude(value[k]) < 2 * mask;
    };
    auto significant = [&](int first, int end) {
      for (int k = first; k < end && k < 64; ++k)
        if (isNew(k)) return true;
      return false;
    };
    auto setValue = [&](int k) {
      nonzero.push_back(k);
      out.PutBit(value[k] < 0);
      rebuilt[k] = value[k] < 0 ? -int(mask) : int(mask);
      event();
    };
    auto codeValue = [&](int k, bool single, std::vector<PendingEntry>& added) {
      if (single) {
        setValue(k);
        return;
      }
      bool defer = !isNew(k);
      out.PutBit(defer);
      if (defer) {
        added.push_back({uint8_t(k), 3, false});
      } else {
        setValue(k);
      }
    };
    WalkPass(entries, significant, codeValue, [&] { return done; }, out);
  }
  for (int k = 0; k < 64; ++k) decoded[kCoefficientOrder[k]] = int8_t(rebuilt[k]);
}
