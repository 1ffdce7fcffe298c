// The movie engine: the VXM container, opening and closing a movie with all
// its buffers, the input channel with its background reader, the frame clock
// with decoding and late-copy skipping, the statistics, the changed
// rectangles, and the decoded-sound ring with the pump that feeds the sound
// output.
//
// Conventions: failures are results (null or 0), never exceptions; -1 marks
// an absent index or a pending value that is not set. Frame numbers are
// 1-based here and 0-based in the frame index. All times are milliseconds
// from TimerRead in 32-bit integers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pixels/pixels.h"
#include "platform/platform.h"
#include "sound/sound.h"
#include "video/video.h"
#include "movie/playback.h"

// ------------------------------------------------------------- container

inline constexpr uint32_t kMovieHeaderBytes = 44;
// The four accepted magics, compared as one little-endian word.
inline constexpr uint32_t kMagicRevisionF = 0x66'4D'58'56;  // "VXMf"
inline constexpr uint32_t kMagicRevisionG = 0x67'4D'58'56;  // "VXMg"
inline constexpr uint32_t kMagicRevisionH = 0x68'4D'58'56;  // "VXMh"
inline constexpr uint32_t kMagicRevisionI = 0x69'4D'58'56;  // "VXMi"

// Header videoFlags bits: the alpha and grey bits are the video decoder's
// (video/video.h), the scaling field holds a ScaleMode.
inline constexpr uint32_t kVideoAlpha = kVideoFlagAlpha;
inline constexpr uint32_t kVideoGrayscale = kVideoFlagGrayscale;
inline constexpr uint32_t kVideoScaleMask = 0x70000000;
inline constexpr uint32_t kVideoScaleShift = 28;
// Stored in every movie file: these never change.
static_assert(kVideoAlpha == 0x100000 && kVideoGrayscale == 0x20000 && kVideoScaleMask == 0x70000000);

// Track format word bits; bits 0-15 hold the sample rate.
inline constexpr uint32_t kTrackStereo = 0x20000000;
inline constexpr uint32_t kTrack16Bit = 0x40000000;
inline constexpr uint32_t kTrackPlayable = 0x80000000;
inline constexpr uint32_t kTrackRateMask = 0xFFFF;

// Frame index entry bit 0: the frame is a key frame.
inline constexpr uint32_t kIndexKeyFrame = 1;

// The 44-byte header as read from the file.
struct MovieHeader {
  uint32_t magic, sizeMinus8, frameCount, largestFrame, indexCount;
  uint32_t width, height, rateNumerator, rateDenominator, videoFlags, trackCount;
};

// Decodes 44 little-endian bytes into a header.
MovieHeader MovieHeaderDecode(const uint8_t bytes[kMovieHeaderBytes]);
// Checks the header alone; returns null when acceptable, else the exact
// text the open reports ("Not a Vexo file.", ...).
const char* MovieHeaderCheck(const MovieHeader& header);
// An open from memory uses the bytes in place and trusts the header's sizes:
// checks that `size` bytes at data hold the header and every byte it states.
// Null when they do, else the text the open reports for a file that short.
const char* MovieMemoryCheck(const void* data, size_t size);
// Checks the track tables and the frame index against the header; returns
// null when they are sound, else the text the open reports. `index` holds
// indexCount + 1 entries, the track tables trackCount entries each.
const char* MovieTablesCheck(const MovieHeader& header, const uint32_t* trackFormat,
                             const uint32_t* frameIndex);

// Values derived from the header and the index.
struct MovieDerived {
  bool keyFramesOnly;          // every one of the first frameCount entries is a key frame
  uint32_t peakOneSecondBytes; // largest data of any run of (rounded rate) frames
  uint32_t peakFrame;          // index where that run first starts
  uint32_t frameDataBytes;     // sizeMinus8 - first packet offset
  uint32_t averageDataRate;    // bytes per second at the header's rate
  uint32_t averageFrameSize;
  uint32_t keyFrameCount;      // key frames among the first frameCount
};
// Computes the derived values of an already checked header and index.
MovieDerived MovieDeriveValues(const MovieHeader& header, const uint32_t* frameIndex);

// ---------------------------------------------------------------- flags

// The open flags are movie/playback.h's.

// Blit flags the changed-rectangle search looks at (the display buffer's
// direct and stretched styles, display/display.h; tied by the rects test).
inline constexpr uint32_t kRectsBlitDirect = 0x4000000;
inline constexpr uint32_t kRectsBlitStretched = 0x8000000;

// --------------------------------------------------------- input channel

struct Movie;
struct MovieReader;

// The input channel: six operations plus the ring-buffer state. Counters
// that the background reader and the owner share are touched only through
// atomic operations (see reader.cpp).
struct MovieReader {
  // Reads at a movie offset (-1: where the file stands), unbuffered.
  int64_t (*read)(MovieReader* r, int64_t position, void* destination, uint32_t size);
  // Delivers packet bytes through the ring; returns the bytes delivered.
  uint32_t (*readFrame)(MovieReader* r, uint32_t frame, int64_t position, void* destination, uint32_t size);
  uint32_t (*roundSize)(MovieReader* r, uint32_t size);
  void (*setBuffer)(MovieReader* r, uint8_t* buffer, uint32_t size, uint32_t streamEnd, uint32_t simulatedSpeed);
  // Reads one block into the ring if there is room: bytes read, 0, or -1
  // when another party held the channel.
  int32_t (*idleRead)(MovieReader* r);
  void (*close)(MovieReader* r);

  Movie* owner;
  uint32_t failed;
  uint32_t readingNow;
  uint64_t totalBytesRead;
  uint32_t engineBusy;
  uint32_t totalReadTime;
  uint32_t readTime;
  uint32_t idleReadTime;
  uint32_t backgroundReadTime;
  uint32_t bufferSize;
  uint32_t peakFill;
  uint32_t usable;
  uint32_t fill;
  PlatformFile file;
  uint32_t filePos;
  uint32_t consumerPos;
  uint8_t* readPtr;
  uint32_t free;
  uint8_t usersLock;
  uint8_t idleLock;
  uint8_t* bufferStart;
  uint8_t* bufferEnd;
  uint8_t* writePtr;
  uint32_t borrowedHandle;
  int64_t baseOffset;
  // A channel without a file whose owner knows its length: its bytes (the
  // open bounds what it allocates by them, as by a file's size); 0: unknown.
  uint64_t knownBytes;
  uint32_t streamEnd;
  uint32_t simulatedSpeed;
  int32_t speedDebt;
  void* context;  // a replacement channel's own state
};

// Opens the file channel: source is a file name, or with OpenFileHandle a
// PlatformFile positioned at the movie's first byte. 1 on success, 0 on failure.
int ReaderOpen(MovieReader* reader, const void* source, uint32_t flags);

// A replacement channel opener for the next open with OpenCustomReader;
// same contract as ReaderOpen.
using MovieChannelOpener = int (*)(MovieReader* reader, const void* source, uint32_t flags);
void MovieSetChannelOpener(MovieChannelOpener opener);

// --------------------------------------------------------------- records

struct MovieRect {
  int32_t x, y, width, height;
};

inline constexpr int kMovieHistoryRings = 7;
enum MovieHistoryRing {
  kHistoryFrame, kHistorySound, kHistoryVideo, kHistoryBlit,
  kHistoryRead, kHistoryIdleRead, kHistoryBackgroundRead
};

struct MovieDecodeHelper;  // decode_helper.cpp
struct MovieThreadWake;    // reader.cpp

// The open movie. Plain data: the open zeroes it and fills it in place.
struct Movie {
  uint32_t width, height;  // output size (doubled by the scaling mode)
  uint32_t frameCount;
  int32_t currentFrame;    // frame whose packet is loaded; -1 during the open
  int32_t lastDecodedFrame;
  uint32_t rateNumerator, rateDenominator;
  uint32_t readFailed;
  uint32_t openFlags;
  uint32_t videoFlags;
  uint32_t sizeMinus8;
  MovieRect changedRects[8];
  int32_t changedRectCount;  // -1: not yet computed for this frame
  uint32_t currentPicture;
  uint8_t* pictureBuffers[2];
  uint8_t* alphaBuffers[2];
  uint32_t lumaStride, lumaRows, chromaStride, chromaRows;
  uint8_t* changeMap;
  uint32_t blockColumns, blockCount;
  uint32_t largestFrame, indexCount, trackCount;
  uint32_t peakOneSecondBytes, peakFrame;
  uint32_t paused;
  PlatformThread* readThread;
  const uint8_t* packet;
  uint32_t packetBytes;        // bytes of the loaded packet
  uint8_t* packetBuffer;       // largestFrame bytes, null after a preload
  const uint8_t* preloadedData;
  const uint32_t* frameIndex;
  MovieReader reader;
  uint8_t* readBufferBlock;
  uint32_t readBufferSize;
  uint32_t sourceWidth, sourceHeight;
  int32_t soundTrack;
  const uint32_t* trackDecodedSize;
  const uint32_t* trackFormat;
  const uint32_t* trackIds;
  uint32_t framesDecoded;
  uint32_t firstFrameTime, decodeStartTime, decodeEndTime;
  uint32_t timingBaseTime, timingBaseFrame, resyncThreshold;
  uint32_t frameStartTime, slowestTime, slowestFrame, secondSlowestTime, secondSlowestFrame;
  uint32_t soundOn;
  uint32_t videoOn;
  uint32_t memoryTotal;
  uint32_t videoTime, soundTime, blitTime;
  uint32_t openTime;
  uint32_t fileRateNumerator, fileRateDenominator;
  uint32_t threadState;  // 1 running, 0 asked to stop, 2 stopped
  uint32_t historyLength, historyShift;
  uint32_t* history[kMovieHistoryRings];
  uint32_t copyFlags;
  int32_t decodedFrame;
  uint32_t frameDamaged;       // the last decode met bad or missing data
  // Decoded-sound ring of 16-bit PCM, guarded by soundLock (see sound.cpp).
  uint32_t soundBufferSize;
  uint8_t* soundBuffer;
  uint8_t* soundBufferEnd;
  uint8_t* soundWrite;
  uint8_t* soundRead;
  void* soundDecoder;
  uint32_t soundBytes;
  uint8_t soundLock;
  uint32_t soundTo8Bit;
  SoundOutput soundOutput;     // its timeScale (16.16) scales the frame clock
  uint32_t copySkipped, skippedCopies, soundSkips, soundSkipLastFrame, soundPrefillBytes, nextSoundSkipTime;
  void* valueStreams;          // the video decoder's ValueStreamStorage
  uint8_t* valueStreamAreas[9];
  uint32_t fromMemory;         // the source was a block of memory, used in place
  uint32_t keyFramesOnly;
  int32_t requestedTrack;      // the track the open chose, -1 = none (soundTrack is -1 unless it plays)
  uint32_t preloadedBytes;     // bytes of preloadedData that hold movie data
  PixelCopyState* copyState;   // the frame copy's per-movie state
  uint32_t magic;              // the header's magic (the format revision)
  MovieDecodeHelper* decodeHelper;  // the second decoding thread, null without one
  MovieThreadWake* threadWake;      // cuts the background thread's pauses short; null without the thread
};

// ------------------------------------------------------------ operations

// Opens a movie from a file name, a positioned PlatformFile (OpenFileHandle,
// source points at the PlatformFile) or memory (OpenFromMemory, used in
// place). Returns the movie, or null with MovieGetLastError set.
Movie* MovieOpen(const void* source, uint32_t flags);
// Stops the background thread, then frees everything the open allocated. Accepts null.
void MovieClose(Movie* movie);

// What one open takes from its caller besides the source and the flags: the
// values MovieOpen otherwise takes from the process-wide pending values and
// installations. The open consumes them as it goes, exactly as it consumes
// the pending values (a used value reads -1, or null, afterwards).
struct MovieOpenValues {
  int32_t rateNumerator = -1, rateDenominator = -1;  // with OpenRateOverride
  int32_t track = -1;                                // with OpenSelectTrack
  int32_t readSpeed = -1;                            // with OpenSimulateRate
  int32_t bufferSize = -1;                           // with OpenReadBufferSize
  MovieChannelOpener channelOpener = nullptr;        // with OpenCustomReader
  SoundOpenFunction soundOpen = nullptr;             // null: the movie stays silent
  char* errorText = nullptr;  // 256 bytes for the failure text; null: the process-wide text
};
// MovieOpen with the caller's values in place of the process-wide ones.
Movie* MovieOpenWith(const void* source, uint32_t flags, MovieOpenValues* values);

// 0: decode and show the next frame now; 1: not yet. Null gives 0.
int MovieWait(Movie* movie);
// Decodes frame currentFrame once; 1 when the input channel has failed.
int MovieDecodeFrame(Movie* movie);
// Late test, then the frame copy. 0 when in time (or null arguments), 1 when late.
int MovieCopyToBuffer(Movie* movie, void* destination, int32_t pitch, uint32_t height, int32_t x, int32_t y,
                      uint32_t copyFlags);
// Loads the next frame's packet, from the last frame back to frame 1.
void MovieNextFrame(Movie* movie);
// Loads the packet of 1-based frame n (0 is taken as 1).
void MovieGoto(Movie* movie, uint32_t frame);
// Pauses (nonzero) or resumes (0); returns the new paused value. Null gives 0.
uint32_t MoviePause(Movie* movie, uint32_t pause);
void MovieGetSummary(Movie* movie, MovieSummary* summary);
void MovieGetRealtime(Movie* movie, MovieRealtime* realtime, uint32_t frames);
// Up to eight rectangles covering what changed; 0 means nothing to blit.
int MovieGetChangedRects(Movie* movie, uint32_t blitFlags);
// Runs the sound pump: moves decoded sound into free chunks of the output.
// The input channel's waits and the background thread call it; it never
// waits. Does nothing for a silent movie.
void MovieService(Movie* movie);
// Switches the sound output on or off; returns what the output's SoundEnable
// returned (0 when there is no sound track). Switching on away from the first
// and last frames starts the ring with the prefill of silence. An output that
// cannot be switched back on leaves the movie playing silent.
int MovieSetSoundOn(Movie* movie, int on);
// Decodes with `threads` threads from the next frame on: 2 gives the luma
// plane a thread of its own (where the movie's layout allows), 1 goes back to
// one. Returns the threads in use; 1 when a second could not be started.
uint32_t MovieSetDecodeThreads(Movie* movie, uint32_t threads);
// Lends a frame's decoding the movie's second thread, if it has one.
struct VideoFrameInput;
void MovieDecodeHelperLend(const Movie* movie, VideoFrameInput& in);

// Background reader body (started by MovieOpen). Its pauses wait on the
// movie's threadWake, so MovieStopReadThread ends them at once: a close does
// not wait out a pause of up to 10 ms.
void ReadThreadMain(Movie* movie);
// Makes threadWake before the thread starts; false when out of memory.
bool MovieThreadWakeCreate(Movie* movie);
// Asks the background thread to stop and wakes it; the caller joins it.
void MovieStopReadThread(Movie* movie);
void MovieThreadWakeDestroy(Movie* movie);
// Multiplies the background thread's pauses (1 by default); returns the
// previous factor. Tests make them an hour long to show a close ends them.
uint32_t MovieSetThreadPauseFactor(uint32_t factor);
