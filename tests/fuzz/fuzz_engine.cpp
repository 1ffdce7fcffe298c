// The whole engine: a movie opened from memory (its first track playing
// through a sound output without a device), every frame decoded (up to a
// cap) and copied into a surface whose format, scaling mode, orientation,
// position and arithmetic path come from the input, the changed rectangles
// of each frame, then back to frame 1 and once more through the start.
// Each copy goes whole into one surface and by changed areas into another
// that holds the previous frame. After an undamaged frame (on the plain
// converters) the changed-area surface must show the new picture where the
// copy converts (marked areas and the strips that are not whole areas) and
// what it showed before everywhere else. That is the whole copy unless a
// block left its area unmarked yet different: the kinds that draw nothing
// keep what the buffer held two frames ago.
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "movie/movie.h"
#include "pixels/pixels.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/fuzz_targets.h"

namespace {

// Larger pictures are the container and video harnesses'. Every frame is
// copied up to three times, so the side and the frame count set the cost of
// an input; nothing in the engine changes course beyond these.
constexpr uint32_t kMaxSide = 512;
constexpr uint32_t kMaxFrames = 8;       // the first pass
constexpr uint32_t kMaxFramesAgain = 3;  // the second, from frame 1 over the last picture

// Kept from input to input: only the bytes in use are set afresh.
struct Surface {
  std::unique_ptr<uint8_t[]> bytes;
  size_t size = 0, capacity = 0;
  void Reset(size_t n) {
    if (n > capacity) {
      bytes.reset(new uint8_t[n]);
      capacity = n;
    }
    size = n;
    std::memset(bytes.get(), 0x5a, n);
  }
};

// The planes a surface shows, laid out as the movie's picture and alpha
// buffers, so the engine can copy from them in place of its own.
struct ShownPlanes {
  std::vector<uint8_t> picture, alpha;

  void Take(const Movie* m) {
    picture.assign(m->pictureBuffers[m->currentPicture], m->pictureBuffers[m->currentPicture] + PictureBytes(m));
    const uint8_t* a = m->alphaBuffers[m->currentPicture];
    if (a != nullptr) alpha.assign(a, a + size_t(m->lumaStride) * m->lumaRows);
    else alpha.clear();
  }
  static size_t PictureBytes(const Movie* m) {
    return size_t(m->lumaStride) * m->lumaRows + 2 * size_t(m->chromaStride) * m->chromaRows;
  }
};

// Updates `shown` to what the changed-area copy of this decode leaves on
// its surface: the new picture in the areas it converts, the old content
// elsewhere. It converts the marked areas (under half interlacing, pairs of
// map rows, either one marked) and always the right and bottom strips that
// are not whole areas; a YV12 copy is always whole. Returns whether that
// differs from the new picture anywhere, that is whether the whole copy of
// the new picture is not what the changed-area copy promises to show.
bool ShownAfterDecode(const Movie* m, uint32_t format, ShownPlanes& shown) {
  const uint8_t* picture = m->pictureBuffers[m->currentPicture];
  const uint8_t* alpha = m->alphaBuffers[m->currentPicture];
  const size_t luma = size_t(m->lumaStride) * m->lumaRows;
  const size_t chroma = size_t(m->chromaStride) * m->chromaRows;
  if (alpha == nullptr) shown.alpha.clear();
  else if (shown.alpha.size() != luma) shown.alpha.assign(alpha, alpha + luma);
  const bool halfInterlace = ((m->openFlags >> kOpenScaleShift) & 7) == ScaleHalfInterlace;
  const uint32_t stripX = m->sourceWidth / 16;
  const uint32_t stripY = halfInterlace ? 2 * (m->sourceHeight / 2 / 16) : m->sourceHeight / 16;
  const uint32_t mapRows = m->lumaRows / 16;
  auto converted = [&](uint32_t cx, uint32_t cy) {
    if (format == FormatYv12 || cx >= stripX || cy >= stripY) return true;
    const uint32_t first = halfInterlace ? cy & ~1u : cy, last = halfInterlace ? std::min(first + 1, mapRows - 1) : cy;
    for (uint32_t row = first; row <= last; ++row)
      if (m->changeMap[size_t(row) * m->blockColumns + cx] != 0) return true;
    return false;
  };
  bool stale = false;
  auto area = [&](uint8_t* kept, const uint8_t* fresh, size_t stride, size_t x, size_t y, size_t side, bool take) {
    for (size_t r = y; r < y + side; ++r) {
      uint8_t* k = kept + r * stride + x;
      const uint8_t* f = fresh + r * stride + x;
      if (take) std::memcpy(k, f, side);
      else if (std::memcmp(k, f, side) != 0) stale = true;
    }
  };
  // One map cell: 16x16 pixels of luma and alpha, 8x8 of each chroma plane.
  for (uint32_t cy = 0; cy < m->lumaRows / 16; ++cy) {
    for (uint32_t cx = 0; cx < m->blockColumns; ++cx) {
      const bool take = converted(cx, cy);
      uint8_t* kept = shown.picture.data();
      area(kept, picture, m->lumaStride, 16 * cx, 16 * cy, 16, take);
      area(kept + luma, picture + luma, m->chromaStride, 8 * cx, 8 * cy, 8, take);
      area(kept + luma + chroma, picture + luma + chroma, m->chromaStride, 8 * cx, 8 * cy, 8, take);
      if (alpha != nullptr) area(shown.alpha.data(), alpha, m->lumaStride, 16 * cx, 16 * cy, 16, take);
    }
  }
  return stale;
}

size_t FirstDifference(const Surface& a, const Surface& b) {
  if (std::memcmp(a.bytes.get(), b.bytes.get(), a.size) == 0) return a.size;
  size_t i = 0;
  while (i < a.size && a.bytes[i] == b.bytes[i]) ++i;
  return i;
}

void CheckRects(const Movie* m, int count, uint32_t blitFlags) {
  FuzzCheck(count >= 0 && count <= 8, "engine: at most eight rectangles");
  // A direct blit asks for no rectangles and leaves the list alone.
  if ((blitFlags & kRectsBlitDirect) != 0) {
    FuzzCheck(count == 0, "engine: no rectangles for a direct blit");
    return;
  }
  FuzzCheck(count == m->changedRectCount, "engine: rectangle count stored");
  const int64_t right = m->width, bottom = m->height;
  for (int i = 0; i < count; ++i) {
    const MovieRect& r = m->changedRects[i];
    FuzzCheck(r.x >= 0 && r.y >= 0 && r.width > 0 && r.height > 0 && r.x + int64_t(r.width) <= right &&
                  r.y + int64_t(r.height) <= bottom,
              "engine: rectangle inside the picture");
  }
}

}  // namespace

int FuzzEngine(const uint8_t* data, size_t size) {
  FuzzBytes in{data, size};
  const uint32_t choice = in.Take32();
  if (in.left < kMovieHeaderBytes) return 0;
  std::vector<uint8_t> movie(in.at, in.at + in.left);
  const MovieHeader h = MovieHeaderDecode(movie.data());
  if (h.width > kMaxSide || h.height > kMaxSide) return 0;
  // The caller of a memory open promises the whole movie: a longer stated
  // size is cut to the bytes there are.
  if (uint64_t(h.sizeMinus8) + 8 > movie.size()) {
    const uint32_t stated = uint32_t(movie.size() - 8);
    for (int i = 0; i < 4; ++i) movie[4 + i] = uint8_t(stated >> (8 * i));
  }

  const uint32_t format = choice & 15;
  const uint32_t scale = (choice >> 4) & 7;
  const bool bottomUp = (choice & 0x80) != 0;
  const int32_t x = int32_t((choice >> 8) & 3), y = int32_t((choice >> 10) & 3);
  uint32_t copyFlags = format;
  if (choice & 0x1000) copyFlags |= CopyNoMmx;
  if (choice & 0x2000) copyFlags |= CopyGrayscale;
  if (choice & 0x4000) copyFlags |= CopySwapChroma;
  // Never skipping a copy keeps both surfaces fed however slow the decode.
  const uint32_t openFlags = OpenFromMemory | OpenNoReadThread | OpenNeverSkip | (scale << kOpenScaleShift) |
                             ((choice & 0x8000) ? uint32_t(OpenAlpha) : 0u) | ((choice & 0x10000) ? uint32_t(OpenGrayscale) : 0u);
  const uint32_t blitFlags = (choice & 0x20000 ? kRectsBlitDirect : 0) | (choice & 0x40000 ? kRectsBlitStretched : 0);

  // The real clock: a playing track starts the background thread, whose
  // paced sleeps would race a virtual clock ahead.
  FuzzInstallSound();
  FuzzResetEnginePending();
  // What the picture and the file can need, plus a minute of the loudest
  // sound format for the decoded-sound ring.
  const uint64_t bound = FuzzOpenMemoryBound(movie.data(), movie.size()) + 65535ull * 4 * 60;
  FuzzAllocationWatch watch(bound);
  Movie* m = MovieOpen(movie.data(), openFlags);
  FuzzCheck(watch.LargestRequest() <= bound, "engine: the open allocates no more than the movie can need");
  if (m == nullptr) {
    FuzzCheck(watch.Live() == 0, "engine: a refused open releases everything");
    return 0;
  }

  // Surfaces that hold the picture at (x, y) exactly.
  const uint32_t bytesPerPixel = std::max(PixelBytesPerPixel(format), 1);
  const int32_t rows = y + int32_t(m->height);
  const int32_t pitchBytes = int32_t((x + m->width) * bytesPerPixel);
  const size_t surfaceBytes = size_t(pitchBytes) * rows + (format == FormatYv12 ? size_t(pitchBytes / 2) * (rows / 2) * 2 : 0);
  const int32_t pitch = bottomUp ? -pitchBytes : pitchBytes;
  static Surface whole, areas, expected;
  whole.Reset(surfaceBytes);
  areas.Reset(surfaceBytes);
  expected.Reset(surfaceBytes);
  ShownPlanes shown;  // the planes `areas` shows

  // The second pass decodes frame 1 over the last frame, which `areas` holds.
  bool previousClean = false;
  for (int pass = 0; pass < 2; ++pass) {
    for (uint32_t k = 0; k < std::min(m->frameCount, pass == 0 ? kMaxFrames : kMaxFramesAgain); ++k) {
      if (MovieDecodeFrame(m) != 0) break;
      const bool clean = m->frameDamaged == 0;
      MovieCopyToBuffer(m, whole.bytes.get(), pitch, uint32_t(rows), x, y, copyFlags | CopyWholePicture);
      // Exact agreement holds for the plain converters only: on the SIMD
      // path a pixel inside a bulk group and one in a lead-in or row end
      // use different (specified) arithmetic, and the two engines group
      // pixels differently.
      if (previousClean && clean && (copyFlags & CopyNoMmx) != 0) {
        MovieCopyToBuffer(m, areas.bytes.get(), pitch, uint32_t(rows), x, y, copyFlags);
        const Surface* want = &whole;
        // Pixel pairs cannot land area by area at an odd x: there the copy
        // converts the whole picture, and shows what the whole copy shows.
        const bool pairsAtOddX = (format == FormatYuy2 || format == FormatUyvy) && (x & 1) != 0;
        if (pairsAtOddX) {
          shown.Take(m);
        } else if (ShownAfterDecode(m, format, shown)) {
          // The whole copy of the shown planes, put in the movie's place.
          uint8_t* const picture = m->pictureBuffers[m->currentPicture];
          uint8_t* const alpha = m->alphaBuffers[m->currentPicture];
          m->pictureBuffers[m->currentPicture] = shown.picture.data();
          if (alpha != nullptr) m->alphaBuffers[m->currentPicture] = shown.alpha.data();
          MovieCopyToBuffer(m, expected.bytes.get(), pitch, uint32_t(rows), x, y, copyFlags | CopyWholePicture);
          m->pictureBuffers[m->currentPicture] = picture;
          m->alphaBuffers[m->currentPicture] = alpha;
          want = &expected;
        }
        const size_t differs = FirstDifference(*want, areas);
        if (differs != surfaceBytes) {
          std::fprintf(stderr, "frame %u: byte %zu (row %zu, column byte %zu): expected %u, areas %u\n", k, differs,
                       differs / size_t(pitchBytes), differs % size_t(pitchBytes), want->bytes[differs],
                       areas.bytes[differs]);
        }
        FuzzCheck(differs == surfaceBytes, "engine: changed-area copy shows the converted areas over the last copy");
      } else {
        std::memcpy(areas.bytes.get(), whole.bytes.get(), surfaceBytes);
        shown.Take(m);
      }
      previousClean = clean;
      CheckRects(m, MovieGetChangedRects(m, blitFlags), blitFlags);
      MovieNextFrame(m);
    }
    MovieGoto(m, 1);
    FuzzCheck(m->currentFrame == 1, "engine: MovieGoto(1) loads frame 1");
  }
  MovieSummary summary;
  MovieGetSummary(m, &summary);
  MovieRealtime realtime;
  MovieGetRealtime(m, &realtime, 1 + (choice >> 28));
  MovieClose(m);
  FuzzCheck(watch.Live() == 0, "engine: close releases everything");
  return 0;
}
