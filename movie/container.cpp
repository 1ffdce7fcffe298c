// The VXM container: header decoding, the checks that keep a damaged or
// hostile file from reaching the engine, and the values derived from the
// frame index.
#include <algorithm>
#include <cstring>

#include "movie/movie.h"
#include "movie/movie_texts.h"

namespace {

// Assembles the value from little-endian bytes, so the result is the same on any host byte order.
uint32_t LoadLe32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

// Reads the first 44 bytes as eleven little-endian words, in the order MovieHeader's members are
// listed.
MovieHeader MovieHeaderDecode(const uint8_t bytes[kMovieHeaderBytes]) {
  uint32_t w[11];
  for (int i = 0; i < 11; ++i) w[i] = LoadLe32(bytes + 4 * i);
  return MovieHeader{w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7], w[8], w[9], w[10]};
}

// Returns null when the header passes, otherwise the text of the first check that fails.
const char* MovieHeaderCheck(const MovieHeader& h) {
  if (h.magic != kMagicRevisionF && h.magic != kMagicRevisionG && h.magic != kMagicRevisionH &&
      h.magic != kMagicRevisionI)
    return kTextNotVexo;
  if (h.frameCount == 0) return kTextNoFrames;
  // Everything below guards the engine's arithmetic and allocations.
  if (h.rateNumerator == 0 || h.rateDenominator == 0) return kTextZeroRate;
  if (h.indexCount < h.frameCount) return kTextShortIndex;
  if (h.width == 0 || h.height == 0 || h.width > kMaxPictureSide || h.height > kMaxPictureSide)
    return kTextPictureSize;
  // The stream end is computed in 64 bits; sizeMinus8 = 0xFFFFFFFC gives 0x100000004, which is
  // refused, so every later offset fits in 32 bits.
  const uint64_t streamEnd = uint64_t(h.sizeMinus8) + 8;
  if (streamEnd > UINT32_MAX) return kTextTablesPastEnd;
  // The tables are the header, 12 bytes per track and indexCount + 1 four-byte index entries. With
  // 2 tracks and indexCount 100, that is kMovieHeaderBytes + 24 + 404.
  const uint64_t tablesEnd = kMovieHeaderBytes + 12 * uint64_t(h.trackCount) + 4 * (uint64_t(h.indexCount) + 1);
  if (tablesEnd > streamEnd) return kTextTablesPastEnd;
  // The packet buffer is largestFrame bytes: no packet can outgrow the movie.
  if (h.largestFrame > streamEnd - tablesEnd) return kTextLargestFrame;
  return nullptr;
}

// Besides the header checks, the memory block must hold the whole stream of sizeMinus8 + 8 bytes.
const char* MovieMemoryCheck(const void* data, size_t size) {
  if (data == nullptr || size < kMovieHeaderBytes) return kTextHeaderShort;
  const MovieHeader h = MovieHeaderDecode(static_cast<const uint8_t*>(data));
  if (const char* refusal = MovieHeaderCheck(h)) return refusal;
  if (uint64_t(h.sizeMinus8) + 8 > size) return kTextFileShort;
  return nullptr;
}

// With the key-frame bit masked off, index entries must start after the tables, never decrease and
// stay within the stream. Only the first frameCount steps are also held to largestFrame.
const char* MovieTablesCheck(const MovieHeader& h, const uint32_t* trackFormat, const uint32_t* frameIndex) {
  for (uint32_t t = 0; t < h.trackCount; ++t) {
    if ((trackFormat[t] & kTrackPlayable) != 0 && (trackFormat[t] & kTrackRateMask) == 0) return kTextTrackRate;
  }
  const uint64_t streamEnd = uint64_t(h.sizeMinus8) + 8;
  const uint64_t tablesEnd = kMovieHeaderBytes + 12 * uint64_t(h.trackCount) + 4 * (uint64_t(h.indexCount) + 1);
  uint32_t previous = frameIndex[0] & ~kIndexKeyFrame;
  if (previous < tablesEnd) return kTextIndexOrder;
  for (uint32_t i = 1; i <= h.indexCount; ++i) {
    const uint32_t offset = frameIndex[i] & ~kIndexKeyFrame;
    if (offset < previous) return kTextIndexOrder;
    if (offset > streamEnd) return kTextIndexPastEnd;
    // offset - previous cannot wrap, because the order check above has already passed.
    if (i <= h.frameCount && offset - previous > h.largestFrame) return kTextFrameTooLarge;
    previous = offset;
  }
  return nullptr;
}

MovieDerived MovieDeriveValues(const MovieHeader& h, const uint32_t* index) {
  MovieDerived d{};
  d.keyFramesOnly = true;
  for (uint32_t i = 0; i < h.frameCount; ++i) {
    if ((index[i] & kIndexKeyFrame) != 0) {
      ++d.keyFrameCount;
    } else {
      d.keyFramesOnly = false;
    }
  }
  // f: the frame rate rounded to whole frames per second, at least 1.
  uint64_t f = (uint64_t(h.rateNumerator) + h.rateDenominator / 2) / std::max<uint32_t>(h.rateDenominator, 1);
  // f is the rate rounded to whole frames per second. 30000/1001 gives (30000 + 500) / 1001 = 30,
  // while 1/3 gives 0, which becomes 1.
  if (f == 0) f = 1;
  int64_t best = 0;
  uint32_t bestAt = 0;
  if (uint64_t(h.frameCount) > f) {
    // Raw entries, key-frame bits included, as the statistics always showed them.
    for (uint64_t i = 0; i + f < h.frameCount; ++i) {
      const int64_t diff = int64_t(index[i + f]) - int64_t(index[i]);
      // The strict comparison keeps the earliest window among equal ones.
      if (diff > best) {
        best = diff;
        bestAt = uint32_t(i);
      }
    }
  }
  // When there are no more frames than f, or no window grew, this falls back to the whole span
  // scaled to f frames. A span of 5000 bytes over 10 frames with f = 30 gives 15000.
  if (best <= 0) {
    const int64_t all = int64_t(index[h.frameCount]) - int64_t(index[0]);
    best = std::max<int64_t>(all, 0) * int64_t(f) / h.frameCount;
    bestAt = 0;
  }
  d.peakOneSecondBytes = uint32_t(std::min<int64_t>(best, UINT32_MAX));
  d.peakFrame = bestAt;
  const uint32_t first = index[0] & ~kIndexKeyFrame;
  d.frameDataBytes = h.sizeMinus8 >= first ? h.sizeMinus8 - first : 0;
  // For example, 3000000 bytes at 30/1 over 300 frames gives 300000 bytes per second.
  d.averageDataRate = uint32_t(uint64_t(d.frameDataBytes) * h.rateNumerator /
                               (uint64_t(std::max<uint32_t>(h.rateDenominator, 1)) * h.frameCount));
  d.averageFrameSize = d.frameDataBytes / h.frameCount;
  return d;
}
