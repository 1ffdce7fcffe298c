// Internal: one plane of a frame.
#pragma once

#include <cstddef>
#include <cstdint>

#include "video/kernels.h"
#include "video/value_streams.h"
#include "video/video.h"

struct PlaneJob {
  uint8_t* dst;               // new plane
  const uint8_t* ref;         // previous plane, same geometry; may equal dst
  uint32_t stride, rows;      // buffer geometry of the plane
  uint32_t width, height;     // decoded area, multiples of 8, within stride x rows
  const uint8_t* data;        // the plane's bits
  size_t size;                // bytes that may be read from data
  uint8_t* changeMap;
  uint32_t mapStride;         // cells per map row
  unsigned mapShift;          // 4 for luma and alpha (two blocks per cell), 3 for chroma
  const ValueStreamStorage* storage;
  bool oldColours;
  const VideoKernels* kernels;  // never null
};

struct PlaneResult {
  size_t wordEnd;  // bytes from data to the first word none of whose bits was consumed
  bool damaged;    // the plane was cut short; the rest keeps the previous picture
};

// Decodes one plane. A broken limit stops it at that block: from there on
// the plane keeps the previous picture.
PlaneResult DecodePlane(const PlaneJob& job);

// Copies the decoded area of the previous plane into the new one (a plane
// that cannot be decoded at all keeps the previous picture).
void PlaneKeepPrevious(const PlaneJob& job);
