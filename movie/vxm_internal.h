// Shared by the library interface's files inside the engine.
#pragma once

#include <cstddef>
#include <cstdint>

#include "audio/audio.h"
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
