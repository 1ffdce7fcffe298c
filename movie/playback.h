// Playing a movie on a library handle (vxm/vxm.h): what the player and
// `vxm play` need beyond decoding. The public library has no clock and no
// sound output of its own; these calls reach the engine's frame clock with
// its late-copy skipping, its pause, its sound output through the platform's
// sound device, its statistics, and the process-wide pending values, error
// text and sound back-end that the player's switches set. No record of the
// engine shows through: the handle stays opaque.
#pragma once

#include <cstdint>

#include "movie/movie_texts.h"
#include "pixels/pixels.h"
#include "sound/sound.h"
#include "video/video.h"
#include "vxm/vxm.h"

// ---------------------------------------------------------------- flags

// MovieOpenFlags: the caller's bits, completed by the open and kept in the
// movie's openFlags. The bits the video decoder reads are its definitions;
// the scaling field and the bits that travel with every frame copy are the
// copy's.
enum MovieOpenFlags : uint32_t {
  OpenRateOverride = 0x1000,     // use the pending frame rate
  OpenPreload = 0x2000,          // read every packet into memory at open
  OpenSelectTrack = 0x4000,      // choose the track with the pending identifier
  OpenOldPlaneLayout = kOpenOldPlaneLayout,  // set for revisions f, g, h: no luma size word
  OpenOldestRevision = kOpenOldestRevision,  // set for revisions f, g
  OpenGrayscale = kOpenGrayscale,            // decode luma only
  OpenNeverSkip = 0x80000,       // never skip a late frame copy
  OpenAlpha = kOpenAlpha,        // decode the alpha plane
  OpenNoPrefill = 0x200000,      // do not fill the read buffer at open
  OpenSimulateRate = 0x400000,   // throttle reading to the pending speed
  OpenFileHandle = 0x800000,     // source is a positioned PlatformFile
  OpenReadBufferSize = 0x1000000,// use the pending read buffer size
  OpenCustomReader = 0x2000000,  // use the installed channel opener
  OpenFromMemory = 0x4000000,    // source is the whole movie in memory
  OpenNoReadThread = 0x8000000,  // no background reading
  OpenScaleMask = CopyScaleMask, // ScaleMode 0-7; 0 = the header's, 7 = none
};
inline constexpr uint32_t kOpenScaleShift = CopyScaleShift;
// Open flags that travel with every frame copy: scaling, grey, oldest revision.
inline constexpr uint32_t kOpenCopyCarried = CopyFromOpenFlags;
// The open's bits as the copy reads them once they travel with it, and the
// header's grey bit that the open takes over as it stands.
static_assert(OpenGrayscale == CopyGrayscale && OpenOldestRevision == CopySwapChroma &&
              OpenNeverSkip == CopyNeverSkip && OpenGrayscale == kVideoFlagGrayscale);
// The values every caller of the engine has been given.
static_assert(OpenRateOverride == 0x1000 && OpenOldPlaneLayout == 0x8000 && OpenOldestRevision == 0x10000 &&
              OpenGrayscale == 0x20000 && OpenAlpha == 0x100000 && OpenScaleMask == 0x70000000 &&
              kOpenCopyCarried == 0x70030000);

// ---------------------------------------------------------- records

struct MovieSummary {
  uint32_t width, height, playTime, fileRateNumerator, fileRateDenominator;
  uint32_t rateNumerator, rateDenominator, openTime, frameCount, framesPlayed;
  uint32_t skippedFrames, skippedCopies, soundSkips, blitTime, readTime;
  uint32_t videoTime, soundTime, idleReadTime, backgroundReadTime, deviceSpeed;
  uint32_t slowestTime, secondSlowestTime, slowestFrame, secondSlowestFrame, averageDataRate;
  uint32_t averageFrameSize, memoryTotal, inputBufferSize, inputBufferPeak, peakDataRate;
  uint32_t peakDataRateFrame;
};
static_assert(sizeof(MovieSummary) == 31 * 4);

struct MovieRealtime {
  uint32_t frame, rateNumerator, rateDenominator, frames, elapsed;
  uint32_t video, sound, read, idleRead, backgroundRead;
  uint32_t blit, bufferSize, bufferFill, dataRate;
};
static_assert(sizeof(MovieRealtime) == 14 * 4);

// ------------------------------------------- process-wide open values

// Pending values for the next open whose flags ask for them; -1 clears.
void MovieSetOpenRate(int32_t numerator, int32_t denominator);
void MovieSetOpenTrack(int32_t id);
void MovieSetOpenReadSpeed(int32_t bytesPerSecond);
void MovieSetOpenBufferSize(int32_t bytes);

// The process-wide last-error text (at most 255 characters).
const char* MovieGetLastError();
void MovieSetLastError(const char* text);

// Installs the sound back-end for later opens; 1 when an open operation is installed.
int MovieSetSoundSystem(SoundSystem system, void* argument);

// ---------------------------------------------------------- playback

// Opens a movie as the player does: with the engine's open flags, the
// pending values and the installed sound back-end. source is a file name, a
// PlatformFile* positioned at the movie (OpenFileHandle), or the whole movie
// in memory (OpenFromMemory, used in place). A new handle (vxm_movie_free
// closes it), or null with the text in MovieGetLastError. The handle answers
// vxm_get_info, vxm_get_track and the frame index calls; it is driven by the
// calls below, not by the decoding calls of vxm/vxm.h.
vxm_movie* PlaybackOpen(const void* source, uint32_t flags);
// Gives a movie opened with the header's scaling mode (0) the mode the
// display asked for (ScaleDoubleHeight, ScaleDoubleWidth, ScaleDoubleBoth),
// doubling its output size; false, with nothing changed, otherwise.
bool PlaybackSetScaleMode(vxm_movie* movie, uint32_t mode);

// The calls below accept a null handle, or one with no movie open, and then
// do nothing (returning 0).

// 0: decode and show the next frame now; 1: not yet.
int PlaybackWait(vxm_movie* movie);
// Decodes the frame whose packet is loaded; 1 when the input has failed.
int PlaybackDecode(vxm_movie* movie);
// Late test, then the frame copy with copy flags (a SurfaceFormat, Copy*
// options and the blit flags the changed areas follow); 1 when late.
int PlaybackCopy(vxm_movie* movie, void* destination, int32_t pitch, uint32_t height, int32_t x, int32_t y,
                 uint32_t copyFlags);
// Up to eight rectangles covering what the last copy changed (0: nothing to
// blit); *rects points at them until the next call on the handle.
int PlaybackChangedRects(vxm_movie* movie, uint32_t blitFlags, const vxm_rect** rects);
// Loads the next frame's packet (after the last, frame 1's).
void PlaybackNext(vxm_movie* movie);
// Loads the packet of frame (1-based).
void PlaybackGoto(vxm_movie* movie, uint32_t frame);
// The frame whose packet is loaded.
uint32_t PlaybackFrame(const vxm_movie* movie);
// Pauses (nonzero) or resumes (0); the new paused value.
uint32_t PlaybackPause(vxm_movie* movie, uint32_t pause);

// The sound output of a movie with a sound track playing.
struct PlaybackSound {
  int32_t track;         // the track playing, -1: none
  int32_t chosenTrack;   // the track the open chose, -1: none (it may have found no device)
  uint32_t on;           // the output is switched on
  uint32_t sampleRate, bitsPerSample, channels;
  uint32_t chunkBytes;   // bytes of one chunk of the output
  uint32_t latencyMs;
};
PlaybackSound PlaybackSoundState(const vxm_movie* movie);
// Switches the sound output on or off (what the output returned; 0 without sound).
int PlaybackSetSoundOn(vxm_movie* movie, int on);
// Sets the output's volume in the back-end's own scale; false when it has none.
bool PlaybackSetVolume(vxm_movie* movie, uint32_t volume);
// Runs the sound pump once (moves decoded sound into the output).
void PlaybackService(vxm_movie* movie);

// The playback summary so far, and the statistics over the last `frames`
// frames (0: as many as the history holds) for the statistics line.
void PlaybackSummary(vxm_movie* movie, MovieSummary* summary);
void PlaybackRealtime(vxm_movie* movie, MovieRealtime* realtime, uint32_t frames);
