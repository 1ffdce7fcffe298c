// Shared by the library interface's files inside the engine.
#pragma once

#include <cstddef>
#include <cstdint>

#include "audio/audio.h"
#include "movie/movie.h"
#include "vxm/vxm.h"

// Copies text (null: "") into `to`, cut to capacity - 1 characters.
void VxmCopyText(char* to, size_t capacity, const char* text);

// A decoded picture buffer with the geometry the engine and the video
// decoder share (chroma planes at half the luma stride and rows).
struct VxmPlanes {
  const uint8_t* picture;    // luma, then chroma plane 1, then chroma plane 2
  const uint8_t* alpha;      // null when the alpha plane is not decoded
  const uint8_t* changeMap;
  const uint8_t* neutral;    // a 128-filled chroma plane, shown for grey pictures
  uint32_t width, height;
  uint32_t lumaStride, lumaRows;
  uint32_t mapColumns;
  uint32_t openFlags;        // MovieOpenFlags: revision, grey
};
// The public picture of those planes (frame and damaged left 0).
vxm_picture VxmPictureOf(const VxmPlanes& planes);

// Decodes one sound part (count word first) into pcm as the public
// interface promises; the code, with error set on failure.
int VxmDecodeSoundPart(AudioDecoder* decoder, uint32_t channels, const uint8_t* part, size_t size, int16_t* pcm,
                       size_t capacity, size_t* bytes, char* error, size_t errorCapacity);

// The library's handle: one open movie, its packet buffer, the sound
// decoders of its tracks and the text of its last failure.
struct vxm_movie {
  Movie* movie = nullptr;
  char error[256] = {};
  vxm_io io{};                 // the callbacks of vxm_open_io
  bool ioOpen = false;         // io.close is still owed
  MovieDerived derived{};       // from the header and the frame index, at the open
  uint32_t decoded = 0;        // the frame the picture shows; 0: none
  uint32_t copied = 0;         // the frame the last copy wrote; 0: none or not continued
  uint32_t previous = 0;       // the frame decoded just before `decoded` in one run, else 0
  uint8_t* packet = nullptr;   // largestFrame bytes for vxm_read_packet
  uint8_t* neutral = nullptr;  // a 128-filled chroma plane for grey pictures
  AudioDecoder** sound = nullptr;  // per track, opened on first use
  uint32_t* soundNext = nullptr;   // per track: the frame that continues its sound
  vxm_rect rects[8] = {};        // the changed rectangles PlaybackChangedRects hands out
};

// Stores text as the handle's failure; returns code.
int VxmFail(vxm_movie* handle, int code, const char* text);
// Closes what the handle has open and empties its failure text; the handle.
vxm_movie* VxmReopen(vxm_movie* handle);
// Gives the handle a movie the engine opened, with the handle's own buffers;
// VXM_OK, or VXM_ERROR_MEMORY with the movie closed.
int VxmAdopt(vxm_movie* handle, Movie* movie);
