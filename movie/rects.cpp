// Changed rectangles: the change map of the last decoded frame turned into
// at most eight rectangles that cover the redrawn 16x16 areas with little
// waste, in reading order and in output pixels.
#include <algorithm>

#include "movie/movie.h"
#include "movie/movie_internal.h"

namespace {

struct Box {
  int32_t x, y, w, h;  // pixels, multiples of 16; w == 0 means no box
  int64_t area() const { return int64_t(w) * h; }
};

struct Candidate {
  Box box;
  Box first, second;  // the best split's parts (bounding boxes, possibly empty)
  int64_t gain;       // area saved by the best split; <= 0: not worth splitting
};

// The bounding box of the changed blocks inside a region.
Box BoundingBox(const Movie* m, const Box& region) {
  const uint8_t* map = m->changeMap;
  const int32_t columns = int32_t(m->blockColumns);
  const int32_t c0 = region.x / 16, c1 = (region.x + region.w) / 16;  // c1, r1 exclusive
  const int32_t r0 = region.y / 16, r1 = (region.y + region.h) / 16;
  auto rowHas = [&](int32_t r) {
    const uint8_t* row = map + r * columns;
    for (int32_t c = c0; c < c1; ++c)
      if (row[c] != 0) return true;
    return false;
  };
  int32_t top = r0;
  while (top < r1 && !rowHas(top)) ++top;
  if (top == r1) return Box{0, 0, 0, 0};
  int32_t bottom = r1 - 1;
  while (!rowHas(bottom)) --bottom;
  auto columnHas = [&](int32_t c) {
    for (int32_t r = top; r <= bottom; ++r)
      if (map[r * columns + c] != 0) return true;
    return false;
  };
  int32_t left = c0;
  while (!columnHas(left)) ++left;
  int32_t right = c1 - 1;
  while (!columnHas(right)) --right;
  return Box{left * 16, top * 16, (right - left + 1) * 16, (bottom - top + 1) * 16};
}

// Half of a side for a split: (side / 2 + 15) rounded down to 16.
int32_t SplitAt(int32_t side) { return ((side / 2 + 15) / 16) * 16; }

Candidate Evaluate(const Movie* m, const Box& box) {
  Candidate c{box, {}, {}, 0};
  bool any = false;
  if (box.w >= 32) {
    const int32_t h = SplitAt(box.w);
    const Box a = BoundingBox(m, Box{box.x, box.y, h, box.h});
    const Box b = BoundingBox(m, Box{box.x + h, box.y, box.w - h, box.h});
    c.first = a;
    c.second = b;
    c.gain = box.area() - a.area() - b.area();
    any = true;
  }
  if (box.h >= 32) {
    const int32_t h = SplitAt(box.h);
    const Box a = BoundingBox(m, Box{box.x, box.y, box.w, h});
    const Box b = BoundingBox(m, Box{box.x, box.y + h, box.w, box.h - h});
    const int64_t gain = box.area() - a.area() - b.area();
    // The cut across the height replaces the other only when it saves more.
    if (!any || gain > c.gain) {
      c.first = a;
      c.second = b;
      c.gain = gain;
      any = true;
    }
  }
  if (!any) c.gain = 0;
  return c;
}

}  // namespace

int MovieGetChangedRects(Movie* m, uint32_t blitFlags) {
  if (m == nullptr) return 0;
  if ((blitFlags & kRectsBlitDirect) != 0) return 0;
  if (((blitFlags | m->openFlags) & OpenNeverSkip) == 0 && m->copySkipped != 0) return 0;
  if (m->changedRectCount != -1) return m->changedRectCount;

  Candidate list[8];
  int count = 0;
  const Box whole = BoundingBox(m, Box{0, 0, int32_t(m->lumaStride), int32_t(m->lumaRows)});
  if (whole.w != 0) list[count++] = Evaluate(m, whole);
  if ((blitFlags & kRectsBlitStretched) == 0) {
    while (count > 0 && count < 8) {
      int best = -1;
      for (int i = 0; i < count; ++i)
        if (list[i].gain > 0 && (best < 0 || list[i].gain > list[best].gain)) best = i;
      if (best < 0) break;
      const Box first = list[best].first, second = list[best].second;
      // A half without changed blocks has no box and is not emitted.
      if (first.w != 0) {
        list[best] = Evaluate(m, first);
        if (second.w != 0) list[count++] = Evaluate(m, second);
      } else {
        list[best] = Evaluate(m, second);
      }
    }
  }

  // Reading order, then the scaling mode of the last copy, then clipping.
  const uint32_t mode = (m->copyFlags & OpenScaleMask) >> kOpenScaleShift;
  int stored = 0;
  bool used[8] = {};
  for (int k = 0; k < count; ++k) {
    int pick = -1;
    for (int i = 0; i < count; ++i) {
      if (used[i]) continue;
      const int64_t key = int64_t(list[i].box.y) * 65536 + list[i].box.x;
      if (pick < 0 || key < int64_t(list[pick].box.y) * 65536 + list[pick].box.x) pick = i;
    }
    used[pick] = true;
    Box b = list[pick].box;
    if (ScaleDoublesHeight(mode)) {
      b.y *= 2;
      b.h *= 2;
    }
    if (ScaleDoublesWidth(mode)) {
      b.x *= 2;
      b.w *= 2;
    }
    b.w = std::min(b.w, int32_t(m->width) - b.x);
    b.h = std::min(b.h, int32_t(m->height) - b.y);
    if (b.w <= 0 || b.h <= 0) continue;
    m->changedRects[stored++] = MovieRect{b.x, b.y, b.w, b.h};
  }
  m->changedRectCount = stored;
  return stored;
}
