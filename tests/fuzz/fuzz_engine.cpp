// The whole engine: a movie opened from memory (its first track playing
// through a sound output without a device), every frame decoded (up to a
// cap) and copied into a surface whose format, scaling mode, orientation,
// position and arithmetic path come from the input, the changed rectangles
// of each frame, then back to frame 1 and once more through the start.
// Each copy goes whole into one surface and by changed areas into another
// that holds the previous frame: after an undamaged frame both must agree
// (on the plain converters).
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "movie/movie.h"
#include "pixels/pixels.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/fuzz_targets.h"

namespace {

constexpr uint32_t kMaxSide = 1024;   // larger pictures are the container harness's
constexpr uint32_t kMaxFrames = 12;   // per pass; keeps one input well under a second

struct Surface {
  std::unique_ptr<uint8_t[]> bytes;
  size_t size = 0;
  void Reset(size_t n) {
    bytes.reset(new uint8_t[n]);
    size = n;
    std::memset(bytes.get(), 0x5a, n);
  }
};

size_t FirstDifference(const Surface& a, const Surface& b) {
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
  Surface whole, areas;
  whole.Reset(surfaceBytes);
  areas.Reset(surfaceBytes);

  // The second pass decodes frame 1 over the last frame, which `areas` holds.
  bool previousClean = false;
  for (int pass = 0; pass < 2; ++pass) {
    for (uint32_t k = 0; k < std::min(m->frameCount, kMaxFrames); ++k) {
      if (MovieDecodeFrame(m) != 0) break;
      const bool clean = m->frameDamaged == 0;
      MovieCopyToBuffer(m, whole.bytes.get(), pitch, uint32_t(rows), x, y, copyFlags | CopyWholePicture);
      // Exact agreement holds for the plain converters only: on the SIMD
      // path a pixel inside a bulk group and one in a lead-in or row end
      // use different (specified) arithmetic, and the two engines group
      // pixels differently.
      if (previousClean && clean && (copyFlags & CopyNoMmx) != 0) {
        MovieCopyToBuffer(m, areas.bytes.get(), pitch, uint32_t(rows), x, y, copyFlags);
        const size_t differs = FirstDifference(whole, areas);
        if (differs != surfaceBytes) {
          std::fprintf(stderr, "frame %u: byte %zu (row %zu, column byte %zu): whole %u, areas %u\n", k, differs,
                       differs / size_t(pitchBytes), differs % size_t(pitchBytes), whole.bytes[differs],
                       areas.bytes[differs]);
        }
        FuzzCheck(differs == surfaceBytes, "engine: changed-area copy equals the whole copy");
      } else {
        std::memcpy(areas.bytes.get(), whole.bytes.get(), surfaceBytes);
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
