// Video encoding: per 8x8 block the kind that minimises squared error plus
// lambda times bits, per 16x16 area the doubled form when it is cheaper than
// its four blocks, motion search within +-15 on 16x16 areas refined per 8x8
// block; every plane written through a PlaneWriter.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>

#include "encoder/encoder.h"
#include "encoder/plane_writer.h"
#include "encoder/sad.h"
#include "encoder/transform.h"
#include "video/video.h"

namespace {

// Rough costs in bits of values that go through the code trees; the trees
// are chosen per plane after the decisions, so these are averages.
constexpr double kKindBits = 2.5;
constexpr double kColourBits = 6.0;
constexpr double kPatternBits = 5.0;
constexpr double kDcBits = 5.0;
constexpr double kRunBits = 3.0;
constexpr int kChromaQuantOffset = 3;
// Each 8x8 block's vector is searched within this distance of its area's
// (`--best`: the wider one): in fine texture a block often matches best
// a few pixels from where its area moved.
constexpr int kRefineRadius = 4;
constexpr int kBestRefineRadius = 7;
constexpr double kChromaLambdaFactor = 4.0;
// Lambda of a lifted frame's reused luma blocks against the frame's: bits
// there buy quality for the frames after it too.
constexpr double kReusedLambdaFactor = 0.5;

struct Candidate {
  int kind = -1;
  int sub = 0;
  int dx = 0, dy = 0;
  int q = 0;
  int dc = 0;
  int16_t coef[64];
  int8_t residual[64];
  uint8_t colours[80];
  int colourCount = 0;
  uint8_t patterns[8];
  int scan = 0;
  int runCount = 0;
  uint8_t runFill[64];
  uint8_t runLength[64];
  uint8_t recon[64];  // the 8x8 result (doubled: before doubling)
  double cost = 1e300;
};

struct Vector {
  int dx = 0, dy = 0;
};

struct Plane {
  uint32_t w = 0, h = 0;  // visible
  uint32_t W = 0, H = 0;  // decoded area, multiples of 8
  std::vector<uint8_t> src, ref, cur;
  std::vector<Vector> areaVectors;  // per 16x16 area
  std::vector<Vector> rowVectors;   // per row of areas: its most common vector
  // Bits of a block kind (after another kind, and again after itself) and of
  // each vector component's magnitude, sign included: what the plane's last
  // inter frame of the same group gave them, the decisions of the next
  // frame being much like its own.
  struct BitModel {
    double kindBits[16], kindAgainBits[16];
    double motionBits[2][16];
    void Reset() {
      for (int k = 0; k < 16; ++k) {
        kindBits[k] = 3.0;
        kindAgainBits[k] = 0.6;
        for (double* m : motionBits) m[k] = k == 0 ? 1.5 : 4.0 + 0.15 * k;
      }
    }
    void Learn(const PlaneWriter& writer);
  };
  BitModel bitModels[kVideoBitModels];
  BitModel* model = &bitModels[0];
  void ResetBitModel() {
    for (BitModel& m : bitModels) m.Reset();
  }
};

// Halfway from the old figures to the new lengths, and never dearer than a
// value the tree could take up cheaply: a kind unused in one frame gets the
// longest code there, which must not shut it out of the next.
void Plane::BitModel::Learn(const PlaneWriter& writer) {
  constexpr double kLongest = 8.0;
  uint8_t length[16];
  if (writer.CodeLengths(kStreamBlockTypes, length)) {
    for (int k = 0; k < 16; ++k) {
      const double bits = std::min<double>(length[k], kLongest);
      // Runs of one kind take a repeat code per 4 or more blocks.
      const double again = std::min(bits, 0.3 * std::min<double>(length[12], kLongest) + 0.2);
      kindBits[k] = 0.5 * (kindBits[k] + bits);
      kindAgainBits[k] = 0.5 * (kindAgainBits[k] + again);
    }
  }
  for (int c = 0; c < 2; ++c) {
    if (!writer.CodeLengths(c == 0 ? kStreamMotionX : kStreamMotionY, length)) continue;
    for (int d = 0; d < 16; ++d)
      motionBits[c][d] = 0.5 * (motionBits[c][d] + std::min<double>(length[d], kLongest) + (d != 0));
  }
}

}  // namespace

struct VideoEncoder {
  VideoEncoderConfig config;
  bool oldColours = false;
  bool swapChroma = false;  // revisions f, g: blue difference first
  Plane planes[4];          // luma, blue, red, alpha
  int planeCount = 0;
  uint64_t kindCounts[32] = {};
  bool haveReference = false;
  bool pending = false;  // the last encoded frame is not committed yet
  // Codes the chroma planes on a second thread while this one codes luma
  // (and alpha); it holds no planes of its own.
  std::unique_ptr<VideoEncoder> chromaWorker;

  // Per-frame state of the plane being coded.
  Plane* plane = nullptr;
  VideoFrameParams params;
  bool key = false;
  uint32_t allowed = 0;

  uint8_t Colour(int c) const {
    c = std::clamp(c, 0, 255);
    return uint8_t(oldColours && c == 0 ? 1 : c);
  }
  bool Allowed(int kind) const { return (allowed >> kind) & 1; }

  void SearchAreas();
  Vector SearchBlock(uint32_t x, uint32_t y) const;
  Vector RowVector(uint32_t y) const {
    return plane->rowVectors.empty() ? Vector{} : plane->rowVectors[std::min<size_t>(y / 16, plane->rowVectors.size() - 1)];
  }
  double MotionBits(int dx, int dy) const {
    return plane->model->motionBits[0][std::min(std::abs(dx), 15)] + plane->model->motionBits[1][std::min(std::abs(dy), 15)];
  }
  double VectorBits(const Vector& v, uint32_t y) const {
    const Vector row = RowVector(y);
    return v.dx == row.dx && v.dy == row.dy ? 0.5 : MotionBits(v.dx, v.dy);
  }
  Candidate BestSingle(uint32_t x, uint32_t y, const Vector* forced = nullptr);
  Candidate DecideSingle(uint32_t x, uint32_t y, const Vector* forced);
  bool Reused(uint32_t x, uint32_t y) const;
  bool lumaPlane = false;
  // Kinds are coded with repeats: the left neighbour's kind again is cheap.
  int leftKind = -1;
  double KindBits(int kind) const {
    return kind == leftKind ? plane->model->kindAgainBits[kind] : plane->model->kindBits[kind];
  }
  void UniformRow(std::vector<Candidate>& row, uint32_t by);
  Candidate BestDoubled(uint32_t x, uint32_t y);
  void TryTransform(const uint8_t* source, int stride, int size, const uint8_t* prediction, bool intra,
                    Candidate& best, Candidate& work, double extraBits);
  void TryFlatKinds(const uint8_t* block8, int doubledScale, const uint8_t* source, int stride,
                    Candidate& best, Candidate& work, double extraBits);
  double Finalise(Candidate& c, const uint8_t* source, int stride, int size, double bits) const;
  void Emit(const Candidate& c, PlaneWriter& writer) const;
  // What the last transform candidate to win was made from.
  struct TransformWinner {
    float w[64];
    const int32_t* table = nullptr;
    uint8_t prediction[64];
    bool predicted = false;
    const uint8_t* source = nullptr;
    int stride = 0, size = 8;
    double otherBits = 0;
  } winner;
  void RefineTransform(Candidate& best);
  void EncodePlane(Plane& target, bool chroma, std::vector<uint8_t>* out);
};

namespace {

// One over each factor of the dequantisation tables (intra, inter), so the
// quantiser multiplies.
const float* QuantReciprocals(bool intra, int q) {
  static const auto tables = [] {
    std::array<std::array<float, 64>, 32> t{};
    for (int k = 0; k < 32; ++k) {
      const int32_t* table = k < 16 ? DequantIntra(unsigned(k)) : DequantInter(unsigned(k - 16));
      for (int p = 0; p < 64; ++p) t[size_t(k)][size_t(p)] = float(1.0 / double(table[p]));
    }
    return t;
  }();
  return tables[size_t(intra ? q : 16 + q)].data();
}

void Upsample(const uint8_t in[64], uint8_t out[256]) {
  for (int r = 0; r < 16; ++r)
    for (int c = 0; c < 16; ++c) out[r * 16 + c] = in[(r / 2) * 8 + c / 2];
}

}  // namespace

// Sets the candidate's cost from its bits and the error of its result.
double VideoEncoder::Finalise(Candidate& c, const uint8_t* source, int stride, int size, double bits) const {
  uint32_t dist;
  if (size == 8) {
    dist = SadGet().ssd8x8(source, uint32_t(stride), c.recon, 8);
  } else {
    uint8_t big[256];
    Upsample(c.recon, big);
    dist = SadGet().ssd16x16(source, uint32_t(stride), big, 16);
  }
  c.cost = double(dist) + params.lambda * bits;
  return c.cost;
}

void VideoEncoder::SearchAreas() {
  Plane& p = *plane;
  const SadFunctions& sad = SadGet();
  uint32_t areasX = p.W / 16, areasY = p.H / 16;
  // The last frame's vectors are candidates; a size change drops them.
  std::vector<Vector> previous = std::move(p.areaVectors);
  if (previous.size() != size_t(areasX) * areasY) previous.assign(size_t(areasX) * areasY, Vector{});
  p.areaVectors.assign(size_t(areasX) * areasY, Vector{});
  for (uint32_t ay = 0; ay < areasY; ++ay)
    for (uint32_t ax = 0; ax < areasX; ++ax) {
      int x = int(ax * 16), y = int(ay * 16);
      const uint8_t* s = p.src.data() + size_t(y) * p.W + x;
      int x0 = std::max(-15, -x), x1 = std::min(15, int(p.W) - 16 - x);
      int y0 = std::max(-15, -y), y1 = std::min(15, int(p.H) - 16 - y);
      // A small penalty on long vectors keeps flat areas at rest.
      auto cost = [&](int dx, int dy) {
        return sad.sad16x16(s, p.W, p.ref.data() + size_t(y + dy) * p.W + (x + dx), p.W) +
               uint32_t(std::abs(dx) + std::abs(dy));
      };
      uint32_t best = cost(0, 0);
      Vector v;
      auto consider = [&](int dx, int dy) {
        if (dx < x0 || dx > x1 || dy < y0 || dy > y1) return false;
        const uint32_t c = cost(dx, dy);
        if (c >= best) return false;
        best = c;
        v = {dx, dy};
        return true;
      };
      if (config.fullSearch) {
        for (int dy = y0; dy <= y1; ++dy)
          for (int dx = x0; dx <= x1; ++dx) consider(dx, dy);
      } else {
        // Predicted search: the neighbours' vectors (left, above, above
        // right) and this area's in the last frame, then a diamond walk from
        // the best of them; a coarse ring at distance 8 catches new motion.
        const Vector* row = &p.areaVectors[size_t(ay) * areasX];
        if (ax) consider(row[ax - 1].dx, row[ax - 1].dy);
        if (ay) {
          const Vector* up = row - areasX;
          consider(up[ax].dx, up[ax].dy);
          if (ax + 1 < areasX) consider(up[ax + 1].dx, up[ax + 1].dy);
        }
        const Vector last = previous[size_t(ay) * areasX + ax];
        consider(last.dx, last.dy);
        for (int dy = -8; dy <= 8; dy += 8)
          for (int dx = -8; dx <= 8; dx += 8)
            if (dx || dy) consider(dx, dy);
        // Large diamond until it settles, then the small one.
        static const int kLarge[8][2] = {{0, -2}, {1, -1}, {2, 0}, {1, 1}, {0, 2}, {-1, 1}, {-2, 0}, {-1, -1}};
        static const int kSmall[4][2] = {{0, -1}, {1, 0}, {0, 1}, {-1, 0}};
        for (int step = 0; step < 16; ++step) {
          const Vector c = v;
          bool moved = false;
          for (const auto& d : kLarge) moved |= consider(c.dx + d[0], c.dy + d[1]);
          if (!moved) break;
        }
        const Vector c = v;
        for (const auto& d : kSmall) consider(c.dx + d[0], c.dy + d[1]);
      }
      p.areaVectors[size_t(ay) * areasX + ax] = v;
    }
  // A row whose moved blocks share one vector codes it once (a fill chunk):
  // the row's most common vector is every block's first candidate.
  p.rowVectors.assign(areasY + 1, Vector{});
  for (uint32_t ay = 0; ay < areasY; ++ay) {
    int bestCount = 0;
    for (uint32_t a = 0; a < areasX; ++a) {
      const Vector v = p.areaVectors[size_t(ay) * areasX + a];
      int n = 0;
      for (uint32_t b = 0; b < areasX; ++b) {
        const Vector w = p.areaVectors[size_t(ay) * areasX + b];
        n += w.dx == v.dx && w.dy == v.dy;
      }
      if (n > bestCount) {
        bestCount = n;
        p.rowVectors[ay] = v;
      }
    }
  }
  if (areasY) p.rowVectors[areasY] = p.rowVectors[areasY - 1];
}

// The 8x8 block's vector: its area's vector refined by +-4, the zero vector,
// or (outside whole areas) a search of the full +-15 range.
Vector VideoEncoder::SearchBlock(uint32_t x, uint32_t y) const {
  const Plane& p = *plane;
  const SadFunctions& sad = SadGet();
  const uint8_t* s = p.src.data() + size_t(y) * p.W + x;
  int x0 = std::max(-15, -int(x)), x1 = std::min(15, int(p.W) - 8 - int(x));
  int y0 = std::max(-15, -int(y)), y1 = std::min(15, int(p.H) - 8 - int(y));
  const Vector row = RowVector(y);
  // Squared error and bits weighed as the block's decision weighs them: a
  // moved block is chosen on exactly this (SAD picked vectors a few
  // hundredths of a dB worse).
  // A vector whose bits alone lose is not measured.
  double bestCost = 1e300;
  auto cost = [&](int dx, int dy) {
    const double bitCost = params.lambda * (dx == row.dx && dy == row.dy ? 0.5 : MotionBits(dx, dy));
    if (bitCost >= bestCost) return bitCost;
    return double(sad.ssd8x8(s, p.W, p.ref.data() + size_t(int(y) + dy) * p.W + (int(x) + dx), p.W)) + bitCost;
  };
  Vector best;
  bestCost = cost(0, 0);
  if (row.dx >= x0 && row.dx <= x1 && row.dy >= y0 && row.dy <= y1) {
    const double c = cost(row.dx, row.dy);
    if (c < bestCost) {
      bestCost = c;
      best = row;
    }
  }
  auto tryRange = [&](int cx, int cy, int radius) {
    for (int dy = std::max(y0, cy - radius); dy <= std::min(y1, cy + radius); ++dy)
      for (int dx = std::max(x0, cx - radius); dx <= std::min(x1, cx + radius); ++dx) {
        const double c = cost(dx, dy);
        if (c < bestCost) {
          bestCost = c;
          best = {dx, dy};
        }
      }
  };
  // No other vector costs less than its bits: the search cannot win.
  double leastBits[2];
  for (int c = 0; c < 2; ++c) leastBits[c] = *std::min_element(plane->model->motionBits[c], plane->model->motionBits[c] + 16);
  if (bestCost <= params.lambda * (leastBits[0] + leastBits[1])) return best;
  uint32_t ax = x / 16, ay = y / 16;
  if (ax < p.W / 16 && ay < p.H / 16) {
    Vector v = p.areaVectors[size_t(ay) * (p.W / 16) + ax];
    tryRange(v.dx, v.dy, config.fullSearch ? kBestRefineRadius : kRefineRadius);
  } else {
    tryRange(0, 0, 15);
  }
  return best;
}

// Intra or inter transform of an 8x8 block (or, size 16, the doubled form
// from the averaged 8x8), at the quantisers around the frame's.
void VideoEncoder::TryTransform(const uint8_t* source, int stride, int size, const uint8_t* prediction,
                                bool intra, Candidate& best, Candidate& work, double extraBits) {
  uint8_t block[64];
  if (size == 8) {
    for (int r = 0; r < 8; ++r) std::memcpy(block + r * 8, source + r * stride, 8);
  } else {
    for (int r = 0; r < 8; ++r)
      for (int c = 0; c < 8; ++c) {
        const uint8_t* s = source + 2 * r * stride + 2 * c;
        block[r * 8 + c] = uint8_t((s[0] + s[1] + s[stride] + s[stride + 1] + 2) / 4);
      }
  }
  float pixels[64], w[64];
  for (int i = 0; i < 64; ++i) pixels[i] = float(block[i]) - (prediction ? float(prediction[i]) : 0.f);
  TransformForward(pixels, w);
  const int centre = params.quant;
  // The frame's quantiser first: when it leaves no AC coefficient, a
  // coarser one only loses DC precision and is not tried.
  bool anyAc = true;
  for (int q : {centre, centre - 1, centre + 1}) {
    if (q < 0 || q > 15 || (q > centre && !anyAc)) continue;
    const int32_t* table = intra ? DequantIntra(unsigned(q)) : DequantInter(unsigned(q));
    const double deadZone = intra ? 0.22 : 0.32;
    work.q = q;
    double dcStep = table[0];
    int dc = int(std::lround(w[0] / dcStep));
    work.coef[0] = 0;
    const float* reciprocal = QuantReciprocals(intra, q);
    const float bias = float(0.5 - deadZone);
    for (int p = 1; p < 64; ++p) {
      // Rounding with a dead zone; the bias is positive, so truncation is the floor.
      const float v = w[p] * reciprocal[p];
      const int a = int(std::min(std::fabs(v) + bias, 32767.f));
      work.coef[p] = int16_t(v < 0 ? -a : a);
    }
    // The decoder keeps only the low 8 bits: move DC until nothing wraps.
    int32_t out[64];
    for (int attempt = 0; attempt < 6; ++attempt) {
      dc = intra ? std::clamp(dc, 0, 2047) : std::clamp(dc, -1023, 1023);
      work.coef[0] = int16_t(dc);
      TransformBlockWide(work.coef, table, out);
      int lo = 0, hi = 255;
      for (int i = 0; i < 64; ++i) {
        int v = out[i] + (prediction ? prediction[i] : 0);
        lo = std::min(lo, v);
        hi = std::max(hi, v);
      }
      if (lo >= 0 && hi <= 255) break;
      double pixelStep = dcStep / 524288.0;  // one DC unit in pixels
      int move = int(std::ceil((hi > 255 ? hi - 255 : -lo) / pixelStep));
      dc += hi > 255 ? -move : move;
    }
    for (int i = 0; i < 64; ++i) work.recon[i] = uint8_t(out[i] + (prediction ? prediction[i] : 0));
    work.dc = dc;
    if (q == centre) anyAc = std::any_of(work.coef + 1, work.coef + 64, [](int16_t c) { return c != 0; });
    // The error first: the coefficients' bits need counting only when the
    // candidate can still win.
    const double fixedBits = 4 + kDcBits + extraBits;
    const double withoutCoefficients = Finalise(work, source, stride, size, fixedBits);
    if (withoutCoefficients >= best.cost) continue;
    if (Finalise(work, source, stride, size, double(CoefficientBits(work.coef)) + fixedBits) >= best.cost)
      continue;
    best = work;
    // Kept for the block's final choice.
    std::memcpy(winner.w, w, sizeof w);
    winner.table = table;
    winner.predicted = prediction != nullptr;
    if (prediction) std::memcpy(winner.prediction, prediction, 64);
    winner.source = source;
    winner.stride = stride;
    winner.size = size;
    winner.otherBits = fixedBits;
  }
}

// The block's chosen transform: values whose bits buy less than their error
// are lowered, kept when the whole block comes out cheaper with DC still in
// range (done once per block: per candidate it cost a third more CPU for
// the same choices nearly everywhere).
void VideoEncoder::RefineTransform(Candidate& best) {
  const bool isTransform = best.kind == kBlockIntraTransform || best.kind == kBlockInterTransform ||
                           (best.kind == kBlockDoubled && best.sub == kBlockIntraTransform);
  if (!isTransform || best.cost <= 0) return;
  Candidate work = best;
  const uint8_t* prediction = winner.predicted ? winner.prediction : nullptr;
  CoefficientsOptimise(winner.w, winner.table, params.lambda, winner.size == 16 ? 4.0 : 1.0, work.coef);
  if (std::equal(work.coef, work.coef + 64, best.coef)) return;
  int32_t out[64];
  TransformBlockWide(work.coef, winner.table, out);
  for (int i = 0; i < 64; ++i) {
    const int v = out[i] + (prediction ? prediction[i] : 0);
    if (v < 0 || v > 255) return;
    work.recon[i] = uint8_t(v);
  }
  if (Finalise(work, winner.source, winner.stride, winner.size, double(CoefficientBits(work.coef)) + winner.otherBits) <
      best.cost)
    best = work;
}

// The kinds that draw from colours alone: solid, two colours, runs, literal.
// block8 is the 8x8 data (the averaged area when doubling).
void VideoEncoder::TryFlatKinds(const uint8_t* block8, int size, const uint8_t* source, int stride,
                                Candidate& best, Candidate& work, double extraBits) {
  const bool doubled = size == 16;
  auto ok = [&](int kind) { return doubled ? ((config.allowedSubKinds >> kind) & 1) : Allowed(kind); };
  int sum = 0;
  for (int i = 0; i < 64; ++i) sum += block8[i];
  const int mean = (sum + 32) / 64;
  if (ok(kBlockSolid)) {
    work.colours[0] = Colour(mean);
    work.colourCount = 1;
    std::memset(work.recon, work.colours[0], 64);
    if (Finalise(work, source, stride, size, kColourBits + extraBits) < best.cost) best = work;
  }
  // Each kind below costs at least its bits' weight: skip it when that
  // alone loses to the best so far.
  auto hopeless = [&](double bits) { return params.lambda * (bits + extraBits) >= best.cost; };
  if (ok(kBlockTwoColour) && !hopeless(2 * kColourBits + 8 * kPatternBits)) {
    // Two-means split, started at the mean.
    double threshold = sum / 64.0;
    int c0 = 0, c1 = 0;
    bool split = false;
    for (int iteration = 0; iteration < 3; ++iteration) {
      int n0 = 0, n1 = 0, s0 = 0, s1 = 0;
      for (int i = 0; i < 64; ++i) {
        if (block8[i] > threshold) {
          s1 += block8[i];
          ++n1;
        } else {
          s0 += block8[i];
          ++n0;
        }
      }
      if (n0 == 0 || n1 == 0) break;
      c0 = (s0 + n0 / 2) / n0;
      c1 = (s1 + n1 / 2) / n1;
      threshold = (c0 + c1) / 2.0;
      split = true;
    }
    if (split) {
      work.colours[0] = Colour(c0);
      work.colours[1] = Colour(c1);
      work.colourCount = 2;
      for (int r = 0; r < 8; ++r) {
        uint8_t bits = 0;
        for (int c = 0; c < 8; ++c) {
          int v = block8[r * 8 + c];
          bool one = std::abs(v - work.colours[1]) < std::abs(v - work.colours[0]);
          if (one) bits |= uint8_t(1u << c);
          work.recon[r * 8 + c] = one ? work.colours[1] : work.colours[0];
        }
        work.patterns[r] = bits;
      }
      if (Finalise(work, source, stride, size, 2 * kColourBits + 8 * kPatternBits + extraBits) < best.cost)
        best = work;
    }
  }
  // Runs only pay on blocks of few distinct colours (drawings, cards, text).
  int distinct = 0;
  if (ok(kBlockRuns)) {
    uint64_t seen[4] = {};
    for (int i = 0; i < 64; ++i) {
      uint8_t c = Colour(block8[i]);
      if (!((seen[c >> 6] >> (c & 63)) & 1)) ++distinct;
      seen[c >> 6] |= uint64_t(1) << (c & 63);
    }
  }
  const bool otherLossless = (config.allowedKinds & ((1u << kBlockIntraTransform) | (1u << kBlockLiteral))) != 0;
  if (ok(kBlockRuns) && (distinct <= 8 || !otherLossless) && !hopeless(4 + distinct * kColourBits)) {
    // Lossless runs along the scan that needs the fewest bits.
    double bestBits = 1e300;
    Candidate runs = work;
    for (int p = 0; p < 16; ++p) {
      uint8_t seq[64];
      for (int i = 0; i < 64; ++i) seq[i] = Colour(block8[kScanPatterns[p][i]]);
      double bits = 4;
      int count = 0, colours = 0;
      uint8_t fill[64], length[64], palette[80];
      int i = 0;
      // A scan stops counting once it cannot beat the best scan so far or
      // the block's best kind (runs rebuild the block exactly).
      bool dearer = false;
      while (i < 63 && !(dearer = bits >= bestBits || params.lambda * (bits + extraBits) >= best.cost)) {
        int run = 1;
        while (i + run < 64 && run < 16 && seq[i + run] == seq[i]) ++run;
        if (run >= 2) {
          fill[count] = 1;
          length[count++] = uint8_t(run);
          palette[colours++] = seq[i];
          bits += 1 + kRunBits + kColourBits;
          i += run;
          continue;
        }
        int n = 0;
        while (i + n < 64 && n < 16 && !(i + n + 1 < 64 && seq[i + n] == seq[i + n + 1])) {
          palette[colours++] = seq[i + n];
          ++n;
        }
        if (n == 0) n = 1, palette[colours++] = seq[i];
        fill[count] = 0;
        length[count++] = uint8_t(n);
        bits += 1 + kRunBits + n * kColourBits;
        i += n;
      }
      if (dearer) continue;
      if (i == 63) {
        palette[colours++] = seq[63];
        bits += kColourBits;
      }
      if (bits < bestBits) {
        bestBits = bits;
        runs.scan = p;
        runs.runCount = count;
        std::memcpy(runs.runFill, fill, size_t(count));
        std::memcpy(runs.runLength, length, size_t(count));
        std::memcpy(runs.colours, palette, size_t(colours));
        runs.colourCount = colours;
        for (int k = 0; k < 64; ++k) runs.recon[kScanPatterns[p][k]] = seq[k];
      }
    }
    if (Finalise(runs, source, stride, size, bestBits + extraBits) < best.cost) best = runs;
  }
  if (ok(kBlockLiteral) && !hopeless(64 * kColourBits)) {
    for (int i = 0; i < 64; ++i) work.recon[i] = work.colours[i] = Colour(block8[i]);
    work.colourCount = 64;
    if (Finalise(work, source, stride, size, 64 * kColourBits + extraBits) < best.cost) best = work;
  }
}

// Whether the previous picture predicts the block (unmoved or moved with its
// area) within the error of the coding the lift starts from: its detail is
// then carried on by the frames after a lifted one.
bool VideoEncoder::Reused(uint32_t x, uint32_t y) const {
  const Plane& p = *plane;
  const uint8_t* s = p.src.data() + size_t(y) * p.W + x;
  uint32_t err = SadGet().ssd8x8(s, p.W, p.ref.data() + size_t(y) * p.W + x, p.W);
  const uint32_t ax = x / 16, ay = y / 16;
  if (ax < p.W / 16 && ay < p.H / 16) {
    const Vector v = p.areaVectors[size_t(ay) * (p.W / 16) + ax];
    const int mx = int(x) + v.dx, my = int(y) + v.dy;
    if (mx >= 0 && my >= 0 && mx + 8 <= int(p.W) && my + 8 <= int(p.H))
      err = std::min(err, SadGet().ssd8x8(s, p.W, p.ref.data() + size_t(my) * p.W + mx, p.W));
  }
  return double(err) <= 64 * params.reuseError;
}

Candidate VideoEncoder::BestSingle(uint32_t x, uint32_t y, const Vector* forced) {
  if (key || !lumaPlane || params.reuseError <= 0 || !Reused(x, y)) return DecideSingle(x, y, forced);
  const double lambda = params.lambda;
  params.lambda *= kReusedLambdaFactor;
  Candidate c = DecideSingle(x, y, forced);
  params.lambda = lambda;
  return c;
}

Candidate VideoEncoder::DecideSingle(uint32_t x, uint32_t y, const Vector* forced) {
  Plane& p = *plane;
  const uint8_t* s = p.src.data() + size_t(y) * p.W + x;
  uint8_t block[64];
  for (int r = 0; r < 8; ++r) std::memcpy(block + r * 8, s + r * p.W, 8);
  Candidate best, work;
  if (!key) {
    const uint8_t* co = p.ref.data() + size_t(y) * p.W + x;
    if (Allowed(kBlockCopy)) {
      work.kind = kBlockCopy;
      for (int r = 0; r < 8; ++r) std::memcpy(work.recon + r * 8, co + r * p.W, 8);
      Finalise(work, s, int(p.W), 8, KindBits(kBlockCopy));
      best = work;
      if (best.cost == 0) return best;
    }
    Vector v = forced ? *forced : SearchBlock(x, y);
    uint8_t prediction[64];
    const uint8_t* m = p.ref.data() + size_t(int(y) + v.dy) * p.W + (int(x) + v.dx);
    for (int r = 0; r < 8; ++r) std::memcpy(prediction + r * 8, m + r * p.W, 8);
    work.dx = v.dx;
    work.dy = v.dy;
    const double motionBits = VectorBits(v, y);
    if (Allowed(kBlockMoved) && (v.dx || v.dy || !Allowed(kBlockCopy))) {
      work.kind = kBlockMoved;
      std::memcpy(work.recon, prediction, 64);
      if (Finalise(work, s, int(p.W), 8, KindBits(kBlockMoved) + motionBits) < best.cost) best = work;
      if (best.cost == 0) return best;
    }
    // Nothing else codes a block for less than about a dozen bits.
    if (best.cost <= params.lambda * 12) return best;
    // The transform first: its cost is the bound that rules most residuals out.
    if (Allowed(kBlockInterTransform)) {
      work.kind = kBlockInterTransform;
      TryTransform(s, int(p.W), 8, prediction, false, best, work, KindBits(kBlockInterTransform) + motionBits);
    }
    if (Allowed(kBlockMovedResidual)) {
      work.kind = kBlockMovedResidual;
      // The exact residual, and one with its low bits dropped where the
      // weight of bits makes them too dear.
      int drop = std::clamp(int(std::log2(std::max(1.0, params.lambda)) / 2) - 1, 0, 5);
      for (int variant = 0; variant < (drop > 0 ? 2 : 1); ++variant) {
        int8_t target[64];
        for (int i = 0; i < 64; ++i) {
          int d = int8_t(uint8_t(block[i] - prediction[i]));
          if (variant == 1) {
            int step = 1 << drop;
            int a = (std::abs(d) + step / 2) / step * step;
            if (a > 127) a = 127;
            d = d < 0 ? -a : a;
          }
          target[i] = int8_t(d);
        }
        // Every event (a value becoming nonzero, a later magnitude bit of 1)
        // costs at least its bit, and a new value its sign too.
        int nonzero = 0;
        for (int i = 0; i < 64; ++i) nonzero += target[i] != 0;
        const int events = int(ResidualEvents(target));
        const double least = KindBits(kBlockMovedResidual) + motionBits + 10 + std::min(events, 128) +
                             std::min(nonzero, 128);
        if (params.lambda * least >= best.cost) continue;
        BitWriter counter(true);
        int8_t decoded[64];
        ResidualWrite(target, counter, decoded);
        std::memcpy(work.residual, target, 64);
        for (int i = 0; i < 64; ++i) work.recon[i] = uint8_t(prediction[i] + decoded[i]);
        double bits = KindBits(kBlockMovedResidual) + motionBits + double(counter.BitCount());
        if (Finalise(work, s, int(p.W), 8, bits) < best.cost) best = work;
      }
    }
  }
  if (Allowed(kBlockIntraTransform)) {
    work.kind = kBlockIntraTransform;
    TryTransform(s, int(p.W), 8, nullptr, true, best, work, KindBits(kBlockIntraTransform));
  }
  // Flat kinds record their own kind.
  for (int kind : {kBlockSolid, kBlockTwoColour, kBlockRuns, kBlockLiteral}) {
    if (!Allowed(kind)) continue;
    uint32_t saved = allowed;
    allowed = 1u << kind;
    work.kind = kind;
    TryFlatKinds(block, 8, s, int(p.W), best, work, KindBits(kind));
    allowed = saved;
  }
  if (best.kind < 0) {
    // Nothing allowed codes this block: fall back to a solid colour or a copy.
    work.kind = key ? kBlockSolid : kBlockCopy;
    if (key) {
      int sum = 0;
      for (int i = 0; i < 64; ++i) sum += block[i];
      work.colours[0] = Colour((sum + 32) / 64);
      work.colourCount = 1;
      std::memset(work.recon, work.colours[0], 64);
    } else {
      const uint8_t* co = p.ref.data() + size_t(y) * p.W + x;
      for (int r = 0; r < 8; ++r) std::memcpy(work.recon + r * 8, co + r * p.W, 8);
    }
    Finalise(work, s, int(p.W), 8, KindBits(work.kind));
    best = work;
  }
  RefineTransform(best);
  return best;
}

namespace {
bool TakesVector(int kind) {
  return kind == kBlockMoved || kind == kBlockMovedResidual || kind == kBlockInterTransform;
}
}  // namespace

// When every block of a row that takes a vector takes the row's vector, the
// row's vectors cost a few bits in all (a fill chunk) instead of a few bits
// each: blocks that chose another vector are decided again with the row's,
// and the row keeps whichever whole is cheaper.
void VideoEncoder::UniformRow(std::vector<Candidate>& row, uint32_t by) {
  const Vector common = RowVector(by * 8);
  int onCommon = 0, off = 0;
  for (const Candidate& c : row) {
    if (!TakesVector(c.kind)) continue;
    if (c.dx == common.dx && c.dy == common.dy) ++onCommon;
    else ++off;
  }
  if (off == 0) return;
  // Separately coded, the blocks on the row's vector pay for it in full.
  const double perVector = MotionBits(common.dx, common.dy) - 0.5;
  double gain = params.lambda * perVector * onCommon;
  std::vector<std::pair<uint32_t, Candidate>> redone;
  for (uint32_t bx = 0; bx < row.size(); ++bx) {
    const Candidate& c = row[bx];
    if (!TakesVector(c.kind) || (c.dx == common.dx && c.dy == common.dy)) continue;
    const int x = int(bx * 8) + common.dx, y = int(by * 8) + common.dy;
    leftKind = bx ? row[bx - 1].kind : -1;
    Candidate again;
    if (x < 0 || y < 0 || x + 8 > int(plane->W) || y + 8 > int(plane->H)) {
      // The row's vector leaves the plane here: a kind without a vector.
      const uint32_t saved = allowed;
      allowed &= ~((1u << kBlockMoved) | (1u << kBlockMovedResidual) | (1u << kBlockInterTransform));
      again = BestSingle(bx * 8, by * 8);
      allowed = saved;
    } else {
      again = BestSingle(bx * 8, by * 8, &common);
    }
    gain += c.cost - again.cost;  // negative: the row's vector is worse here
    redone.emplace_back(bx, again);
  }
  if (gain <= 0) return;
  for (auto& [bx, c] : redone) row[bx] = c;
}

// The 16x16 area at (x, y) as one doubled block.
Candidate VideoEncoder::BestDoubled(uint32_t x, uint32_t y) {
  Plane& p = *plane;
  const uint8_t* s = p.src.data() + size_t(y) * p.W + x;
  uint8_t averaged[64];
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) {
      const uint8_t* a = s + 2 * r * p.W + 2 * c;
      averaged[r * 8 + c] = uint8_t((a[0] + a[1] + a[p.W] + a[p.W + 1] + 2) / 4);
    }
  Candidate best, work;
  work.kind = kBlockDoubled;
  const double headerBits = 2 * kKindBits + kKindBits;  // both rows' kinds and the sub-kind
  if ((config.allowedSubKinds >> kBlockIntraTransform) & 1) {
    work.sub = kBlockIntraTransform;
    TryTransform(s, int(p.W), 16, nullptr, true, best, work, headerBits);
  }
  for (int sub : {kBlockSolid, kBlockTwoColour, kBlockRuns, kBlockLiteral}) {
    if (!((config.allowedSubKinds >> sub) & 1)) continue;
    uint32_t saved = config.allowedSubKinds;
    config.allowedSubKinds = 1u << sub;
    work.sub = sub;
    TryFlatKinds(averaged, 16, s, int(p.W), best, work, headerBits);
    config.allowedSubKinds = saved;
  }
  best.kind = kBlockDoubled;
  RefineTransform(best);
  return best;
}

void VideoEncoder::Emit(const Candidate& c, PlaneWriter& w) const {
  const int kind = c.kind == kBlockDoubled ? c.sub : c.kind;
  if (c.kind == kBlockDoubled) {
    w.PutValue(kStreamBlockTypes, kBlockDoubled);
    w.PutValue(kStreamSubBlockTypes, c.sub);
  } else {
    w.PutValue(kStreamBlockTypes, c.kind);
  }
  BitWriter& bits = w.Bits();
  switch (kind) {
    case kBlockCopy:
      break;
    case kBlockMoved:
      w.PutValue(kStreamMotionX, c.dx);
      w.PutValue(kStreamMotionY, c.dy);
      break;
    case kBlockRuns: {
      bits.Put(uint32_t(c.scan), 4);
      int colour = 0;
      for (int k = 0; k < c.runCount; ++k) {
        bits.PutBit(c.runFill[k]);
        w.PutValue(kStreamRuns, c.runLength[k] - 1);
        int n = c.runFill[k] ? 1 : c.runLength[k];
        for (int i = 0; i < n; ++i) w.PutValue(kStreamColours, c.colours[colour++]);
      }
      while (colour < c.colourCount) w.PutValue(kStreamColours, c.colours[colour++]);
      break;
    }
    case kBlockMovedResidual: {
      w.PutValue(kStreamMotionX, c.dx);
      w.PutValue(kStreamMotionY, c.dy);
      int8_t decoded[64];
      ResidualWrite(c.residual, bits, decoded);
      break;
    }
    case kBlockIntraTransform:
      w.PutValue(kStreamDcIntra, c.dc);
      CoefficientsWrite(c.coef, bits);
      bits.Put(uint32_t(c.q), 4);
      break;
    case kBlockSolid:
      w.PutValue(kStreamColours, c.colours[0]);
      break;
    case kBlockInterTransform:
      w.PutValue(kStreamMotionX, c.dx);
      w.PutValue(kStreamMotionY, c.dy);
      w.PutValue(kStreamDcInter, c.dc);
      CoefficientsWrite(c.coef, bits);
      bits.Put(uint32_t(c.q), 4);
      break;
    case kBlockTwoColour:
      w.PutValue(kStreamColours, c.colours[0]);
      w.PutValue(kStreamColours, c.colours[1]);
      for (int r = 0; r < 8; ++r) w.PutValue(kStreamPatterns, c.patterns[r]);
      break;
    case kBlockLiteral:
      for (int i = 0; i < 64; ++i) w.PutValue(kStreamColours, c.colours[i]);
      break;
    default:
      break;
  }
}


void VideoEncoder::EncodePlane(Plane& target, bool chroma, std::vector<uint8_t>* out) {
  plane = &target;
  const VideoFrameParams savedParams = params;
  if (chroma) {
    // Chroma: a coarser quantiser and dearer bits. Its errors weigh less to
    // the eye; at the luma's settings chroma took about a third of the bits
    // of a real-footage clip.
    params.quant = std::clamp(params.quant + kChromaQuantOffset, 0, 15);
    params.lambda *= kChromaLambdaFactor;
  }
  Plane& p = *plane;
  lumaPlane = !chroma && &target == &planes[0];
  const uint32_t bw = p.W / 8, bh = p.H / 8;
  key = params.key || !haveReference;
  allowed = config.allowedKinds;
  if (key) allowed &= ~((1u << kBlockCopy) | (1u << kBlockMoved) | (1u << kBlockMovedResidual) |
                        (1u << kBlockInterTransform));
  const bool doubledAllowed = Allowed(kBlockDoubled) && (config.allowedSubKinds & kAllSubKinds);
  p.model = &p.bitModels[std::clamp(params.bitModel, 0, kVideoBitModels - 1)];
  if (!key) SearchAreas();

  PlaneWriterOptions options;
  options.oldColours = oldColours;
  options.mapForm = config.mapForm == 1 ? MapForm::Explicit : config.mapForm == 2 ? MapForm::Shuffle : MapForm::Best;
  options.maxChunkValues = config.maxChunkValues;
  PlaneWriter writer(p.W, p.H, options);

  std::vector<Candidate> upper(bw), lower(bw);
  std::vector<uint8_t> doubledAt(bw);
  auto place = [&](const Candidate& c, uint32_t bx, uint32_t by) {
    uint8_t* d = p.cur.data() + size_t(by) * 8 * p.W + bx * 8;
    if (c.kind == kBlockDoubled) {
      uint8_t big[256];
      Upsample(c.recon, big);
      for (int r = 0; r < 16; ++r) std::memcpy(d + r * p.W, big + r * 16, 16);
    } else {
      for (int r = 0; r < 8; ++r) std::memcpy(d + r * p.W, c.recon + r * 8, 8);
    }
  };
  for (uint32_t by = 0; by < bh; by += 2) {
    const bool pair = by + 1 < bh;
    for (uint32_t bx = 0; bx < bw; ++bx) {
      leftKind = bx ? upper[bx - 1].kind : -1;
      upper[bx] = BestSingle(bx * 8, by * 8);
      leftKind = bx && pair ? lower[bx - 1].kind : -1;
      if (pair) lower[bx] = BestSingle(bx * 8, by * 8 + 8);
      doubledAt[bx] = 0;
    }
    if (!key) {
      UniformRow(upper, by);
      if (pair) UniformRow(lower, by + 1);
    }
    if (pair && doubledAllowed) {
      for (uint32_t bx = 0; bx + 1 < bw; bx += 2) {
        Candidate d = BestDoubled(bx * 8, by * 8);
        double separate = upper[bx].cost + upper[bx + 1].cost + lower[bx].cost + lower[bx + 1].cost;
        if (d.cost < separate) {
          doubledAt[bx] = 1;
          upper[bx] = d;
        }
      }
    }
    for (int half = 0; half < (pair ? 2 : 1); ++half) {
      writer.BeginRow();
      for (uint32_t bx = 0; bx < bw; ++bx) {
        if (doubledAt[bx]) {
          if (half == 0) {
            Emit(upper[bx], writer);
            place(upper[bx], bx, by);
            ++kindCounts[kBlockDoubled];
            ++kindCounts[16 + upper[bx].sub];
          } else {
            writer.PutValue(kStreamBlockTypes, kBlockDoubled);  // drawn by the row above
          }
          ++bx;
          continue;
        }
        const Candidate& c = half == 0 ? upper[bx] : lower[bx];
        Emit(c, writer);
        place(c, bx, by + uint32_t(half));
        ++kindCounts[c.kind];
      }
    }
  }
  BitWriter bits;
  writer.Finish(bits);
  bits.AppendBytesTo(out);
  if (!key) p.model->Learn(writer);
  params = savedParams;
}

VideoFrameParams VideoParamsForQuality(double quality) {
  quality = std::clamp(quality, 0.0, 100.0);
  // Quantiser scale from 1 (quality 100) to 44 (quality 0), evenly in log.
  double scale = std::pow(44.0, (100.0 - quality) / 100.0);
  VideoFrameParams p;
  p.quant = 0;
  double bestGap = 1e9;
  for (int q = 0; q < 16; ++q) {
    double gap = std::fabs(std::log(DequantScale(unsigned(q)) / scale));
    if (gap < bestGap) {
      bestGap = gap;
      p.quant = q;
    }
  }
  p.lambda = 0.3 * scale * scale;
  return p;
}

VideoEncoder* VideoEncoderOpen(const VideoEncoderConfig& config) {
  if (config.width == 0 || config.height == 0 || config.width > 16384 || config.height > 16384) return nullptr;
  if (std::strchr("fghi", config.revision) == nullptr || config.revision == 0) return nullptr;
  auto e = std::make_unique<VideoEncoder>();
  e->config = config;
  e->oldColours = config.revision != 'i';
  e->swapChroma = config.revision == 'f' || config.revision == 'g';
  auto setup = [](Plane& p, uint32_t w, uint32_t h) {
    p.w = w;
    p.h = h;
    p.W = (w + 7) / 8 * 8;
    p.H = (h + 7) / 8 * 8;
    p.src.assign(size_t(p.W) * p.H, 0);
    p.ref.assign(size_t(p.W) * p.H, 0);
    p.cur.assign(size_t(p.W) * p.H, 0);
    p.ResetBitModel();
  };
  setup(e->planes[0], config.width, config.height);
  if (!config.gray) {
    setup(e->planes[1], (config.width + 1) / 2, (config.height + 1) / 2);
    setup(e->planes[2], (config.width + 1) / 2, (config.height + 1) / 2);
  }
  if (config.alpha) setup(e->planes[3], config.width, config.height);
  return e.release();
}

void VideoEncoderClose(VideoEncoder* encoder) { delete encoder; }

namespace {

// Copies a visible plane into the decoded area, repeating the last column
// and row into the padding (cheap to code, never shown).
void LoadPlane(Plane& p, const uint8_t* source, uint32_t stride) {
  for (uint32_t y = 0; y < p.H; ++y) {
    const uint8_t* row = source + size_t(std::min(y, p.h - 1)) * stride;
    uint8_t* d = p.src.data() + size_t(y) * p.W;
    std::memcpy(d, row, p.w);
    std::memset(d + p.w, row[p.w - 1], p.W - p.w);
  }
}

void Put32(std::vector<uint8_t>* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(uint8_t(v >> (8 * i)));
}

}  // namespace

void VideoEncodeFrame(VideoEncoder* e, const VideoSource& source, const VideoFrameParams& params,
                      std::vector<uint8_t>* out) {
  e->params = params;
  e->params.quant = std::clamp(params.quant, 0, 15);
  std::memset(e->kindCounts, 0, sizeof e->kindCounts);
  LoadPlane(e->planes[0], source.y, source.yStride);
  if (!e->config.gray) {
    LoadPlane(e->planes[1], source.u, source.uvStride);
    LoadPlane(e->planes[2], source.v, source.uvStride);
  }
  if (e->config.alpha) LoadPlane(e->planes[3], source.alpha, source.alphaStride);

  // Chroma on a second thread: the planes are independent, and the output
  // is the same bytes as when coded one after the other. A thread that
  // cannot start leaves the chroma to this one.
  std::vector<uint8_t> chroma;
  std::thread chromaThread;
  VideoEncoder* worker = nullptr;
  Plane *first = nullptr, *second = nullptr;
  const auto codeChroma = [&worker, &first, &second, &chroma] {
    worker->EncodePlane(*first, true, &chroma);
    worker->EncodePlane(*second, true, &chroma);
  };
  if (!e->config.gray) {
    if (!e->chromaWorker) e->chromaWorker = std::make_unique<VideoEncoder>();
    worker = e->chromaWorker.get();
    worker->config = e->config;
    worker->oldColours = e->oldColours;
    worker->haveReference = e->haveReference;
    worker->params = e->params;
    std::memset(worker->kindCounts, 0, sizeof worker->kindCounts);
    // Chroma plane 1 is the red difference, except in revisions f and g.
    first = &e->planes[e->swapChroma ? 1 : 2];
    second = &e->planes[e->swapChroma ? 2 : 1];
    if (e->config.chromaThread) {
      try {
        chromaThread = std::thread(codeChroma);
      } catch (const std::system_error&) {
      }
    }
  }
  if (e->config.alpha) {
    std::vector<uint8_t> plane;
    e->EncodePlane(e->planes[3], false, &plane);
    Put32(out, uint32_t(4 + plane.size()));
    out->insert(out->end(), plane.begin(), plane.end());
  }
  std::vector<uint8_t> luma;
  e->EncodePlane(e->planes[0], false, &luma);
  if (e->config.revision == 'i') Put32(out, uint32_t(4 + luma.size()));
  out->insert(out->end(), luma.begin(), luma.end());
  if (worker) {
    if (chromaThread.joinable())
      chromaThread.join();
    else
      codeChroma();
    out->insert(out->end(), chroma.begin(), chroma.end());
    for (int k = 0; k < 32; ++k) e->kindCounts[k] += worker->kindCounts[k];
  }
  e->pending = true;
}

void VideoEncoderCommit(VideoEncoder* e) {
  for (Plane& p : e->planes) std::swap(p.ref, p.cur);
  e->haveReference = true;
  e->pending = false;
}

const uint8_t* VideoEncoderPlane(const VideoEncoder* e, int index, uint32_t* width, uint32_t* height,
                                 uint32_t* stride) {
  if (index < 0 || index > 3 || e->planes[index].W == 0) return nullptr;
  const Plane& p = e->planes[index];
  if (width) *width = p.W;
  if (height) *height = p.H;
  if (stride) *stride = p.W;
  return e->pending ? p.cur.data() : p.ref.data();
}

const uint64_t* VideoEncoderKindCounts(const VideoEncoder* e) { return e->kindCounts; }

double VideoSceneDifference(const VideoSource& a, const VideoSource& b, uint32_t width, uint32_t height) {
  uint64_t sum = 0, n = 0;
  for (uint32_t y = 0; y < height; y += 4)
    for (uint32_t x = 0; x < width; x += 4) {
      sum += uint32_t(std::abs(int(a.y[size_t(y) * a.yStride + x]) - int(b.y[size_t(y) * b.yStride + x])));
      ++n;
    }
  return n ? double(sum) / double(n) : 0.0;
}
