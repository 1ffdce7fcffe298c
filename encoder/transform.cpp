#include "encoder/transform.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <vector>

#include "video/video.h"

namespace {

// The decoder's one-dimensional transform in real arithmetic (each product
// by an 11-bit constant taken exactly): the model the forward matrix below
// inverts. The decoder's own integer form is TransformBlockWide.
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

// The list in a fixed buffer that grows at both ends: at most 6 initial
// entries, 9 appended by expansions and one front insertion per position.
class PendingList {
 public:
  PendingList(std::initializer_list<PendingEntry> initial) {
    for (const PendingEntry& e : initial) entries_[end_++] = e;
  }
  size_t size() const { return end_ - begin_; }
  PendingEntry& operator[](size_t i) { return entries_[begin_ + i]; }
  void push_back(const PendingEntry& e) { entries_[end_++] = e; }
  void push_front(const PendingEntry& e) { entries_[--begin_] = e; }

 private:
  static constexpr size_t kFront = 72;
  PendingEntry entries_[kFront + 24];
  size_t begin_ = kFront, end_ = kFront;
};

// Entries a pass puts at the front, kept until the pass ends.
struct AddedEntries {
  PendingEntry entries[64];
  size_t count = 0;
  void push_back(const PendingEntry& e) { entries[count++] = e; }
};

}  // namespace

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

// Squared pixel error of a unit change of the forward coefficient w at each
// position: the basis functions are orthogonal, so errors add by position.
const double* BasisWeights() {
  static const auto weights = [] {
    double norm[8] = {};
    for (int u = 0; u < 8; ++u) {
      double x[8] = {}, o[8];
      x[u] = 1.0;
      Idct1<double>(x, o, [](double v, int k) { return v * k / 2048.0; });
      for (double t : o) norm[u] += t * t;
    }
    std::array<double, 64> w{};
    for (int u = 0; u < 8; ++u)
      for (int v = 0; v < 8; ++v) w[size_t(u * 8 + v)] = norm[u] * norm[v] / (524288.0 * 524288.0);
    return w;
  }();
  return weights.data();
}

uint32_t Magnitude(int v) { return uint32_t(std::abs(v)); }

}  // namespace

// One pass over the pending list, exactly as the decoder walks it.
// Both writers share this shape; each supplies what a 1 bit means.
template <class Significant, class CodeValue, class Stop>
static void WalkPass(PendingList& entries, Significant significant,
                     CodeValue codeValue, Stop stop, BitWriter& out) {
  // Entries put at the front during this pass go into `added` and join the
  // front after it: the decoder does not visit them before the next pass.
  AddedEntries added;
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
  for (size_t a = 0; a < added.count; ++a) entries.push_front(added.entries[a]);
}

void CoefficientsWrite(const int16_t coefficients[64], BitWriter& out, uint64_t stopAbove) {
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
  PendingList entries = {{4, 0, false}, {24, 0, false}, {44, 0, false},
                         {1, 3, false}, {2, 3, false},  {3, 3, false}};
  // Positions not coded yet whose magnitude reaches the current plane, as a
  // mask: every larger one was coded in an earlier pass, so these are the
  // ones whose top bit is this plane.
  uint64_t byTop[16] = {};
  for (int k = 1; k < 64; ++k)
    if (value[k]) byTop[31 - __builtin_clz(Magnitude(value[k]))] |= uint64_t(1) << k;
  auto stop = [&] { return out.BitCount() > stopAbove; };
  for (int b = int(planes) - 1; b >= 0 && !stop(); --b) {
    const uint32_t threshold = 1u << b;
    uint64_t pending = byTop[b];
    auto significant = [&](int first, int end) {
      end = std::min(end, 64);
      const uint64_t upTo = end == 64 ? ~uint64_t(0) : (uint64_t(1) << end) - 1;
      return (pending & upTo & ~((uint64_t(1) << first) - 1)) != 0;
    };
    auto codeMagnitude = [&](int k) {
      if (b > 0) out.Put(Magnitude(value[k]) & (threshold - 1), unsigned(b));
      out.PutBit(value[k] < 0);
      pending &= ~(uint64_t(1) << k);
    };
    auto codeValue = [&](int k, bool single, AddedEntries& added) {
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
    WalkPass(entries, significant, codeValue, stop, out);
  }
}

uint32_t ResidualEvents(const int8_t residual[64]) {
  // Set bits of each magnitude (at most 128) counted in the value itself:
  // the loop vectorises, where a population count per value would be a
  // library call on the baseline processor.
  uint32_t events = 0;
  for (int k = 0; k < 64; ++k) {
    uint32_t x = Magnitude(residual[k]);
    x -= (x >> 1) & 0x55;
    x = (x & 0x33) + ((x >> 2) & 0x33);
    events += (x + (x >> 4)) & 0x0F;
  }
  return events;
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
  // The events a full coding takes set the limit.
  const uint32_t events = ResidualEvents(residual);
  const uint32_t limit = events == 0 ? 0 : std::min<uint32_t>(events - 1, 127);
  out.Put(limit, 7);
  out.Put(planes, 3);

  int rebuilt[64] = {};
  int nonzero[64];
  int nonzeroCount = 0;
  PendingList entries = {{4, 0, false}, {24, 0, false}, {44, 0, false}, {0, 2, false}};
  uint32_t eventCount = 0;
  bool done = false;
  auto event = [&] {
    if (eventCount == limit) done = true;
    ++eventCount;
  };
  for (int level = int(planes); level >= 0 && !done; --level) {
    const uint32_t mask = 1u << level;
    for (int n = 0; n < nonzeroCount; ++n) {
      const int k = nonzero[n];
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
      nonzero[nonzeroCount++] = k;
      out.PutBit(value[k] < 0);
      rebuilt[k] = value[k] < 0 ? -int(mask) : int(mask);
      event();
    };
    auto codeValue = [&](int k, bool single, AddedEntries& added) {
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

// Every entry's bits follow from the top bit (plane) of each value: an
// entry is tested once per pass from the pass it is first visited down to
// the top plane within its scope, where it opens; a value of a group opened
// at plane g takes its defer bit, then (when below g) one test per pass as
// a single until its own plane, then its lower bits and sign: g + 2 bits in
// either case, g + 1 for a zero (a single through every later pass). The
// scopes partition the block, so the order of the walk does not matter.
namespace {

// Each list index's top plane (-1 for a zero; index 0 unused) and, per
// group of four list indices, the highest of them and the nonzero count.
struct Planes {
  int8_t top[64];
  int8_t groupTop[16], groupNonzero[16];
  void Group(int g) {
    int m = -1, n = 0;
    for (int k = g == 0 ? 1 : 4 * g; k < 4 * g + 4; ++k) {
      m = std::max<int>(m, top[k]);
      n += top[k] >= 0;
    }
    groupTop[g] = int8_t(m);
    groupNonzero[g] = int8_t(n);
  }
  uint32_t Bits() const;
};

uint32_t Planes::Bits() const {
  const int highest = *std::max_element(groupTop, groupTop + 16);
  const int planes = highest + 1;
  uint32_t bits = 4;
  if (planes == 0) return bits;
  auto open = [&](int g, int plane) { bits += uint32_t(4 * (plane + 1) + groupNonzero[g]); };
  // The three first singles, from the first pass.
  for (int k = 1; k < 4; ++k) bits += uint32_t(top[k] >= 0 ? planes + 1 : planes);
  for (int first : {1, 6, 11}) {  // groups of list indices 4, 24, 44 and their successors
    const int m1 = *std::max_element(groupTop + first + 1, groupTop + first + 5);
    const int m0 = std::max<int>(groupTop[first], m1);  // group with successors
    bits += uint32_t(planes - std::max(m0, 0));
    if (m0 < 0) continue;
    open(first, m0);
    bits += uint32_t(m0 + 1 - std::max(m1, 0));  // its successors, from the same pass
    if (m1 < 0) continue;
    for (int g = first + 1; g < first + 5; ++g) {
      bits += uint32_t(m1 + 1 - std::max<int>(groupTop[g], 0));
      if (groupTop[g] >= 0) open(g, groupTop[g]);
    }
  }
  return bits;
}

int8_t TopPlane(int value) { return int8_t(int(BitLength(Magnitude(value))) - 1); }

Planes PlanesOf(const int16_t coefficients[64]) {
  Planes planes;
  planes.top[0] = -1;
  for (int k = 1; k < 64; ++k) planes.top[k] = TopPlane(coefficients[kCoefficientOrder[k]]);
  for (int g = 0; g < 16; ++g) planes.Group(g);
  return planes;
}

}  // namespace

uint32_t CoefficientBits(const int16_t coefficients[64]) {
  // A group's top plane is its values' OR's; only the singles need their own.
  Planes planes;
  for (int g = 0; g < 16; ++g) {
    uint32_t any = 0;
    int n = 0;
    for (int k = g == 0 ? 1 : 4 * g; k < 4 * g + 4; ++k) {
      const uint32_t m = Magnitude(coefficients[kCoefficientOrder[k]]);
      if (g == 0) planes.top[k] = int8_t(int(BitLength(m)) - 1);
      any |= m;
      n += m != 0;
    }
    planes.groupTop[g] = int8_t(int(BitLength(any)) - 1);
    planes.groupNonzero[g] = int8_t(n);
  }
  return planes.Bits();
}

void CoefficientsOptimise(const float w[64], const int32_t table[64], double lambda, double errorScale,
                          int16_t coefficients[64]) {
  const double* weight = BasisWeights();
  Planes planes = PlanesOf(coefficients);
  int8_t* top = planes.top;
  double current = planes.Bits();
  // Lowers the values at list indices [first, end) whose top bit is the
  // highest among them to the largest value of the plane below (nothing,
  // from 1): a value pays one bit per plane below its group's top plane
  // and a sign, so only the group's top plane changes the bits. Kept when
  // it pays, and tried again.
  auto lowerTop = [&](int first, int end) {
    for (;;) {
      int highest = -1;
      for (int k = first; k < end; ++k) highest = std::max<int>(highest, top[k]);
      if (highest < 0) return;
      const int plane = 1 << highest;
      int16_t saved[4];
      int8_t savedTop[4];
      double addedError = 0;
      for (int k = first; k < end; ++k) {
        const int p = kCoefficientOrder[k];
        const int level = saved[k - first] = coefficients[p];
        savedTop[k - first] = top[k];
        if (top[k] < highest) continue;
        const int lower = level > 0 ? plane - 1 : 1 - plane;
        const double before = double(w[p]) - double(level) * table[p];
        const double after = double(w[p]) - double(lower) * table[p];
        addedError += errorScale * weight[p] * (after * after - before * before);
        coefficients[p] = int16_t(lower);
        top[k] = int8_t(highest - 1);
      }
      // Lowering a group rarely saves more than a few dozen bits.
      planes.Group(first / 4);
      const double trial = addedError >= lambda * 40 ? current : planes.Bits();
      if (addedError + lambda * (trial - current) >= 0) {
        for (int k = first; k < end; ++k) {
          coefficients[kCoefficientOrder[k]] = saved[k - first];
          top[k] = savedTop[k - first];
        }
        planes.Group(first / 4);
        return;
      }
      current = trial;
    }
  };
  // Each value alone, from the last, then each group of four together.
  for (int k = 63; k >= 1; --k) lowerTop(k, k + 1);
  for (int first = 60; first >= 4; first -= 4) lowerTop(first, first + 4);
}
