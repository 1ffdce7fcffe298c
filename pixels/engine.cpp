// The full-picture and changed-area engines, the planar copy and the two
// measured choices (lead-in alignment, line-doubling strategy).
#include <algorithm>
#include <cstring>
#include <utility>

#include "pixels/engine.h"
#include "platform/platform.h"

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
// The counter values are only ever compared with each other within the same copy state, so their
// unit is never needed.
static uint64_t CycleCounterRead() { return __rdtsc(); }
static bool CycleCounterExists() { return true; }
#else
// Without a counter, PrepareColourTables sees CycleCounterExists return false and stores -1 in
// cycleCounter. No copy then times anything.
static uint64_t CycleCounterRead() { return 0; }
static bool CycleCounterExists() { return false; }
#endif

namespace {

// Takes bits 28-30 of the flags; for example 0x60000000 gives 6, which is ScaleHalfInterlace.
int ScaleOf(uint32_t flags) { return static_cast<int>((flags & CopyScaleMask) >> CopyScaleShift); }
bool DoubledWidth(int mode) { return ScaleDoublesWidth(uint32_t(mode)); }
bool LineDoubling(int mode) { return ScaleWritesRowsTwice(uint32_t(mode)); }
bool Interlaced(int mode) { return ScaleInterlacesRows(uint32_t(mode)); }
// These sets write pixel pairs that share one U and one V, so their geometry must be made even
// first.
bool PairSet(const ConverterSet& set) { return set.id == SetYuy2 || set.id == SetUyvy; }

// The converters one copy uses, chosen from the set by scale mode, grey and
// path.
struct Selection {
  // even and odd are the bulk converters for an even or odd source x at the start of a bulk run.
  // groupLog2 decides how the group count is rounded. choice indexes the per-set choice words.
  BulkConverter even, odd;
  RowPair rows;
  int groupLog2;
  bool doubledWidth, lineDoubling, simd;
  int choice;  // index of the choice words
};

// The bulk row comes from bulk[simd][doubledWidth] and the row converters from
// rows[lineDoubling][doubledWidth][grey]. For example, SIMD with doubled width and colour gives
// choice 4 + 2 + 0 = 6.
Selection Select(const PixelCopyState& st, const ConverterSet& set, int mode, uint32_t flags) {
  Selection s{};
  const bool grey = (flags & CopyGrayscale) != 0;
  s.simd = st.simd && !(flags & CopyNoMmx);
  s.doubledWidth = DoubledWidth(mode);
  s.lineDoubling = LineDoubling(mode);
  const BulkEntry* e = set.bulk[s.simd][s.doubledWidth];
  if (grey) {
    s.even = s.odd = e[BulkGrey].convert;
    s.groupLog2 = e[BulkGrey].groupLog2;
  } else {
    s.even = e[BulkEven].convert;
    s.odd = e[BulkOdd].convert;
    // Grey uses one converter for both parities. Colour takes the larger group size, so whichever
    // parity runs gets a count it can handle.
    s.groupLog2 = std::max(e[BulkEven].groupLog2, e[BulkOdd].groupLog2);
  }
  s.rows = set.rows[s.lineDoubling][s.doubledWidth][grey];
  s.choice = (s.simd ? 4 : 0) + (s.doubledWidth ? 2 : 0) + (grey ? 1 : 0);
  return s;
}

// ConvertTwice runs the bulk converter a second time, one caller pitch lower. ConvertAndCopy
// converts into the scratch rows and then copies each row twice.
enum class Doubling { ConvertTwice, ConvertAndCopy };

// Makes sure the two scratch rows hold rowBytes each; false when they
// cannot be had (the caller converts twice instead).
bool ScratchReserve(PixelCopyState& st, size_t rowBytes) {
  // Each row is rounded up to a multiple of 32 bytes, so 100 becomes 128. One block holds both
  // rows, and the second row starts need bytes in.
  size_t need = (rowBytes + 31) & ~size_t{31};
  // The block is reused whenever it is big enough; it never shrinks.
  if (st.scratch && st.scratchRowBytes >= need) return true;
  uint8_t* block = static_cast<uint8_t*>(MemAlloc(2 * need));
  if (!block) {
    st.scratchUnavailable = true;
    return false;
  }
  // The old block is freed only after the new one exists. A failed attempt therefore leaves the
  // previous scratch and its size untouched.
  MemFree(st.scratch);
  st.scratch = block;
  st.scratchRowBytes = need;
  st.scratchUnavailable = false;
  return true;
}

// Runs one bulk converter on the pair; with line doubling every written row
// also lands one caller's pitch lower, by either strategy.
void BulkPair(PixelCopyState& st, CopyContext& c, BulkConverter bulk, int groups, bool lineDoubling,
              Doubling how, size_t rowBytes) {
  if (!lineDoubling) {
    bulk(c, groups);
    return;
  }
  // The context is copied before the first pass and restored for the second pass, which is shifted
  // one caller pitch down. Afterwards c takes the first pass's end state, so the next converter
  // continues right after this run.
  if (how == Doubling::ConvertTwice) {
    CopyContext start = c;
    bulk(c, groups);
    CopyContext after = c;
    c = start;
    c.dest[0] += c.pitch;
    c.dest[1] += c.pitch;
    bulk(c, groups);
    c = after;
    return;
  }
  // rowBytes must equal what the bulk converter writes per row. After the copies, dest is set just
  // past those bytes, the same place a direct conversion would leave it.
  uint8_t* rows[2] = {c.dest[0], c.dest[1]};
  c.dest[0] = st.scratch;
  c.dest[1] = st.scratch + st.scratchRowBytes;
  bulk(c, groups);
  for (int r = 0; r < 2; ++r) {
    const uint8_t* from = st.scratch + r * st.scratchRowBytes;
    std::memcpy(rows[r], from, rowBytes);
    std::memcpy(rows[r] + c.pitch, from, rowBytes);
    c.dest[r] = rows[r] + rowBytes;
  }
}

// Saturates at 24 bits so that the value still fits in bits 8-31 of a choice word after shifting
// by 8.
uint32_t Elapsed24(uint64_t start) {
  uint64_t d = CycleCounterRead() - start;
  return d > 0xFFFFFF ? 0xFFFFFF : static_cast<uint32_t>(d);
}

// Alignment choice: one measurement step after a timed pair.
void AlignAfterPair(uint32_t& w, uint32_t elapsed) {
  // With bit 1 clear, the first variant (destination lead-in) was just timed. Its cycles are
  // stored, the counter bits are kept, and bit 1 is set so that the next timed pair uses the
  // source lead-in.
  if (!(w & 2)) {
    w = (elapsed << 8) | (w & 0xF8) | 2;  // first variant timed; next pair times the second
    return;
  }
  // The fresh word 0x80 starts the counter at 16. Seventeen net wins for the source lead-in give 3
  // (decided, source), and sixteen net losses give 1 (decided, destination).
  uint32_t counter = (w >> 3) & 31;
  if (elapsed < (w >> 8)) {
    if (counter == 0) {
      w = 3;
      return;
    }
    --counter;
  } else {
    if (counter == 31) {
      w = 1;
      return;
    }
    ++counter;
  }
  // The stored cycles stay in bits 8-31, so the next comparison is against the same first-variant
  // time.
  w = (w & ~0xFFu) | counter << 3;  // undecided: bits 0-2 clear, the first variant next
}

// Line-doubling choice: one measurement step; true once decided.
bool DoublingAfterPair(uint32_t& w, uint32_t elapsed) {
  if (w & 2) {
    // Masking with 0xFC keeps the counter, clears bit 1 and leaves the word undecided.
    w = (elapsed << 8) | (w & 0xFC);  // convert-twice timed; the next pair times convert-and-copy
    return false;
  }
  // Starting from 0x82 the counter is 32. Reaching 0 while convert-and-copy keeps winning decides
  // 3 (convert and copy), and passing 63 decides 1 (convert twice).
  uint32_t counter = (w >> 2) & 63;
  if (elapsed < (w >> 8)) {
    if (counter == 0) {
      w = 3;
      return true;
    }
    --counter;
  } else {
    if (counter == 63) {
      w = 1;
      return true;
    }
    ++counter;
  }
  // Bit 1 is set again so that the next pair times convert-twice against the stored cycles.
  w = (w & ~0xFFu) | counter << 2 | 2;
  return false;
}

// The geometry of the full engine after any pair-set adjustment: x places
// the first pixel, alignX is its index from a 4-byte aligned base.
void FullCopyCore(PixelCopyState& st, uint8_t* destination, int x, int alignX, int y, ptrdiff_t pitch,
                  const PicturePlanes& pic, int sx, int sy, int width, int height, int lumaStride,
                  uint32_t flags, const uint8_t* alphaPlane, const ConverterSet& set) {
  const int mode = ScaleOf(flags);
  const ptrdiff_t callerPitch = pitch;
  // Example: sy 5 becomes 2, and with the doubled stride that is source row 4. The chroma stride
  // becomes the original luma stride, so each pair of kept rows takes every other chroma row.
  if (mode == ScaleHalfInterlace) {
    // The engine sees a half-height picture of the even rows. Integer
    // halving: an odd last row is not written.
    sy /= 2;
    height /= 2;
    lumaStride *= 2;
    pitch *= 2;
  }
  // A one-row picture halved to 0 rows writes nothing.
  if (width <= 0 || height <= 0) return;
  const int bpp = set.bytesPerPixel;
  // The picture's first row lands at row y of the caller's rows, whatever
  // the row step of the scale mode.
  uint8_t* d0 = destination + static_cast<ptrdiff_t>(bpp) * x + callerPitch * y;
  // A pair's second row lands two caller rows down. Line doubling fills the row in between through
  // BulkPair and the row converters, which use c.pitch.
  if (Interlaced(mode) || LineDoubling(mode)) pitch *= 2;

  const Selection s = Select(st, set, mode, flags);
  // For example, 4 bytes per pixel, width 320 and doubled width give 2560 bytes per destination
  // row.
  const size_t rowBytes = static_cast<size_t>(bpp) * width * (s.doubledWidth ? 2 : 1);
  const ptrdiff_t chromaStride = lumaStride / 2;
  const uint8_t* l0 = pic.luma + static_cast<ptrdiff_t>(sy) * lumaStride + sx;
  const uint8_t* a0 = alphaPlane ? alphaPlane + static_cast<ptrdiff_t>(sy) * lumaStride + sx : nullptr;
  // One chroma sample covers 2x2 luma pixels, so sx 7 reads chroma column 3.
  const ptrdiff_t chromaStart = static_cast<ptrdiff_t>(sy / 2) * chromaStride + sx / 2;
  const uint8_t* vRow = pic.firstChroma + chromaStart;
  const uint8_t* uRow = pic.secondChroma + chromaStart;
  // Revisions f and g store the chroma planes the other way round; the
  // pointer exchange alone puts every format right.
  if (flags & CopySwapChroma) std::swap(uRow, vRow);

  CopyContext c{};
  c.pitch = callerPitch;
  c.colour = &PixelColourTables();
  c.pack = &st.pack;
  // Chroma is advanced separately, since it moves one row for each two luma rows.
  auto advanceRows = [&](int rows) {
    d0 += pitch * rows;
    l0 += static_cast<ptrdiff_t>(lumaStride) * rows;
    if (a0) a0 += static_cast<ptrdiff_t>(lumaStride) * rows;
  };

  int current = sy;
  const int last = sy + height - 1;
  if (current & 1) {
    // An odd first row is converted alone, so that pairs share chroma rows.
    c.dest[0] = d0;
    c.luma[0] = l0;
    c.alpha[0] = a0;
    c.u = uRow;
    c.v = vRow;
    s.rows.single(c, width, sx);
    advanceRows(1);
    uRow += chromaStride;
    vRow += chromaStride;
    ++current;
  }

  const bool timing = st.cycleCounter == 1;
  // destLead is the number of pixels needed to reach a 4-aligned destination index; alignX 5 gives
  // (-5) & 3 = 3. sourceLead makes the bulk start at an even source x. Both are capped by width.
  const int destLead = std::min((-alignX) & 3, width);
  const int sourceLead = std::min(sx & 1, width);
  uint32_t& align = st.alignChoice[set.id][s.choice];
  // A decided word ages by 4 per row, which keeps bits 0 and 1. With height 240 it passes 0x2000
  // on the ninth copy and returns to 0x80, so the choice is measured again.
  if (align & 1) {
    align += 4u * static_cast<uint32_t>(height);
    if (align > 0x2000) align = 0x80;
  }
  if (align == 0) align = 0x80;

  Doubling how = Doubling::ConvertAndCopy;
  bool doublingMeasuring = false;
  uint32_t& doubling = st.doublingChoice[set.id][s.choice];
  // When the scratch rows cannot be had, this copy converts twice and touches no doubling word.
  if (s.lineDoubling) {
    if (!ScratchReserve(st, rowBytes)) {
      how = Doubling::ConvertTwice;
    } else if (timing) {
      // A decided word that is still young picks its strategy from bit 1. An undecided or aged
      // word restarts at 0x82, and every pair of this copy is then timed.
      if ((doubling & 1) && doubling <= 0x2000) {
        doubling += 4u * static_cast<uint32_t>(height);
        how = (doubling & 2) ? Doubling::ConvertAndCopy : Doubling::ConvertTwice;
      } else {
        doubling = 0x82;
        doublingMeasuring = true;
      }
    }
  }

  // Example: sy 1 and height 6 means row 1 is converted alone, the pairs are rows 2-3 and 4-5, and
  // row 6 is handled after the loop.
  const int pairs = (last - current + 1) / 2;
  for (int p = 0; p < pairs; ++p) {
    c.dest[0] = d0;
    c.dest[1] = d0 + pitch;
    c.luma[0] = l0;
    c.luma[1] = l0 + lumaStride;
    c.alpha[0] = a0;
    c.alpha[1] = a0 ? a0 + lumaStride : nullptr;
    c.u = uRow;
    c.v = vRow;

    uint64_t started = 0;
    if (doublingMeasuring) {
      how = (doubling & 2) ? Doubling::ConvertTwice : Doubling::ConvertAndCopy;
      started = CycleCounterRead();
    } else if (destLead != sourceLead && timing && !(align & 1)) {
      align |= 4;
      started = CycleCounterRead();
    }
    const int lead = (align & 2) ? sourceLead : destLead;

    int at = sx, remaining = width;
    if (lead > 0) {
      at = s.rows.few(c, lead, at);
      remaining -= lead;
    }
    // Example: 45 remaining pixels give 11 groups. An 8-pixel bulk converter (groupLog2 3) takes
    // 10 groups, and the row converters do the last 5 pixels.
    int groups = remaining / 4;
    if (s.groupLog2 == 3) groups &= ~1;
    if (groups > 0) {
      size_t bytes = static_cast<size_t>(bpp) * groups * 4 * (s.doubledWidth ? 2 : 1);
      // The parity follows the x after the lead-in; a 3-pixel lead from sx 0 starts the bulk at 3
      // and uses the odd converter.
      BulkPair(st, c, (at & 1) ? s.odd : s.even, groups, s.lineDoubling, how, bytes);
      at += groups * 4;
      remaining -= groups * 4;
    }
    if (remaining > 0) s.rows.few(c, remaining, at);

    if (doublingMeasuring) {
      if (DoublingAfterPair(doubling, Elapsed24(started))) {
        doublingMeasuring = false;
        how = (doubling & 2) ? Doubling::ConvertAndCopy : Doubling::ConvertTwice;
      }
    } else if (align & 4) {
      AlignAfterPair(align, Elapsed24(started));
    }
    advanceRows(2);
    uRow += chromaStride;
    vRow += chromaStride;
    current += 2;
  }
  // The last row is left over when the rows after any odd first row are odd in number.
  if (current <= last) {
    c.dest[0] = d0;
    c.luma[0] = l0;
    c.alpha[0] = a0;
    c.u = uRow;
    c.v = vRow;
    s.rows.single(c, width, sx);
  }
}

}  // namespace

// Formats with alpha fall back to the opaque sets when the movie has no alpha plane.
// PixelCopyPicture handles 0 and 15 before it asks for a set.
int PixelSetForFormat(int format, bool hasAlpha) {
  switch (format) {
    case FormatRgb24: return SetRgb24A;
    case FormatBgr24: return SetRgb24B;
    case FormatRgb32: return SetRgb32A;
    case FormatBgr32: return SetRgb32B;
    case FormatArgb32: return hasAlpha ? SetRgb32AlphaA : SetRgb32A;
    case FormatAbgr32: return hasAlpha ? SetRgb32AlphaB : SetRgb32B;
    case FormatArgb4444: return hasAlpha ? SetRgb16Alpha4 : SetRgb16;
    case FormatArgb1555: return hasAlpha ? SetRgb16Alpha1 : SetRgb16;
    case FormatRgb555:
    case FormatRgb565:
    case FormatSixBitA:
    case FormatSixBitB: return SetRgb16;
    case FormatYuy2: return SetYuy2;
    case FormatUyvy: return SetUyvy;
    default: return -1;
  }
}

void FullPictureCopy(PixelCopyState& st, uint8_t* destination, int x, int y, ptrdiff_t pitch,
                     const PicturePlanes& picture, int sx, int sy, int width, int height, int lumaStride,
                     int /*lumaRows*/, uint32_t flags, const uint8_t* alphaPlane, const ConverterSet& set) {
  const uintptr_t address = reinterpret_cast<uintptr_t>(destination);
  int alignX = x;
  if (PairSet(set)) {
    // Pixels come in pairs sharing one U and one V: both the destination x
    // (counted from a 4-byte aligned base) and the source x become even,
    // and the width a whole number of pairs.
    int back = (address & 3) == 2 ? 1 : 0;
    int xe = x + back;
    bool odd = (xe & 1) || (sx & 1);
    xe = (xe + 1) & ~1;
    sx = (sx + 1) & ~1;
    if (odd) --width;
    width &= ~1;
    alignX = xe;
    x = xe - back;
  } else if (set.bytesPerPixel == 2 && (address & 3) == 2) {
    alignX = x + 1;
  } else if (set.bytesPerPixel == 3 && (address & 3) != 0) {
    // Example: address & 3 == 1 gives alignX = x + 3.
    alignX = x + static_cast<int>(4 - (address & 3));
  }
  FullCopyCore(st, destination, x, alignX, y, pitch, picture, sx, sy, width, height, lumaStride, flags, alphaPlane,
               set);
}

void ChangedAreaCopy(PixelCopyState& st, uint8_t* destination, int x, int y, ptrdiff_t pitch,
                     const uint8_t* changeMap, int mapColumns, const PicturePlanes& picture, int width, int height,
                     int lumaStride, int lumaRows, uint32_t flags, const uint8_t* alphaPlane,
                     const ConverterSet& set) {
  const int mode = ScaleOf(flags);
  const ptrdiff_t callerPitch = pitch;
  // The caller's values are kept for the strip copies, because FullPictureCopy applies half
  // interlacing again itself.
  const int callerStride = lumaStride, callerRows = lumaRows, fullHeight = height;
  ptrdiff_t mapStride = mapColumns;
  if (mode == ScaleHalfInterlace) {
    // Each band covers two map rows; an area counts as changed if either is.
    height /= 2;
    lumaStride *= 2;
    pitch *= 2;
    mapStride *= 2;
  }
  if (Interlaced(mode) || LineDoubling(mode)) pitch *= 2;
  const int horizontal = DoubledWidth(mode) ? 2 : 1;
  const int vertical = ScaleDoublesHeight(uint32_t(mode)) ? 2 : 1;
  const int bpp = set.bytesPerPixel;
  const Selection s = Select(st, set, mode, flags);
  const ptrdiff_t chromaStride = lumaStride / 2;

  // Areas are converted by the bulk converters alone: 4 or 8 groups from an
  // even source x. Line doubling uses the scratch rows when it can.
  Doubling how = Doubling::ConvertAndCopy;
  // One area run is at most 32 pixels wide, doubled when the width is doubled.
  if (s.lineDoubling && !ScratchReserve(st, static_cast<size_t>(bpp) * 32 * horizontal))
    how = Doubling::ConvertTwice;
  CopyContext c{};
  c.pitch = callerPitch;
  c.colour = &PixelColourTables();
  c.pack = &st.pack;
  uint8_t* top = destination + callerPitch * y + static_cast<ptrdiff_t>(bpp) * x;
  // x0 counts source pixels; the destination offset is multiplied by horizontal, and pitch already
  // includes the scale mode's row step. Each 16-row band is converted as 8 row pairs.
  auto convertArea = [&](int band, int column, int areaWidth) {
    const int x0 = column * 16;
    uint8_t* d = top + pitch * 16 * band + static_cast<ptrdiff_t>(bpp) * x0 * horizontal;
    const size_t bytes = static_cast<size_t>(bpp) * areaWidth * horizontal;
    for (int k = 0; k < 8; ++k) {
      const int r = band * 16 + 2 * k;
      c.dest[0] = d + pitch * 2 * k;
      c.dest[1] = c.dest[0] + pitch;
      c.luma[0] = picture.luma + static_cast<ptrdiff_t>(r) * lumaStride + x0;
      c.luma[1] = c.luma[0] + lumaStride;
      c.alpha[0] = alphaPlane ? alphaPlane + static_cast<ptrdiff_t>(r) * lumaStride + x0 : nullptr;
      c.alpha[1] = alphaPlane ? c.alpha[0] + lumaStride : nullptr;
      // The pair's shared chroma row is r / 2. In half interlace, r counts half-picture rows
      // against the doubled strides.
      const ptrdiff_t chroma = (r / 2) * chromaStride + x0 / 2;
      c.v = picture.firstChroma + chroma;
      c.u = picture.secondChroma + chroma;
      if (flags & CopySwapChroma) std::swap(c.u, c.v);
      // x0 is a multiple of 16, so the even converter always fits. The 4 or 8 groups also suit an
      // 8-pixel bulk converter.
      BulkPair(st, c, s.even, areaWidth / 4, s.lineDoubling, how, bytes);
    }
  };

  // Only whole bands are handled here; the rows below them go to the bottom strip.
  const int bands = height / 16;
  for (int band = 0; band < bands; ++band) {
    const uint8_t* row = changeMap + mapStride * band;
    auto changed = [&](int col) {
      // In half interlace a band spans two map rows, and the second one starts mapColumns bytes
      // later.
      return row[col] != 0 || (mode == ScaleHalfInterlace && row[col + mapColumns] != 0);
    };
    int col = 0;
    for (; (col + 2) * 16 <= width; col += 2) {
      // Both areas changed (case 3) become one 32-pixel run.
      switch (int(changed(col)) + 2 * int(changed(col + 1))) {
        case 1: convertArea(band, col, 16); break;
        case 2: convertArea(band, col + 1, 16); break;
        case 3: convertArea(band, col, 32); break;
        default: break;
      }
    }
    // This handles a last whole column left without a partner.
    if ((col + 1) * 16 <= width && changed(col)) convertArea(band, col, 16);
  }

  // Strips that are not whole areas are converted every time; the full
  // engine applies the scale mode itself.
  if (width % 16) {
    // Example: width 100 gives sx 96 and a 4-column strip over the full height, placed at x + 96 *
    // horizontal.
    const int sx = width & ~15;
    FullPictureCopy(st, destination, x + sx * horizontal, y, callerPitch, picture, sx, 0, width % 16, fullHeight,
                    callerStride, callerRows, flags, alphaPlane, set);
  }
  if (height % 16) {
    // Example: half interlace with height 100 halves to 50, so 48 band rows are done. rowsDone is
    // then 96 source rows, and the strip covers the last 4 rows.
    const int rowsDone = (height & ~15) * (mode == ScaleHalfInterlace ? 2 : 1);
    FullPictureCopy(st, destination, x, y + rowsDone * vertical, callerPitch, picture, 0, rowsDone, width,
                    fullHeight - rowsDone,
                    callerStride, callerRows, flags, alphaPlane, set);
  }
}

void PlanarCopy(uint8_t* destination, int x, int y, ptrdiff_t pitch, int destinationHeight,
                const PicturePlanes& picture, int sx, int sy, int width, int height, int lumaStride, int /*lumaRows*/,
                uint32_t flags) {
  // An odd start drops one pixel and rounds up to even. y 3 with height 10 becomes y 4 with height
  // 8.
  if ((y & 1) || (sy & 1)) --height;
  if ((x & 1) || (sx & 1)) --width;
  x = (x + 1) & ~1;
  y = (y + 1) & ~1;
  sx = (sx + 1) & ~1;
  sy = (sy + 1) & ~1;
  width &= ~1;
  height &= ~1;
  if (width <= 0 || height <= 0) return;

  // A plane of `rows` rows, `step` bytes apart, bottom-up when pitch < 0.
  const bool bottomUp = pitch < 0;
  const ptrdiff_t lumaStep = bottomUp ? -pitch : pitch;
  // Bottom-up planes mirror row r inside the plane's own rows, so each plane fills its own area
  // upside down.
  auto rowOf = [&](uint8_t* plane, ptrdiff_t step, int rows, int r) {
    return bottomUp ? plane + step * (rows - 1 - r) : plane + step * r;
  };
  const uint8_t* from = picture.luma + static_cast<ptrdiff_t>(sy) * lumaStride + sx;
  for (int r = 0; r < height; ++r)
    std::memcpy(rowOf(destination, lumaStep, destinationHeight, y + r) + x, from + static_cast<ptrdiff_t>(r) * lumaStride,
                width);

  const ptrdiff_t chromaStep = lumaStep / 2;
  const int chromaRows = destinationHeight / 2;
  // The first chroma plane follows destinationHeight luma rows, and the second follows chromaRows
  // rows of the first.
  uint8_t* firstPlane = destination + lumaStep * destinationHeight;
  uint8_t* secondPlane = firstPlane + chromaStep * chromaRows;
  const ptrdiff_t sourceStep = lumaStride / 2;
  const ptrdiff_t sourceAt = static_cast<ptrdiff_t>(sy / 2) * sourceStep + sx / 2;
  const uint8_t* first = picture.firstChroma + sourceAt;
  const uint8_t* second = picture.secondChroma + sourceAt;
  if (flags & CopySwapChroma) std::swap(first, second);
  const bool grey = (flags & CopyGrayscale) != 0;
  for (int r = 0; r < height / 2; ++r) {
    uint8_t* a = rowOf(firstPlane, chromaStep, chromaRows, y / 2 + r) + x / 2;
    uint8_t* b = rowOf(secondPlane, chromaStep, chromaRows, y / 2 + r) + x / 2;
    if (grey) {
      // 128 is the neutral chroma value, which leaves only the luma.
      std::memset(a, 128, width / 2);
      std::memset(b, 128, width / 2);
    } else {
      std::memcpy(a, first + sourceStep * r, width / 2);
      std::memcpy(b, second + sourceStep * r, width / 2);
    }
  }
}

PixelCopyState::PixelCopyState() : simd(PixelBulkChosen()) {
  // Every set is built once for the processor's chosen SIMD table; Select picks between the SIMD
  // and plain rows at each copy.
  for (int i = 0; i < kConverterSetCount; ++i) sets[i] = PixelConverterSet(i);
}

PixelCopyState::~PixelCopyState() { MemFree(scratch); }

void PrepareColourTables(PixelCopyState& st, int format) {
  // The counter is probed only while the value is still 0, so -1 from PixelCopyStateSetTiming
  // stays in force.
  if (st.cycleCounter == 0) st.cycleCounter = CycleCounterExists() ? 1 : -1;
  PixelColourTables();
  PackTablesPrepare(st.pack, format);
}

void PixelCopyStateUseSimd(PixelCopyState& st, const SimdBulkTable* simd) {
  st.simd = simd;
  // All sets are rebuilt for the new table. The measured choice words are not cleared.
  for (int i = 0; i < kConverterSetCount; ++i) st.sets[i] = PixelConverterSetWith(i, simd);
}

void PixelCopyStateSetTiming(PixelCopyState& st, bool enabled) {
  // Disabling leaves the choice words as they are, but no copy reads the counter or ages them
  // while timing is off.
  st.cycleCounter = enabled ? (CycleCounterExists() ? 1 : -1) : -1;
}
