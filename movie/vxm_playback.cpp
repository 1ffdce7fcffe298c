// Playback on a library handle: the engine's clock, pause, sound output and
// statistics for the player and `vxm play` (movie/playback.h).
#include <algorithm>

#include "movie/movie.h"
#include "movie/movie_texts.h"
#include "movie/playback.h"
#include "movie/vxm_internal.h"

// Both rectangle types must be four 32-bit fields of one size, which PlaybackChangedRects relies
// on when it rebuilds each engine rectangle as a vxm_rect.
static_assert(sizeof(vxm_rect) == sizeof(MovieRect) && sizeof(vxm_rect) == 4 * sizeof(int32_t));

namespace {

// A null handle gives a null engine; some wrappers below test for it, others pass it on to the
// engine call unchecked.
Movie* EngineOf(const vxm_movie* h) { return h != nullptr ? h->movie : nullptr; }

}  // namespace

// On any failure the new handle is freed and null returned: out of memory sets the last error
// here, and a failed adoption copies the handle's failure text into it.
vxm_movie* PlaybackOpen(const void* source, uint32_t flags) {
  vxm_movie* h = vxm_movie_new();
  if (h == nullptr) {
    MovieSetLastError(kTextOutOfMemory);
    return nullptr;
  }
  Movie* m = MovieOpen(source, flags);
  if (m == nullptr || VxmAdopt(h, m) != VXM_OK) {
    // The text lives in the handle, so it must be copied out before vxm_movie_free; when MovieOpen
    // itself failed nothing is set here.
    if (m != nullptr) MovieSetLastError(h->error);
    vxm_movie_free(h);
    return nullptr;
  }
  return h;
}

bool PlaybackSetScaleMode(vxm_movie* h, uint32_t mode) {
  Movie* m = EngineOf(h);
  // Any scale bit already set refuses the call, so the size is doubled at most once; for example
  // 320 x 240 with ScaleDoubleBoth becomes 640 x 480.
  if (m == nullptr || (m->openFlags & OpenScaleMask) != 0) return false;
  switch (mode) {
    case ScaleDoubleHeight: m->height *= 2; break;
    case ScaleDoubleWidth: m->width *= 2; break;
    case ScaleDoubleBoth:
      m->width *= 2;
      m->height *= 2;
      break;
    default: return false;
  }
  m->openFlags |= mode << kOpenScaleShift;
  return true;
}

int PlaybackWait(vxm_movie* h) { return MovieWait(EngineOf(h)); }

int PlaybackDecode(vxm_movie* h) {
  Movie* m = EngineOf(h);
  return m != nullptr ? MovieDecodeFrame(m) : 0;
}

int PlaybackCopy(vxm_movie* h, void* destination, int32_t pitch, uint32_t height, int32_t x, int32_t y,
                 uint32_t copyFlags) {
  return MovieCopyToBuffer(EngineOf(h), destination, pitch, height, x, y, copyFlags);
}

int PlaybackChangedRects(vxm_movie* h, uint32_t blitFlags, const vxm_rect** rects) {
  Movie* m = EngineOf(h);
  if (m == nullptr) return 0;
  // The returned count is the engine's, even above 8, while only the first 8 rectangles are
  // copied; the pointer handed out stays in the handle and is overwritten by the next call.
  const int count = MovieGetChangedRects(m, blitFlags);
  for (int i = 0; i < count && i < 8; ++i)
    h->rects[i] = vxm_rect{m->changedRects[i].x, m->changedRects[i].y, m->changedRects[i].width,
                           m->changedRects[i].height};
  if (rects != nullptr) *rects = h->rects;
  return count;
}

void PlaybackNext(vxm_movie* h) {
  if (Movie* m = EngineOf(h)) MovieNextFrame(m);
}

void PlaybackGoto(vxm_movie* h, uint32_t frame) {
  if (Movie* m = EngineOf(h)) MovieGoto(m, frame);
}

uint32_t PlaybackFrame(const vxm_movie* h) {
  const Movie* m = EngineOf(h);
  // A current frame of zero or below reads as 0.
  return m != nullptr && m->currentFrame > 0 ? uint32_t(m->currentFrame) : 0;
}

uint32_t PlaybackPause(vxm_movie* h, uint32_t pause) { return MoviePause(EngineOf(h), pause); }

PlaybackSound PlaybackSoundState(const vxm_movie* h) {
  // Track and chosen track -1 with all else 0 is the answer for a null handle.
  PlaybackSound s{-1, -1, 0, 0, 0, 0, 0, 0};
  const Movie* m = EngineOf(h);
  if (m == nullptr) return s;
  s.track = m->soundTrack;
  s.chosenTrack = m->requestedTrack;
  // Without a sound track only the track numbers are filled; the output fields stay 0.
  if (m->soundTrack == -1) return s;
  const SoundOutput& out = m->soundOutput;
  s.on = m->soundOn != 0 ? 1 : 0;
  s.sampleRate = out.sampleRate;
  s.bitsPerSample = out.bitsPerSample;
  s.channels = out.channels;
  // The output's chunk holds 16-bit source sound; an 8-bit output gets half.
  s.chunkBytes = out.bitsPerSample == 8 ? out.chunkSourceBytes / 2 : out.chunkSourceBytes;
  s.latencyMs = out.latencyMs;
  return s;
}

int PlaybackSetSoundOn(vxm_movie* h, int on) {
  Movie* m = EngineOf(h);
  return m != nullptr ? MovieSetSoundOn(m, on) : 0;
}

bool PlaybackSetVolume(vxm_movie* h, uint32_t volume) {
  Movie* m = EngineOf(h);
  // False when there is no movie, no sound track or no volume callback on the output; the volume
  // is passed on unchecked.
  if (m == nullptr || m->soundTrack == -1 || m->soundOutput.SoundSetVolume == nullptr) return false;
  m->soundOutput.SoundSetVolume(&m->soundOutput, volume);
  return true;
}

void PlaybackService(vxm_movie* h) {
  if (Movie* m = EngineOf(h)) MovieService(m);
}

void PlaybackSummary(vxm_movie* h, MovieSummary* summary) { MovieGetSummary(EngineOf(h), summary); }

void PlaybackRealtime(vxm_movie* h, MovieRealtime* realtime, uint32_t frames) {
  MovieGetRealtime(EngineOf(h), realtime, frames);
}
