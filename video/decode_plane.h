// Internal: one plane of a frame.
#pragma once

#include <atomic>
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

// Two threads on the planes of a frame: one parses each plane and records
// its block rows (DecodePlaneRecorded); the rows are then drawn strictly in
// order, by whichever thread holds the drawing turn: the helper while it
// runs, the parsing thread whenever the ring is full or the frame's parse is
// done. The counters are the only hand-over (no system call per row), and
// the parsing thread waits for the helper only to finish what it has begun
// (a row, offered work it took), never for a helper the system has not
// scheduled. This is the VideoHelperArea a caller lends with its helper
// thread.
struct PlaneRing {
  static constexpr size_t kDrawerBytes = 1024;
  uint8_t* area;  // `slots` rows of slotBytes: a whole plane up to lumaStride x lumaRows
  uint32_t slotBytes, slots;
  uint32_t lumaStride, lumaRows;
  // Frames the helper sits out after frames in which it drew little.
  static constexpr uint32_t kSkipFrames = 64;
  uint32_t skip = 0;     // frames left to decode on the calling thread alone
  uint32_t misses = 0;   // such frames in a row (up to 4)
  uint32_t opened = 0;   // `written` when the frame opened
  alignas(64) std::atomic<uint32_t> written{0};  // rows recorded
  std::atomic<bool> closed{false};               // no more rows this frame
  std::atomic<uint32_t> helperRows{0};           // rows the helper drew (counted loosely)
  alignas(64) std::atomic<uint32_t> drawn{0};    // rows drawn
  std::atomic<bool> turn{false};                 // a thread is drawing
  // The drawing state of the plane being drawn, handed with the turn.
  alignas(64) unsigned char drawer[kDrawerBytes];
  // Work offered to the helper whole (the chroma planes), done by whichever
  // thread takes it first; the helper's value streams for it.
  enum : uint32_t { kNothingOffered, kOffered, kTakenByHelper, kTakenHere, kOfferDone };
  alignas(64) std::atomic<uint32_t> offer{kNothingOffered};
  void (*offerTask)(void*) = nullptr;  // written before the offer
  void* offerArgument = nullptr;
  ValueStreamStorage* helperStreams = nullptr;
};
struct VideoHelperArea {
  PlaneRing ring;
};

// Bytes of the rows of a ring for planes up to lumaStride x lumaRows, and
// the ring placed over them (`rows`: 64-byte aligned). A whole plane fits,
// so parsing never waits for a helper drawing a row.
size_t PlaneRingRowBytes(uint32_t lumaStride, uint32_t lumaRows);
void PlaneRingInit(PlaneRing& ring, uint8_t* rows, uint32_t lumaStride, uint32_t lumaRows);
// Opens the ring for a frame's rows (the counters run on from frame to
// frame, so a helper still busy with the last frame may go on with this one).
// False when this frame is better decoded on the calling thread alone: the
// helper drew little of a recent frame (it was seldom given a processor).
bool PlaneRingOpen(PlaneRing& ring);
// Decodes one plane as DecodePlane does, recording its rows to be drawn
// instead of drawing them; the same result.
PlaneResult DecodePlaneRecorded(const PlaneJob& job, PlaneRing& ring);
// Ends the frame's rows.
void PlaneRingClose(PlaneRing& ring);
// The parsing thread after closing: draws what is left (or waits for the
// row the helper is drawing). Every recorded row is drawn on return.
// `helped`: the helper was started for this frame.
void PlaneRingFinish(PlaneRing& ring, bool helped);
// Offers task(argument) to the helper, which takes it before drawing rows.
void PlaneRingOffer(PlaneRing& ring, void (*task)(void*), void* argument);
// The calling thread: takes the offered task back and returns true (to run
// it here) unless the helper took it; then waits until the helper has done
// it and returns false.
bool PlaneRingTakeBack(PlaneRing& ring);
// The helper: draws rows as they come until the ring is closed and drawn.
// It touches a recorded job only while drawing one of its rows, and every
// row is drawn before PlaneRingFinish returns.
void PlaneRingDraw(PlaneRing& ring);
