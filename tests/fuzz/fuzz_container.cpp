// Container: the header, track tables and frame index of any bytes, opened
// from memory under every open flag that changes what the open checks or
// derives, and through the file channel (whole or preloaded), then the
// values the info command derives from them.
#include <algorithm>
#include <vector>

#include "movie/movie.h"
#include "platform/testing.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/fuzz_targets.h"

namespace {

uint32_t Le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// What must hold for any movie the open accepted, whatever its source.
void CheckOpenMovie(const Movie* m, const MovieHeader& h, uint32_t flags) {
  FuzzCheck(m->frameCount == h.frameCount && m->frameCount >= 1, "container: frame count");
  FuzzCheck(m->currentFrame == 1, "container: the open loads frame 1");
  FuzzCheck(m->lumaStride == 2 * m->chromaStride && m->lumaStride % 16 == 0 && m->lumaStride >= h.width,
            "container: luma stride");
  FuzzCheck(m->lumaRows == 2 * m->chromaRows && m->lumaRows % 16 == 0 && m->lumaRows >= h.height,
            "container: luma rows");
  FuzzCheck(m->blockColumns * 16 >= h.width && m->blockCount == m->blockColumns * (m->lumaRows / 16),
            "container: change map covers the picture");
  const uint32_t mode = (m->openFlags & OpenScaleMask) >> kOpenScaleShift;
  const bool doubleHeight = mode == 1 || mode == 2 || mode == 4 || mode == 5;
  const bool doubleWidth = mode == 3 || mode == 4 || mode == 5;
  FuzzCheck(m->width == h.width * (doubleWidth ? 2 : 1) && m->height == h.height * (doubleHeight ? 2 : 1),
            "container: output size follows the scale mode");
  FuzzCheck((m->openFlags & OpenAlpha) == 0 || (h.videoFlags & kVideoAlpha) != 0,
            "container: alpha kept only for a movie with an alpha plane");
  FuzzCheck((h.videoFlags & kVideoGrayscale) == 0 || (m->openFlags & OpenGrayscale) != 0,
            "container: grey movie decodes grey");
  if ((flags & OpenScaleMask) == OpenScaleMask) FuzzCheck(mode == 0, "container: mode 7 turns scaling off");

  // The loaded packet is frame 1's bytes.
  const uint32_t start = m->frameIndex[0] & ~kIndexKeyFrame, end = m->frameIndex[1] & ~kIndexKeyFrame;
  FuzzCheck(start <= end && end <= uint64_t(h.sizeMinus8) + 8, "container: first packet inside the movie");
  FuzzCheck(m->readFailed != 0 || m->reader.failed != 0 || m->packetBytes == end - start,
            "container: first packet size");
  FuzzCheck(end - start <= h.largestFrame, "container: packet within largestFrame");

  // The derived values the info command prints.
  const MovieDerived d = MovieDeriveValues(h, m->frameIndex);
  FuzzCheck(d.peakOneSecondBytes == m->peakOneSecondBytes && d.peakFrame == m->peakFrame,
            "container: derived peak matches the open's");
  FuzzCheck(d.keyFramesOnly == (m->keyFramesOnly != 0), "container: key-frame-only flag");
  FuzzCheck(d.keyFrameCount <= h.frameCount && (d.keyFramesOnly == (d.keyFrameCount == h.frameCount)),
            "container: key frame count");
  FuzzCheck(d.peakFrame < h.frameCount, "container: peak frame is a frame");
  FuzzCheck(uint64_t(d.averageFrameSize) * h.frameCount <= d.frameDataBytes, "container: average frame size");
  FuzzCheck(m->keyFramesOnly == 0 || m->pictureBuffers[0] == m->pictureBuffers[1],
            "container: one picture buffer for key frames only");
  MovieSummary summary;
  MovieGetSummary(const_cast<Movie*>(m), &summary);
  FuzzCheck(summary.frameCount == h.frameCount, "container: summary frame count");
}

}  // namespace

int FuzzContainer(const uint8_t* data, size_t size) {
  FuzzBytes in{data, size};
  const uint32_t choice = in.Take32();  // scale mode, pending rate, track and buffer size
  const uint8_t* movieBytes = in.at;
  const size_t movieSize = in.left;
  FuzzResetEnginePending();

  // From memory: the caller promises the whole movie, so the stated size is
  // cut to the bytes there are (a longer statement would be the caller's lie).
  if (movieSize >= kMovieHeaderBytes) {
    std::vector<uint8_t> movie(movieBytes, movieBytes + movieSize);
    if (uint64_t(Le32(movie.data() + 4)) + 8 > movieSize) {
      const uint32_t stated = uint32_t(movieSize - 8);
      for (int i = 0; i < 4; ++i) movie[4 + i] = uint8_t(stated >> (8 * i));
    }
    const MovieHeader h = MovieHeaderDecode(movie.data());
    const uint32_t mode = (choice & 7) << kOpenScaleShift;
    const uint32_t variants[] = {
        0, mode, OpenGrayscale | OpenAlpha, OpenScaleMask, OpenRateOverride | OpenSelectTrack | OpenNeverSkip,
    };
    for (uint32_t variant : variants) {
      if ((variant & OpenRateOverride) != 0) {
        MovieSetOpenRate(int32_t((choice >> 3) & 0xff), int32_t((choice >> 11) & 0x1f));
        MovieSetOpenTrack(int32_t((choice >> 16) & 0xff) - 1);
      }
      const uint32_t flags = OpenFromMemory | OpenNoReadThread | variant;
      Movie* m = MovieOpen(movie.data(), flags);
      if (m == nullptr) {
        FuzzCheck(MovieGetLastError()[0] != '\0', "container: a refused open says why");
        break;  // the other variants check the same bytes the same way
      }
      CheckOpenMovie(m, h, flags);
      FuzzCheck(m->preloadedData == movie.data() + (m->frameIndex[0] & ~kIndexKeyFrame),
                "container: memory movie used in place");
      MovieClose(m);
    }
    FuzzResetEnginePending();
  }

  // Through the file channel, with the bytes as they stand: the stated
  // sizes may now exceed the file, which the open must survive and bound.
  MemoryFiles files;
  files.add("fuzz.vxm", std::vector<uint8_t>(movieBytes, movieBytes + movieSize));
  const uint32_t fileVariants[] = {OpenNoPrefill, OpenPreload, OpenReadBufferSize};
  for (uint32_t variant : fileVariants) {
    if ((variant & OpenReadBufferSize) != 0) MovieSetOpenBufferSize(int32_t((choice >> 24) * 4096));
    const uint64_t bound = FuzzOpenMemoryBound(movieBytes, movieSize);
    FuzzAllocationWatch watch(bound);
    Movie* m = MovieOpen("fuzz.vxm", OpenNoReadThread | variant);
    FuzzCheck(watch.LargestRequest() <= bound && watch.PeakBytes() <= bound,
              "container: the open allocates no more than the file and its picture can need");
    if (m == nullptr) {
      FuzzCheck(MovieGetLastError()[0] != '\0', "container: a refused file open says why");
      FuzzCheck(watch.Live() == 0, "container: a refused open releases everything");
      break;
    }
    if (movieSize >= kMovieHeaderBytes) CheckOpenMovie(m, MovieHeaderDecode(movieBytes), OpenNoReadThread | variant);
    MovieClose(m);
    FuzzCheck(watch.Live() == 0, "container: close releases everything");
    FuzzCheck(files.openFiles() == 0, "container: close closes the file");
  }
  FuzzResetEnginePending();
  return 0;
}
