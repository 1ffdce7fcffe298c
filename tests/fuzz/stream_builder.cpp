#include "tests/fuzz/stream_builder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <random>

#include "tests/fixtures/vxm_builder.h"
#include "tests/video/frame_builder.h"
#include "video/value_streams.h"
#include "video/video.h"

namespace {

using RowValues = std::array<std::vector<int>, kStreamCount>;

// Code trees of a plane in the order their descriptions stand.
constexpr int kTreeSlots = 23;
constexpr int kSlotColourContext = 2;  // 16 of them
constexpr int kSlotColours = 18;
int SlotOf(int stream) {
  switch (stream) {
    case kStreamBlockTypes: return 0;
    case kStreamSubBlockTypes: return 1;
    case kStreamPatterns: return 19;
    case kStreamMotionX: return 20;
    case kStreamMotionY: return 21;
    case kStreamRuns: return 22;
    default: return kSlotColours;
  }
}

class Plane {
 public:
  Plane(uint32_t W, uint32_t H, uint32_t stride, uint32_t rows, std::mt19937& rng)
      : plan_(W, H), stride_(stride), rows_(rows), rng_(rng) {}

  // Fills the plan's rows with blocks after the recipe.
  void Draw(const CornerPlane& recipe);
  // Writes the plane's bits, padded to a word.
  std::vector<uint8_t> Write(const CornerCoding& coding);

 private:
  int Pick(uint32_t n) { return int(rng_() % n); }
  void Motion(uint32_t x, uint32_t y, RowValues& v, bool edges);
  void Coefficients(BitWriter& w);
  void RunsBlock(BitWriter& w, RowValues& v);
  void TwoColour(RowValues& v);
  void Literal(RowValues& v) {
    for (int k = 0; k < 64; ++k) v[kStreamColours].push_back(Pick(256));
  }
  void Kind(int kind, uint32_t x, uint32_t y, RowValues& v, BitWriter& w, bool edges);

  struct Tree {
    int index = 0;
    uint8_t symbolOf[16];
  };
  void WriteTree(Tree& tree, CornerCoding::Maps form, BitWriter& w);
  void Symbol(const Tree& tree, int value, BitWriter& w) const {
    const CodeTreeCode& code = CodeTreeCodeGet(tree.index);
    const int s = tree.symbolOf[value & 15];
    w.Put(code.bits[s], code.length[s]);
  }
  void WriteChunk(int stream, const std::vector<int>& v, const CornerCoding& coding, BitWriter& w);

  PlanePlan plan_;
  uint32_t stride_, rows_;
  std::mt19937& rng_;
  uint32_t motionTurn_ = 0;
  Tree trees_[kTreeSlots];
  int colourContext_ = 0;
};

void Plane::Motion(uint32_t x, uint32_t y, RowValues& v, bool edges) {
  // The farthest a source may lie towards each edge of the buffer's plane.
  const int left = -int(std::min<uint32_t>(15, x)), right = int(std::min<uint32_t>(15, stride_ - 8 - x));
  const int up = -int(std::min<uint32_t>(15, y)), down = int(std::min<uint32_t>(15, rows_ - 8 - y));
  int dx = left + Pick(uint32_t(right - left + 1)), dy = up + Pick(uint32_t(down - up + 1));
  if (edges) {
    switch (motionTurn_++ % 5) {
      case 0: dx = left, dy = up; break;
      case 1: dx = right, dy = down; break;
      case 2: dx = left, dy = down; break;
      case 3: dx = right, dy = up; break;
      default: break;  // anywhere between
    }
  }
  v[kStreamMotionX].push_back(dx);
  v[kStreamMotionY].push_back(dy);
}

void Plane::Coefficients(BitWriter& w) {
  int16_t coef[64] = {};
  const int count = Pick(8), spread = 1 + Pick(8), scale = Pick(4) == 0 ? 4000 : 60;
  for (int i = 0; i < count; ++i) {
    int row = Pick(uint32_t(spread)), col = Pick(uint32_t(spread));
    if (row + col == 0) col = 1;
    coef[row * 8 + col] = int16_t(Pick(uint32_t(2 * scale + 1)) - scale);
  }
  WriteCoefficients(w, coef);
  w.Put(uint32_t(Pick(16)), 4);  // every quantiser table
}

void Plane::RunsBlock(BitWriter& w, RowValues& v) {
  w.Put(uint32_t(Pick(16)), 4);  // scan pattern
  // Runs that end at 64 and runs that stop at 63 (one more colour) alike.
  uint32_t i = 0;
  while (i < 63) {
    // A run is a 4-bit symbol plus one: 1 to 16 positions.
    const uint32_t run = std::min<uint32_t>(1 + uint32_t(Pick(Pick(4) == 0 ? 16 : 6)), 64 - i);
    const bool single = Pick(3) != 0;
    w.PutBit(single);
    v[kStreamRuns].push_back(int(run - 1));
    for (uint32_t k = 0; k < (single ? 1 : run); ++k) v[kStreamColours].push_back(Pick(256));
    i += run;
  }
  if (i == 63) v[kStreamColours].push_back(Pick(256));
}

void Plane::TwoColour(RowValues& v) {
  v[kStreamColours].push_back(Pick(256));
  v[kStreamColours].push_back(Pick(256));
  for (int r = 0; r < 8; ++r) v[kStreamPatterns].push_back(Pick(256));
}

// The data of one block (or, for a doubled one, of its sub-kind).
void Plane::Kind(int kind, uint32_t x, uint32_t y, RowValues& v, BitWriter& w, bool edges) {
  switch (kind) {
    case kBlockMoved: Motion(x, y, v, edges); break;
    case kBlockRuns: RunsBlock(w, v); break;
    case kBlockMovedResidual:
      Motion(x, y, v, edges);
      w.Put(0, 7);
      w.Put(0, 3);
      w.Put(0b001000, 6);  // 4, 24, 44 not now; (0,2) codes 0 as +1
      break;
    case kBlockIntraTransform:
      // Equal neighbours now and then, so delta groups of width 0 occur.
      v[kStreamDcIntra].push_back(Pick(3) == 0 ? 1024 : Pick(2048));
      Coefficients(w);
      break;
    case kBlockSolid: v[kStreamColours].push_back(Pick(256)); break;
    case kBlockInterTransform:
      Motion(x, y, v, edges);
      v[kStreamDcInter].push_back(Pick(3) == 0 ? 0 : Pick(2047) - 1023);
      Coefficients(w);
      break;
    case kBlockTwoColour: TwoColour(v); break;
    case kBlockLiteral: Literal(v); break;
    default: break;  // copy and the kinds that draw nothing read nothing
  }
}

void Plane::Draw(const CornerPlane& recipe) {
  const uint32_t W = plan_.width, H = plan_.height, columns = W / 8;
  std::vector<bool> carry(columns + 1, false);  // doubled pairs the row above started
  uint32_t turn = 0, subTurn = 0;
  for (uint32_t y = 0; y < H; y += 8) {
    RowValues& v = plan_.rowValues[y / 8];
    BitWriter& w = plan_.rowBits[y / 8];
    const bool upper = (y & 8) == 0;
    if (upper) std::fill(carry.begin(), carry.end(), false);
    const bool carrying = std::find(carry.begin(), carry.end(), true) != carry.end();
    int want = recipe.rowKinds[(y / 8) % recipe.rowKinds.size()];
    // Kinds 12-15 exist only in a chunk of one kind; a row that has to
    // continue doubled pairs is not one.
    if (want >= 12 && carrying) want = 10 + int(y / 8) % 2;
    std::vector<bool> started(columns + 1, false);
    for (uint32_t x = 0; x < W;) {
      const uint32_t b = x / 8;
      if (!upper && carry[b]) {  // the lower half of a pair drawn above
        v[kStreamBlockTypes].push_back(kBlockDoubled);
        x += 16;
        continue;
      }
      int kind = want >= 0 ? want : int((y / 8 * 5 + turn++) % 12);
      if (kind == kBlockDoubled) {
        // Upper rows start pairs that the next row continues; a doubled
        // kind in a lower row of its own draws nothing but marks its cells.
        const bool fits = x + 16 <= W && (upper ? y + 16 <= H : !carry[b + 1]);
        if (!fits) kind = kBlockSolid;
      }
      v[kStreamBlockTypes].push_back(kind);
      if (kind != kBlockDoubled) {
        Kind(kind, x, y, v, w, recipe.edgeMotion);
        x += 8;
        continue;
      }
      if (upper) {
        const int sub = recipe.subKind >= 0 ? recipe.subKind : int(subTurn++ % 12);
        v[kStreamSubBlockTypes].push_back(sub);
        // Only the drawing sub-kinds read data; motion has no doubled form.
        if (sub == kBlockRuns || sub == kBlockIntraTransform || sub == kBlockSolid || sub == kBlockTwoColour ||
            sub == kBlockLiteral)
          Kind(sub, x, y, v, w, false);
        started[b] = true;
      }
      x += 16;
    }
    if (upper) carry = started;
  }
}

void Plane::WriteTree(Tree& tree, CornerCoding::Maps form, BitWriter& w) {
  uint8_t map[16];
  for (int i = 0; i < 16; ++i) map[i] = uint8_t(i);
  if (form == CornerCoding::kMixed) form = CornerCoding::Maps(Pick(3));
  tree.index = form == CornerCoding::kIdentity ? 0 : 1 + Pick(15);
  w.Put(uint32_t(tree.index), 4);
  if (form == CornerCoding::kExplicit) {
    // The first n + 1 values of a random order; the rest follow ascending.
    // (Shuffled here rather than by the library, whose order may differ
    // between standard libraries: the seeds must come out byte for byte.)
    uint8_t order[16];
    for (int i = 0; i < 16; ++i) order[i] = uint8_t(i);
    for (int i = 15; i > 0; --i) std::swap(order[i], order[Pick(uint32_t(i + 1))]);
    const int n = Pick(8);
    w.PutBit(1);
    w.Put(uint32_t(n), 3);
    bool used[16] = {};
    for (int i = 0; i <= n; ++i) {
      w.Put(order[i], 4);
      map[i] = order[i];
      used[order[i]] = true;
    }
    int k = n + 1;
    for (int value = 0; value < 16; ++value)
      if (!used[value]) map[k++] = uint8_t(value);
  } else if (form == CornerCoding::kShuffle) {
    // Random swap and merge bits, followed as the reader follows them.
    const int depth = Pick(4);
    w.PutBit(0);
    w.Put(uint32_t(depth), 2);
    for (int k = 0; k < 16; k += 2) {
      const bool swap = Pick(2) != 0;
      w.PutBit(swap);
      if (swap) std::swap(map[k], map[k + 1]);
    }
    for (int level = 1; level <= depth; ++level) {
      const int run = 1 << level;
      uint8_t merged[16];
      for (int start = 0; start < 16; start += 2 * run) {
        int a = start, b = start + run, o = start;
        while (a < start + run && b < start + 2 * run) {
          const bool takeB = Pick(2) != 0;
          w.PutBit(takeB);
          merged[o++] = takeB ? map[b++] : map[a++];
        }
        while (a < start + run) merged[o++] = map[a++];
        while (b < start + 2 * run) merged[o++] = map[b++];
      }
      std::copy(merged, merged + 16, map);
    }
  }
  for (int s = 0; s < 16; ++s) tree.symbolOf[map[s]] = uint8_t(s);
}

void Plane::WriteChunk(int stream, const std::vector<int>& v, const CornerCoding& coding, BitWriter& w) {
  w.Put(uint32_t(v.size()), StreamLengthBits(stream, plan_.width));
  if (v.empty()) return;
  const bool equal = std::all_of(v.begin(), v.end(), [&](int x) { return x == v[0]; });
  const bool fill = equal && coding.fill;
  const Tree& tree = trees_[SlotOf(stream)];
  switch (stream) {
    case kStreamBlockTypes:
    case kStreamSubBlockTypes: {
      // Kinds 12-15 have no symbol of their own: only the fill form says them.
      const bool mustFill = v[0] >= 12;
      w.PutBit(fill || mustFill);
      if (fill || mustFill) {
        w.Put(uint32_t(v[0]), 4);
        break;
      }
      int last = 0;  // a chunk's repeats start from kind 0
      for (size_t i = 0; i < v.size();) {
        size_t run = 0;
        while (coding.repeats && i + run < v.size() && v[i + run] == last) ++run;
        if (run >= 4) {
          static const int kRepeat[4] = {32, 12, 8, 4};
          for (int k = 0; k < 4; ++k) {
            if (run >= size_t(kRepeat[k])) {
              Symbol(tree, 15 - k, w);
              i += size_t(kRepeat[k]);
              break;
            }
          }
          continue;
        }
        Symbol(tree, v[i], w);
        last = v[i++];
      }
      break;
    }
    case kStreamColours: {
      auto colour = [&](int c) {
        Symbol(trees_[kSlotColourContext + colourContext_], c >> 4, w);
        Symbol(tree, c & 15, w);
        colourContext_ = c >> 4;
      };
      w.PutBit(fill);
      if (fill) colour(v[0]);
      else
        for (int c : v) colour(c);
      break;
    }
    case kStreamPatterns:
      for (int p : v) {
        Symbol(tree, p & 15, w);
        Symbol(tree, p >> 4, w);
      }
      break;
    case kStreamMotionX:
    case kStreamMotionY:
      w.PutBit(fill);
      if (fill) {
        w.PutSigned(v[0], 4);
      } else {
        for (int m : v) {
          Symbol(tree, std::abs(m), w);
          if (m != 0) w.PutBit(m < 0);
        }
      }
      break;
    case kStreamDcIntra:
    case kStreamDcInter:
      if (stream == kStreamDcIntra) w.Put(uint32_t(v[0]), 11);
      else w.PutSigned(v[0], 10);
      for (size_t g = 1; g < v.size(); g += 8) {
        const size_t end = std::min(v.size(), g + 8);
        uint32_t width = 15;
        if (coding.tightDc) {
          width = 0;
          for (size_t i = g; i < end; ++i) width = std::max(width, uint32_t(std::bit_width(uint32_t(std::abs(v[i] - v[i - 1])))));
        }
        w.Put(width, 4);
        if (width == 0) continue;
        for (size_t i = g; i < end; ++i) w.PutSigned(v[i] - v[i - 1], width);
      }
      break;
    default:  // runs: plain symbols
      w.PutBit(fill);
      if (fill) w.Put(uint32_t(v[0]), 4);
      else
        for (int r : v) Symbol(tree, r, w);
      break;
  }
}

std::vector<uint8_t> Plane::Write(const CornerCoding& coding) {
  BitWriter w;
  for (Tree& tree : trees_) WriteTree(tree, coding.maps, w);
  colourContext_ = 0;
  const size_t rows = plan_.rowValues.size();
  std::array<size_t, kStreamCount> coveredTo{};  // first row not yet in a chunk
  std::array<bool, kStreamCount> finished{};
  for (size_t r = 0; r < rows; ++r) {
    for (int s = 0; s < kStreamCount; ++s) {
      if (finished[s] || coveredTo[s] > r) continue;
      const uint32_t capacity =
          std::min(StreamCapacityFor(s, plan_.width), (1u << StreamLengthBits(s, plan_.width)) - 1);
      std::vector<int> chunk;
      size_t end = r, taking = 0;
      while (end < rows && chunk.size() + plan_.rowValues[end][s].size() <= capacity) {
        const std::vector<int>& add = plan_.rowValues[end][s];
        if (!add.empty()) {
          if (coding.rowsPerChunk != 0 && taking == coding.rowsPerChunk) break;
          // Kinds from 12 on stand only in chunks of one value.
          if (s <= kStreamSubBlockTypes && !chunk.empty()) {
            const bool high = std::any_of(add.begin(), add.end(), [](int k) { return k >= 12; }) || chunk[0] >= 12;
            const bool same = std::all_of(add.begin(), add.end(), [&](int k) { return k == chunk[0]; }) &&
                              std::all_of(chunk.begin(), chunk.end(), [&](int k) { return k == chunk[0]; });
            if (high && !same) break;
          }
          ++taking;
        }
        chunk.insert(chunk.end(), add.begin(), add.end());
        ++end;
      }
      // The chunk ends with the last row that takes from it, so the next
      // refill comes where values are needed again.
      while (!chunk.empty() && end > r + 1 && plan_.rowValues[end - 1][s].empty()) --end;
      if (chunk.empty()) finished[s] = true;  // a zero count: silent for the rest of the plane
      WriteChunk(s, chunk, coding, w);
      coveredTo[s] = end;
    }
    w.Append(plan_.rowBits[r]);
  }
  return w.words();
}

uint32_t RoundUp8(uint32_t v) { return (v + 7) / 8 * 8; }

// One frame's video part: every plane the movie has, drawn and written.
std::vector<uint8_t> FrameVideo(const CornerMovie& movie, const CornerFrame& frame, std::mt19937& rng) {
  const uint32_t chromaStride = RoundUp8((movie.width + 1) / 2), chromaRows = RoundUp8((movie.height + 1) / 2);
  auto plane = [&](uint32_t w, uint32_t h, uint32_t stride, uint32_t rows) {
    Plane p(RoundUp8(w), RoundUp8(h), stride, rows, rng);
    p.Draw(frame.plane);
    return p.Write(frame.coding);
  };
  const std::vector<uint8_t> alpha =
      movie.alpha ? plane(movie.width, movie.height, 2 * chromaStride, 2 * chromaRows) : std::vector<uint8_t>{};
  const std::vector<uint8_t> luma = plane(movie.width, movie.height, 2 * chromaStride, 2 * chromaRows);
  std::vector<uint8_t> chroma1, chroma2;
  if (!movie.grey) {
    chroma1 = plane((movie.width + 1) / 2, (movie.height + 1) / 2, chromaStride, chromaRows);
    chroma2 = plane((movie.width + 1) / 2, (movie.height + 1) / 2, chromaStride, chromaRows);
  }
  return BuildFrame(alpha, luma, chroma1, chroma2, movie.alpha, movie.revision != 'i');
}

}  // namespace

std::vector<uint8_t> BuildCornerMovie(const CornerMovie& plan) {
  std::mt19937 rng(plan.seed);
  VxmBuilder b;
  b.revision = plan.revision;
  b.width = plan.width;
  b.height = plan.height;
  b.rateNumerator = 10;
  b.videoFlags = (plan.alpha ? kVideoFlagAlpha : 0) | (plan.grey ? kVideoFlagGrayscale : 0) | (plan.scaleMode << 28);
  for (const CornerTrack& t : plan.tracks) b.tracks.push_back(VxmTrackSpec{t.decodedSize, t.format, t.id});
  for (const CornerFrame& f : plan.frames) {
    VxmFrameSpec frame;
    frame.key = f.key;
    frame.audio = f.audio;
    frame.video = FrameVideo(plan, f, rng);
    b.frames.push_back(std::move(frame));
  }
  return b.build();
}

std::vector<uint8_t> BuildCornerVideoInput(const CornerMovie& plan, bool decodeAlpha, bool oneBuffer) {
  std::mt19937 rng(plan.seed);
  std::vector<uint8_t> out;
  auto put16 = [&](uint32_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
  };
  put16(plan.width - 1);
  put16(plan.height - 1);
  const uint32_t frames = std::min<uint32_t>(uint32_t(plan.frames.size()), 4);
  out.push_back(uint8_t(uint32_t(plan.revision - 'f') | (plan.alpha ? 4 : 0) | (plan.grey ? 8 : 0) |
                        (decodeAlpha ? 16 : 0) | (oneBuffer ? 32 : 0) | ((frames - 1) << 6)));
  for (uint32_t i = 0; i < frames; ++i) {
    const std::vector<uint8_t> video = FrameVideo(plan, plan.frames[i], rng);
    if (i + 1 < frames) put16(uint32_t(video.size()));
    out.insert(out.end(), video.begin(), video.end());
  }
  return out;
}
