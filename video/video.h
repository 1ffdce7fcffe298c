// The video decoder: one frame's video data into the Y, V, U (and alpha)
// planes of a picture buffer, using the previous picture.
//
// Plane geometry (shared with the engine and the frame copy): for a movie of
// w x h pixels, chromaStride = ((w + 1) / 2) rounded up to 8 and
// lumaStride P = 2 * chromaStride; the rows Q likewise from h. One picture
// buffer holds luma (P x Q), then chroma plane 1 (P/2 x Q/2, red difference),
// then chroma plane 2 (blue difference).
#pragma once

#include <cstddef>
#include <cstdint>

// The nine working areas of the value streams, allocated once per movie.
struct ValueStreamStorage;

// Bytes of each of the nine areas for a movie whose luma stride is
// lumaStride; `sizes` receives nine values (multiples of 4).
void ValueStreamStorageSizes(uint32_t lumaStride, uint32_t sizes[9]);

// Places the storage record over caller-owned areas (nine pointers of the
// sizes above) inside `record`, which must hold ValueStreamStorageRecordBytes.
size_t ValueStreamStorageRecordBytes();
ValueStreamStorage* ValueStreamStorageInit(void* record, uint8_t* const areas[9], uint32_t lumaStride);

// MovieOpenFlags bits the decoder looks at.
inline constexpr uint32_t kOpenOldPlaneLayout = 0x8000;  // revisions f, g, h
inline constexpr uint32_t kOpenOldestRevision = 0x10000; // revisions f, g
inline constexpr uint32_t kOpenGrayscale = 0x20000;
inline constexpr uint32_t kOpenAlpha = 0x100000;  // OpenAlpha
// Header videoFlags bits.
inline constexpr uint32_t kVideoFlagAlpha = 0x100000;
inline constexpr uint32_t kVideoFlagGrayscale = 0x20000;

struct VideoFrameInput {
  uint8_t* newPicture;            // written this frame
  const uint8_t* previousPicture; // reference; may equal newPicture
  uint8_t* newAlpha;              // null unless the alpha plane is decoded
  const uint8_t* previousAlpha;
  uint8_t* changeMap;             // one byte per 16x16 luma area, P/16 per row
  uint32_t width, height;         // visible size w x h
  uint32_t lumaStride, lumaRows;  // P and Q
  const uint8_t* data;            // the frame's video part
  const uint8_t* dataEnd;         // no byte at or past this is read
  bool keyFrame;                  // from the frame index; plays no part in decoding
  ValueStreamStorage* streams;
  uint32_t openFlags;             // MovieOpenFlags as completed by the open
  uint32_t videoFlags;            // the header's flags word
};

struct VideoFrameResult {
  const uint8_t* end;  // just past the data of the last plane decoded
  bool damaged;        // some plane ran into bad or missing data and was cut short
};

// Decodes one frame. Never reads outside [data, dataEnd) nor writes outside
// the picture buffers and the change map, whatever the data holds.
VideoFrameResult DecodeVideoFrame(const VideoFrameInput& input);
